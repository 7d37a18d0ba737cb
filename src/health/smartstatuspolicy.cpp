/*
 * Turns the server's optional block of settings into one checked policy, and turns health and
 * diagnosis values into the captions shown to the user. The file-local helpers each apply one rule
 * to one kind of value (number, switchable interval, mode list, URL list, pins, text), and the
 * builder runs every field through the fitting one, with the built-in policy as the source of
 * missing values. Numbers and lists are settled once, at build time; texts are stored as sent and
 * checked only when a caption is read. Within the builder the order matters, because the tunnel
 * URLs and the pins are filtered against the probe lists set before them.
 */
#include "health/smartstatuspolicy.h"

#include <QSet>

#include <algorithm>

namespace health {

namespace {

// Runs the built-in addresses through the same check as the server's, so a mistyped literal drops
// out silently instead of failing.
QList<QUrl> parsedList(std::initializer_list<const char *> texts)
{
    QList<QUrl> urls;
    for (const char *text : texts)
        if (auto url = SmartStatusPolicy::validatedProbeUrl(QString::fromLatin1(text))) urls.append(*url);
    return urls;
}

// Only a sent value is limited; the fallback is returned as it is, so a default has to lie inside
// its own range. With the range 1000 to 60000, a sent 200 becomes 1000 and 90000 becomes 60000.
qint64 clamped(const std::optional<qint64> &sent, qint64 fallback, qint64 low, qint64 high)
{
    return sent ? std::clamp(*sent, low, high) : fallback;
}

// 0 or less switches the feature off; any other value is raised to `floor`.
qint64 offOrAtLeast(const std::optional<qint64> &sent, qint64 fallback, qint64 floor)
{
    // A missing value keeps the default, whereas a sent 0 is an explicit "off"; the two must stay
    // apart.
    if (!sent) return fallback;
    // With a floor of 10000, a sent 3000 becomes 10000, 45000 stays and -5 becomes 0. There is no
    // upper limit.
    return *sent <= 0 ? 0 : std::max(*sent, floor);
}

// Drops unknown modes and repeats, keeping the sent order: {1, 7, 1, 0} gives {1, 0}. A sent list
// that is empty or has no valid mode gives an empty list, not the fallback, which lets the server
// turn a feature off for every mode.
QList<qint64> modeList(const std::optional<QList<qint64>> &sent, const QList<qint64> &fallback)
{
    if (!sent) return fallback;
    QList<qint64> modes;
    for (qint64 mode : *sent)
        if (mode >= 0 && mode <= 2 && !modes.contains(mode)) modes.append(mode);
    return modes;
}

// A bad entry is skipped on its own and the rest survive in order. Repeated URLs are kept.
QList<QUrl> urlList(const QStringList &sent)
{
    QList<QUrl> urls;
    for (const QString &text : sent)
        if (auto url = SmartStatusPolicy::validatedProbeUrl(text)) urls.append(*url);
    return urls;
}

// Unlike the mode lists, a sent list with no valid URL counts as missing, so these probes cannot
// be emptied by a bad or blank list.
QList<QUrl> urlListWithFallback(const std::optional<QStringList> &sent, const QList<QUrl> &fallback)
{
    if (!sent) return fallback;
    QList<QUrl> urls = urlList(*sent);
    return urls.isEmpty() ? fallback : urls;
}

// The one form in which hosts are compared here; the tunnel filter and the pin map both rely on it
// to match regardless of case.
QString lowerHost(const QUrl &url)
{
    return url.host().toLower();
}

// Tunnel probes must reach destinations that the tunnel carries: no Russian hosts, and none
// that the Russian-side probes use.
QList<QUrl> tunnelHostFilter(const QList<QUrl> &urls, const QList<QUrl> &ruUrls)
{
    // The national domain appears in both its Cyrillic and its Punycode spelling, because a host
    // may be given in either. Each suffix starts with a dot, so a name that merely ends in the
    // same letters does not match.
    static const QStringList russianSuffixes{QStringLiteral(".ru"), QStringLiteral(".su"), QString::fromUtf8(".рф"),
                                             QStringLiteral(".xn--p1ai")};
    QSet<QString> ruHosts;
    for (const QUrl &url : ruUrls)
        ruHosts.insert(lowerHost(url));
    QList<QUrl> kept;
    for (const QUrl &url : urls) {
        const QString host = lowerHost(url);
        const QString ascii = url.host(QUrl::EncodeUnicode).toLower();
        const bool russian = std::any_of(russianSuffixes.begin(), russianSuffixes.end(), [&](const QString &suffix) {
            return host.endsWith(suffix) || ascii.endsWith(suffix);
        });
        // The second test compares whole hosts and catches Russian services outside the listed
        // zones. With api.vk.com among the Russian probes, a tunnel URL on api.vk.com is dropped
        // although it ends in .com, while one on another vk.com subdomain stays.
        if (!russian && !ruHosts.contains(host)) kept.append(url);
    }
    return kept;
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// Keeps fixed addresses only for hosts that are actually probed, so it needs the final Russian and
// foreign lists, after fallback. There are no built-in pins: nothing sent means an empty map.
QMap<QString, QStringList> pinMap(const std::optional<QMap<QString, QStringList>> &sent, const QList<QUrl> &ruUrls,
                                  const QList<QUrl> &foreignUrls)
{
    QMap<QString, QStringList> pins;
    if (!sent) return pins;
    QSet<QString> probeHosts;
    for (const QList<QUrl> *list : {&ruUrls, &foreignUrls})
        for (const QUrl &url : *list)
            probeHosts.insert(lowerHost(url));
    for (auto it = sent->begin(); it != sent->end(); ++it) {
        // Keys are brought to the same form as the probe hosts before lookup. If two keys become
        // the same host, the later one in key order replaces the earlier, provided it has a valid
        // address.
        const QString host = trimmed(it.key()).toLower();
        if (!probeHosts.contains(host)) continue;
        QStringList addresses;
        for (const QString &address : it.value()) {
            const QString candidate = trimmed(address);
            if (SmartStatusPolicy::isValidIPv4(candidate)) addresses.append(candidate);
        }
        // A host left without a valid address gets no entry, so a host found in the map has at
        // least one address.
        if (!addresses.isEmpty()) pins.insert(host, addresses);
    }
    return pins;
}

// A text of spaces alone counts as missing, so a blank caption from the server cannot reach the
// screen.
bool usable(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

// The member pointer names which text to read, so one fallback rule serves every caption. A usable
// text is returned exactly as sent, outer spaces included.
QString pick(const std::optional<api::SmartStatusTexts> &texts, std::optional<QString> api::SmartStatusTexts::*field,
             const char *builtIn)
{
    if (texts && usable((*texts).*field)) return *((*texts).*field);
    return QString::fromUtf8(builtIn);
}

} // namespace

bool SmartStatusPolicy::isValidIPv4(QStringView text)
{
    const auto pieces = text.split(u'.');
    if (pieces.size() != 4) return false;
    for (QStringView piece : pieces) {
        // An empty piece comes from input such as "1..2.3". The three-character limit also keeps
        // the sum below at 999 or less, so it cannot overflow.
        if (piece.isEmpty() || piece.size() > 3) return false;
        // A lone "0" passes, "01" does not: some address parsers read a leading zero as octal.
        if (piece.size() > 1 && piece.front() == u'0') return false;
        int value = 0;
        for (QChar c : piece) {
            // Comparing with the ASCII range rejects signs, spaces and the digits of other
            // scripts, which QChar::isDigit would accept.
            if (c < u'0' || c > u'9') return false;
            // For "88" the value goes 0, 8, 88.
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255) return false;
    }
    return true;
}

std::optional<QUrl> SmartStatusPolicy::validatedProbeUrl(const QString &text)
{
    const QString candidate = text.trimmed();
    if (candidate.isEmpty()) return std::nullopt;
    // Strict mode rejects malformed text that the default tolerant mode would try to repair.
    const QUrl url(candidate, QUrl::StrictMode);
    // Validity alone is not enough: "ya.ru/x" parses as a valid relative URL with neither scheme
    // nor host.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

// Built once, on first use, and shared by reference from then on. The numbers and switches come
// from the member initialisers in the header; only lists are filled in here. The initialiser must
// not call make(), which calls back into this function while the static is still being built.
const SmartStatusPolicy &SmartStatusPolicy::defaults()
{
    static const SmartStatusPolicy policy = [] {
        SmartStatusPolicy p;
        p.probeRuUrls = parsedList({"https://api.vk.com/method/utils.getServerTime", "https://ya.ru/generate_204",
                                    "https://www.gosuslugi.ru/"});
        p.probeForeignUrls =
            parsedList({"https://www.gstatic.com/generate_204", "https://captive.apple.com/hotspot-detect.html",
                        "https://detectportal.firefox.com/success.txt", "https://cp.cloudflare.com/generate_204"});
        p.probeTunnelUrls =
            parsedList({"https://www.gstatic.com/generate_204", "https://cp.cloudflare.com/generate_204",
                        "https://detectportal.firefox.com/success.txt"});
        // A public Russian resolver.
        p.probeBypassDns = {QStringLiteral("77.88.8.8"), QStringLiteral("77.88.8.1")};
        return p;
    }();
    return policy;
}

std::optional<SmartStatusPolicy> SmartStatusPolicy::make(const std::optional<api::SmartStatusConfig> &config,
                                                         bool ccept)
{
    if (ccept || !config || config->enabled != true) return std::nullopt;
    const api::SmartStatusConfig &c = *config;
    const SmartStatusPolicy &d = defaults();
    // A new object already holds the default numbers but empty URL and DNS lists, so each of those
    // lists has to be assigned below.
    SmartStatusPolicy p;
    p.enabled = true;
    p.verifyDelayMs = clamped(c.verifyDelayMs, d.verifyDelayMs, 0, 30000);
    p.verifyWindowMs = clamped(c.verifyWindowMs, d.verifyWindowMs, 1000, 60000);
    p.pollIntervalMs = clamped(c.pollIntervalMs, d.pollIntervalMs, 100, 5000);
    p.verifyFailFastMs = clamped(c.verifyFailFastMs, d.verifyFailFastMs, 0, 30000);
    p.handshakeLookbackMs = clamped(c.handshakeLookbackMs, d.handshakeLookbackMs, 0, 120000);
    p.handshakeStaleMs = clamped(c.handshakeStaleMs, d.handshakeStaleMs, 10000, 3600000);
    p.requireRxModes = modeList(c.requireRxModes, d.requireRxModes);
    // Only a lower limit applies: a sent 0 or negative count becomes 1.
    p.rxMinBytes = c.rxMinBytes ? std::max<qint64>(*c.rxMinBytes, 1) : d.rxMinBytes;
    p.repairAttempts = clamped(c.repairAttempts, d.repairAttempts, 0, 5);
    p.repairDelayMs = clamped(c.repairDelayMs, d.repairDelayMs, 100, 10000);
    p.resumeRepair = c.resumeRepair.value_or(d.resumeRepair);
    p.monitorIntervalMs = offOrAtLeast(c.monitorIntervalMs, d.monitorIntervalMs, 10000);
    p.recheckAfterProblemMs = offOrAtLeast(c.recheckAfterProblemMs, d.recheckAfterProblemMs, 10000);
    p.diagDialogCooldownMs = clamped(c.diagDialogCooldownMs, d.diagDialogCooldownMs, 0, 3600000);
    p.hsProofAgeMs = clamped(c.hsProofAgeMs, d.hsProofAgeMs, 1000, 600000);
    p.showDialogOurSide = c.showDialogOurSide.value_or(d.showDialogOurSide);
    p.showDialogWhitelist = c.showDialogWhitelist.value_or(d.showDialogWhitelist);
    p.showDialogNoInternet = c.showDialogNoInternet.value_or(d.showDialogNoInternet);
    p.subExpiryEnabled = c.subExpiryEnabled.value_or(d.subExpiryEnabled);
    p.subExpiryBufferHours = clamped(c.subExpiryBufferHours, d.subExpiryBufferHours, 0, 24);
    p.showDialogSubExpired = c.showDialogSubExpired.value_or(d.showDialogSubExpired);
    p.probeTimeoutMs = clamped(c.probeTimeoutMs, d.probeTimeoutMs, 500, 15000);
    p.probeRuUrls = urlListWithFallback(c.probeRuUrls, d.probeRuUrls);
    p.probeForeignUrls = urlListWithFallback(c.probeForeignUrls, d.probeForeignUrls);
    // Copied unchecked; blank entries are passed over when a caption is picked.
    p.texts = c.texts;
    // Must follow the Russian list, which the filter reads. The defaults are filtered too, since
    // the server may name one of their hosts as a Russian probe. Nothing is restored afterwards:
    // if no URL survives, the list stays empty and shouldProbeTunnel() answers false.
    p.probeTunnelUrls =
        tunnelHostFilter(c.probeTunnelUrls ? urlList(*c.probeTunnelUrls) : d.probeTunnelUrls, p.probeRuUrls);
    p.probeTunnelTimeoutMs = clamped(c.probeTunnelTimeoutMs, d.probeTunnelTimeoutMs, 500, 15000);
    p.resumeVisibleAfterMs = offOrAtLeast(c.resumeVisibleAfterMs, d.resumeVisibleAfterMs, 1000);
    p.resumeBeatMs = clamped(c.resumeBeatMs, d.resumeBeatMs, 500, 10000);
    p.coldStartProofMaxAgeMs = offOrAtLeast(c.coldStartProofMaxAgeMs, d.coldStartProofMaxAgeMs, 60000);
    p.probeTunnelModes = modeList(c.probeTunnelModes, d.probeTunnelModes);
    p.probeBypassEnabled = c.probeBypassEnabled.value_or(d.probeBypassEnabled);
    // A sent list replaces the default even when none of its entries is valid, which leaves no
    // resolvers at all.
    if (!c.probeBypassDns) {
        p.probeBypassDns = d.probeBypassDns;
    } else {
        for (const QString &entry : *c.probeBypassDns) {
            const QString address = trimmed(entry);
            if (isValidIPv4(address)) p.probeBypassDns.append(address);
        }
    }
    // Uses the two finished probe lists, so it has to stay below their assignments.
    p.probeBypassPins = pinMap(c.probeBypassPins, p.probeRuUrls, p.probeForeignUrls);
    p.netChangeGraceMs = clamped(c.netChangeGraceMs, d.netChangeGraceMs, 0, 10000);
    p.telemetryTimeoutMs = clamped(c.telemetryTimeoutMs, d.telemetryTimeoutMs, 300, 5000);
    p.repairConnectTimeoutMs = clamped(c.repairConnectTimeoutMs, d.repairConnectTimeoutMs, 3000, 30000);
    p.debug = c.debug;
    return p;
}

// Swaps 1 and 2, and maps anything unknown to 0. Applying it twice would undo the swap, so it is
// meant for stored modes only, not for the policy's lists, which already use the engine's
// numbering.
qint64 SmartStatusPolicy::engineMode(qint64 storedMode)
{
    switch (storedMode) {
    case 1:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

// With the default modes {0, 1}, stored mode 2 converts to 1 and is probed, while stored mode 1
// converts to 2 and is not.
bool SmartStatusPolicy::shouldProbeTunnel(qint64 storedMode) const
{
    return !probeTunnelUrls.isEmpty() && probeTunnelModes.contains(engineMode(storedMode));
}

QString SmartStatusPolicy::statusText(SmartStatusHealth health, std::optional<SmartStatusDiagnosis> diagnosis) const
{
    using T = api::SmartStatusTexts;
    switch (health) {
    case SmartStatusHealth::None:
        return pick(texts, &T::statusConnected, "Подключено");
    case SmartStatusHealth::Checking:
        return pick(texts, &T::statusChecking, "Проверяем соединение…");
    case SmartStatusHealth::Repairing:
        return pick(texts, &T::statusRepairing, "Восстанавливаем подключение…");
    case SmartStatusHealth::Rechecking:
        return pick(texts, &T::statusRechecking, "Перепроверяем…");
    case SmartStatusHealth::Refreshing:
        // Falls back in two steps: the refresh text, then the server's text for the protected
        // state, then the built-in one. Without its own text, a refresh therefore reads the same
        // as a working connection.
        if (texts && usable(texts->statusRefreshing)) return *texts->statusRefreshing;
        return pick(texts, &T::statusProtected, "Интернет работает");
    case SmartStatusHealth::Protected:
        return pick(texts, &T::statusProtected, "Интернет работает");
    case SmartStatusHealth::Problem:
        return problemText(diagnosis.value_or(SmartStatusDiagnosis::OurSide));
    }
    // Reached only by a value outside the enumeration. Leaving out a default label lets the
    // compiler warn when a new state has no caption.
    return {};
}

QString SmartStatusPolicy::problemText(SmartStatusDiagnosis diagnosis) const
{
    using T = api::SmartStatusTexts;
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        return pick(texts, &T::statusProblemOurSide, "Есть проблемы с доступом");
    case SmartStatusDiagnosis::Whitelist:
        return pick(texts, &T::statusProblemWhitelist, "Сеть ограничивает доступ");
    case SmartStatusDiagnosis::NoInternet:
        return pick(texts, &T::statusProblemNoInternet, "Нет доступа к интернету");
    case SmartStatusDiagnosis::SubExpired:
        return pick(texts, &T::statusProblemSubExpired, "Проверьте подписку");
    }
    return {};
}

QString SmartStatusPolicy::refreshOkText() const
{
    return pick(texts, &api::SmartStatusTexts::statusRefreshOk, "Проверили — всё работает");
}

// Each of the four texts falls back on its own, so a server that sends only a title gets it
// combined with the built-in body and buttons. The values fill the struct by position: title,
// message, primary, secondary.
SmartStatusDialogTexts SmartStatusPolicy::dialogTexts(SmartStatusDiagnosis diagnosis) const
{
    using T = api::SmartStatusTexts;
    switch (diagnosis) {
    case SmartStatusDiagnosis::OurSide:
        return {pick(texts, &T::dlgOurSideTitle, "Проблема на нашей стороне"),
                pick(texts, &T::dlgOurSideMessage,
                     "VPN подключился, но трафик не проходит. Смена сервера обычно решает это за несколько секунд. "
                     "Подключение мы не выключали."),
                pick(texts, &T::dlgOurSidePrimary, "Сменить сервер"),
                pick(texts, &T::dlgOurSideSecondary, "Проверить ещё раз")};
    // Here and for no internet, checking again is the primary button, while for a fault on our
    // side it is the secondary one. Button actions therefore have to be chosen per diagnosis, not
    // by position.
    case SmartStatusDiagnosis::Whitelist:
        return {pick(texts, &T::dlgWhitelistTitle, "Сеть ограничивает доступ"),
                pick(texts, &T::dlgWhitelistMessage,
                     "Похоже, ваша сеть сейчас пропускает только российские сервисы — так бывает на мобильном "
                     "интернете во время временных ограничений. Попробуйте Wi-Fi или вернитесь чуть позже: такие "
                     "ограничения обычно снимают. VPN остаётся включённым — как только появится доступ, статус "
                     "обновится сам."),
                pick(texts, &T::dlgWhitelistPrimary, "Проверить ещё раз"),
                pick(texts, &T::dlgWhitelistSecondary, "Понятно")};
    case SmartStatusDiagnosis::NoInternet:
        return {pick(texts, &T::dlgNoInternetTitle, "Нет интернета"),
                pick(texts, &T::dlgNoInternetMessage,
                     "Похоже, у вас сейчас нет доступа к интернету. Проверьте Wi-Fi или мобильную сеть. VPN остаётся "
                     "включённым: как только сеть появится, статус обновится сам."),
                pick(texts, &T::dlgNoInternetPrimary, "Проверить ещё раз"),
                pick(texts, &T::dlgNoInternetSecondary, "Понятно")};
    case SmartStatusDiagnosis::SubExpired:
        return {pick(texts, &T::dlgSubExpiredTitle, "Похоже, закончилась подписка"),
                pick(texts, &T::dlgSubExpiredMessage,
                     "VPN подключился, но трафик не проходит — обычно так бывает, когда заканчивается подписка. "
                     "Выключите VPN — и мы проверим точно."),
                pick(texts, &T::dlgSubExpiredPrimary, "Выключить и проверить"),
                pick(texts, &T::dlgSubExpiredSecondary, "Позже")};
    }
    return {};
}

} // namespace health
