/*
 * Asks the service whether this version needs an update and turns the answer into a prompt of its
 * own, an offer handed to the AppUpdater, or neither. A check runs as one task that repeats failed
 * requests up to a limit, then passes the answer on by its mode or, without a mode, by its type.
 * The prompt's fields are filled before promptChanged is emitted, and the later button and
 * cooldown calls act on what was stored then. Cooldowns live in the key-value store, while the
 * flag for a running check must be cleared on every way out, or no further check could start.
 */
#include "update/appversionchecker.h"

#include "api/models/apierror.h"
#include "platform/crypto/crypto.h"
#include "platform/http/transport.h"
#include "platform/tasks/cancellation.h"
#include "update/appupdater.h"

#include <QPointer>

namespace update {

namespace {

// Not owned: setShared() only stores the address, and the destructor of the registered checker
// resets it.
AppVersionChecker *g_sharedChecker = nullptr;
using Params = QMap<QString, QString>;

// Spaces and tabs only; line breaks stay.
QString trimBlanks(const QString &text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // For text made only of blanks this loop runs to the end, the second one does not run, and the
    // result is empty.
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Only a missing value gets the fallback; an empty string sent by the service is kept, unlike in
// nonEmptyOr(). The fallbacks hold Cyrillic text, hence the explicit UTF-8 conversion.
QString orDefault(const std::optional<QString> &value, const char *fallback)
{
    return value ? *value : QString::fromUtf8(fallback);
}

QString nonEmptyOr(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

AppVersionChecker::AppVersionChecker(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

AppVersionChecker::~AppVersionChecker()
{
    // A checker that has already been replaced must not clear the registration of its successor.
    if (g_sharedChecker == this) g_sharedChecker = nullptr;
}

AppVersionChecker &AppVersionChecker::shared()
{
    // setShared() must have run before; hasShared() tells whether it has.
    Q_ASSERT(g_sharedChecker);
    return *g_sharedChecker;
}

void AppVersionChecker::setShared(AppVersionChecker *checker)
{
    g_sharedChecker = checker;
}

bool AppVersionChecker::hasShared()
{
    return g_sharedChecker != nullptr;
}

platform::KeyValueStore &AppVersionChecker::defaults() const
{
    return m_env.defaults ? *m_env.defaults : platform::KeyValueStore::standard();
}

// Cooldown deadlines are stored as this value plus a number of seconds, so they must be compared
// with this same clock.
double AppVersionChecker::nowSecs() const
{
    return (m_env.clock ? *m_env.clock : platform::Clock::shared()).nowSecsF();
}

void AppVersionChecker::track(const Params &event)
{
    if (m_env.track) m_env.track(event);
}

void AppVersionChecker::log(const QString &line)
{
    if (m_env.log) m_env.log(line);
}

void AppVersionChecker::logGate(const QString &line)
{
    log(line);
}

void AppVersionChecker::clearUpdaterOffer()
{
    if (m_env.updater) m_env.updater->clearMsiUpdate();
}

void AppVersionChecker::checkVersion()
{
    // A call during a running check, including its pauses between retries, is dropped and not
    // queued.
    if (m_isChecking) return;
    // Elapsed time on the continuous clock: setting the wall clock neither blocks nor hurries it.
    const platform::Clock &clock = m_env.clock ? *m_env.clock : platform::Clock::shared();
    const auto now = clock.continuous();
    // The first call has no earlier time and passes. The time is taken at the start of a check, so
    // a check that fails also holds back the next one.
    if (m_lastCheckTime && now - *m_lastCheckTime < std::chrono::seconds(qint64(kMinCheckInterval))) return;
    m_lastCheckTime = now;
    // Set before the task starts, so that a second call already stops at the guard above.
    m_isChecking = true;
    platform::startTask(this, [this]() -> QCoro::Task<> { co_await performVersionCheck(); });
}

QCoro::Task<> AppVersionChecker::performVersionCheck()
{
    // The checker can be destroyed while the coroutine is suspended. This pointer is a local of
    // the coroutine and turns null then, so it is tested after each wait before any member is
    // used.
    QPointer<AppVersionChecker> self(this);
    while (true) {
        // Declared inside the loop, so each attempt starts without an answer or a failure left
        // from the one before.
        std::optional<api::AppVersionResponse> response;
        Params failure;
        try {
            // A missing hook is thrown as a transport error, so it is tracked and retried like a
            // failed request.
            if (!m_env.checkAppVersion) throw platform::http::Error::other(QStringLiteral("no API client"));
            auto request = m_env.checkAppVersion();
            response = co_await request;
        } catch (const api::APIError &e) {
            failure = {{QStringLiteral("endpoint"), QStringLiteral("check_version")},
                       {QStringLiteral("code"), e.code},
                       {QStringLiteral("reason"), e.message}};
        } catch (const platform::http::Error &e) {
            failure = {{QStringLiteral("endpoint"), QStringLiteral("check_version")},
                       {QStringLiteral("reason"), e.message}};
        } catch (const std::exception &e) {
            failure = {{QStringLiteral("endpoint"), QStringLiteral("check_version")},
                       {QStringLiteral("reason"), QString::fromUtf8(e.what())}};
        }
        // The handlers above fill only locals, so this test comes before the first use of a member
        // after the request.
        if (!self) co_return;
        if (response) {
            handleVersionResponse(*response);
            co_return;
        }
        // On false the handler has already cleared the running flag, so the task can simply end.
        if (!handleCheckFailure(failure)) co_return;
        // The retry belongs to the same check: `isChecking` stays set, so no second check overlaps.
        const platform::CancellationToken never;
        auto waiting = platform::sleepFor(platform::Duration(3000), never,
                                          m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared());
        co_await waiting;
        // The next pass reads m_env, which is gone if the checker was destroyed during the pause.
        if (!self) co_return;
    }
}

// Tracks every failure and returns whether to try again. With a limit of 3, for example, three
// failures raise the count to 3 and return true; the fourth resets it, ends the check and returns
// false, which makes four requests in all.
bool AppVersionChecker::handleCheckFailure(const Params &event)
{
    track(event);
    if (m_retryCount >= kMaxRetries) {
        m_retryCount = 0;
        m_isChecking = false;
        return false;
    }
    ++m_retryCount;
    return true;
}

void AppVersionChecker::handleVersionResponse(const api::AppVersionResponse &response)
{
    m_retryCount = 0;
    // Every return below goes through this, the cooldown ones included; a new early return must do
    // the same, or checkVersion() would be blocked from then on.
    const auto finish = [this] { m_isChecking = false; };
    if (!response.update) {
        track({{QStringLiteral("result"), QStringLiteral("up_to_date")}});
        clearUpdaterOffer();
        finish();
        return;
    }
    const auto &info = *response.update;
    // Blanks and letter case do not matter: " Pinned " becomes "pinned". Any mode that is not
    // empty decides alone, and the update type is then not looked at.
    const QString mode = trimBlanks(info.updateMode.value_or(QString())).toLower();
    if (!mode.isEmpty()) {
        handleInAppUpdate(info, mode);
        finish();
        return;
    }
    // Sends updateButtonTapped() past the package and web link routes, straight to the updater.
    m_winContract = false;
    const QString type = info.updateType.value_or(QString());

    const bool isAlert = type == QLatin1String("alert");
    const bool known = type == QLatin1String("default") || type == QLatin1String("ontime") ||
                       type == QLatin1String("normal") || type == QLatin1String("ontime_hash") ||
                       type == QLatin1String("soft_screen") || isAlert;
    // A missing or unknown type counts as no update and withdraws an earlier offer. Unlike the
    // mode, the type must match exactly, including case.
    if (!known) {
        track({{QStringLiteral("result"), QStringLiteral("up_to_date")}});
        clearUpdaterOffer();
        finish();
        return;
    }

    const QString title = orDefault(info.updateTitle, isAlert ? "Требуется обновление" : "Доступно обновление");
    const QString message =
        orDefault(info.updateMessage, isAlert ? "Для продолжения работы необходимо обновить приложение"
                                              : "Новая версия приложения доступна в App Store");
    const QString mainDomain = m_env.mainDomain ? m_env.mainDomain() : QString();
    // The fallback path is appended to the main domain as it is, so the domain has to come with
    // its scheme and without a trailing slash.
    const QString link = info.updateLink ? *info.updateLink : mainDomain + QStringLiteral("/update_ios");
    const QString later =
        orDefault(info.updateLaterButton, type == QLatin1String("soft_screen") ? "Не сейчас" : "Позже");
    const QString after =
        orDefault(info.updateTextAfterButton, isAlert ? "Приложение будет продолжать работать после обновления" : "");

    // The cooldowns that hold a level back.
    QString hash;
    // Both types look at the same stored date. A type held back returns before the prompt fields
    // are touched, so nothing is announced.
    if (type == QLatin1String("ontime") || type == QLatin1String("normal")) {
        if (isOntimeCooldownActive()) return finish();
    } else if (type == QLatin1String("ontime_hash")) {
        // Computed from the final texts, with the fallbacks filled in, so a change in title,
        // message or link gives a new hash and the prompt is not held back by the old one.
        hash = ontimeHash(title, message, link);
        if (isOntimeHashCooldownActive(hash)) return finish();
    } else if (type == QLatin1String("soft_screen")) {
        // This cooldown is stored as its end, not as the date shown; without a stored value the
        // end is 0 and the prompt goes through.
        const double until = defaults().doubleValue(QLatin1String(kSoftScreenCooldownUntilKey)).value_or(0);
        if (nowSecs() < until) return finish();
    }

    // All fields are set before promptChanged is emitted, so a listener that reads them sees one
    // consistent prompt.
    m_updateTitle = title;
    m_updateMessage = message;
    m_updateLink = link;
    // Built from the link the service sent, not from the fallback above, so it stays empty when
    // none was sent.
    m_updateWebLink = normalizedWebLink(info.updateLink);
    m_updateMainButton = orDefault(info.updateMainButton, "Обновить");
    m_updateLaterButton = later;
    m_updateTextAfterButton = after;
    m_isForceUpdate = isAlert;
    m_isSoftScreen = type == QLatin1String("soft_screen");
    m_currentUpdateType = type;
    // Kept for startCooldown(), which needs the same hash to build the key that the next check
    // reads.
    if (type == QLatin1String("ontime_hash")) m_currentOntimeHash = hash;
    if (m_isSoftScreen) m_currentCooldownHours = info.cooldownHours;
    m_showUpdateAlert = true;
    emit promptChanged();

    if (m_isSoftScreen) log(QStringLiteral("show soft_screen"));
    track({{QStringLiteral("result"), QStringLiteral("update_available")}, {QStringLiteral("level"), type}});
    if (isAlert) {
        track({{QStringLiteral("level"), QStringLiteral("force")}});
        track({});
    } else {
        track({{QStringLiteral("level"), QStringLiteral("soft")}});
        if (m_isSoftScreen) track({{QStringLiteral("level"), QStringLiteral("soft_screen")}});
    }
    finish();
}

// Carries out one of three results: a forced prompt for "blocking", an offer in the updater for
// "pinned" and "normal", and no update for other modes. The caller clears the running flag
// afterwards, so returning early is fine here.
void AppVersionChecker::handleInAppUpdate(const api::AppVersionResponse::UpdateInfo &info, const QString &mode)
{
    // Empty when the address is missing or unsuitable, which the code below treats as having no
    // package.
    const QString msi = packageAddress(info.msiUrl);
    const bool inApp = info.inAppUpdate.value_or(false);
    const QString web = normalizedWebLink(info.updateLink);
    const QString title = trimBlanks(info.updateTitle.value_or(QString()));
    const QString message = trimBlanks(info.updateMessage.value_or(QString()));
    const QString button = trimBlanks(info.updateMainButton.value_or(QString()));

    if (mode == QLatin1String("blocking")) {
        // Texts made only of blanks were trimmed to empty above, so they get the fallback as well.
        m_updateTitle = nonEmptyOr(title, "Требуется обновление");
        m_updateMessage = nonEmptyOr(message, "Эта версия больше не поддерживается.");
        m_updateLink = info.updateLink.value_or(QString());
        m_updateWebLink = web;
        m_updateMainButton = nonEmptyOr(button, "Обновить сейчас");
        m_updateLaterButton.clear();
        m_updateTextAfterButton = nonEmptyOr(trimBlanks(info.updateTextAfterButton.value_or(QString())),
                                             "Без обновления VPN не будет работать");
        m_winInAppUpdate = inApp;
        m_winMsiURL = msi;
        // Makes updateButtonTapped() try the package and then the web link before it turns to the
        // updater.
        m_winContract = true;
        m_isForceUpdate = true;
        m_isSoftScreen = false;
        m_currentUpdateType = QStringLiteral("alert");
        // Withdraws an offer left in the updater by an earlier check, since the forced prompt
        // takes its place.
        clearUpdaterOffer();
        m_showUpdateAlert = true;
        emit promptChanged();
        log(QStringLiteral("show blocking"));
        track({{QStringLiteral("result"), QStringLiteral("update_available")},
               {QStringLiteral("level"), QStringLiteral("blocking")}});
        track({{QStringLiteral("level"), QStringLiteral("force")}});
        track({});
        return;
    }

    if (mode == QLatin1String("pinned") || mode == QLatin1String("normal")) {
        const bool normal = mode == QLatin1String("normal");
        // Within the cooldown nothing is changed: the prompt, the stored addresses and the
        // updater's offer stay as they are.
        if (normal && nowSecs() < defaults().doubleValue(QLatin1String(kWinNormalCooldownUntilKey)).value_or(0)) return;
        m_winInAppUpdate = inApp;
        m_winMsiURL = msi;
        m_winContract = true;
        // The offer is shown through the updater, so a prompt left from an earlier check is
        // hidden.
        m_showUpdateAlert = false;
        m_isForceUpdate = false;
        m_isSoftScreen = false;
        emit promptChanged();
        std::function<void()> onDismiss;
        if (normal) {
            // The updater receives this callback and may call it after the checker is gone, hence
            // the guarded pointer. For "pinned" it stays empty and the offer is not dismissible.
            onDismiss = [self = QPointer<AppVersionChecker>(this)] {
                if (!self) return;
                // The cooldown starts when the offer is dismissed, not when it is shown. Dismissed
                // at second 1,000,000 with 172,800 seconds (48 hours), it holds "normal" back
                // until 1,172,800.
                self->defaults().setDouble(QLatin1String(kWinNormalCooldownUntilKey),
                                           self->nowSecs() + kDefaultCooldown);
            };
        }
        if (m_env.updater) {
            // The package address is passed only if the service allows the update inside the
            // application; otherwise the offer carries just the web link.
            m_env.updater->configureMsiUpdate(
                QString(), nonEmptyOr(title, "Вышла новая версия"),
                nonEmptyOr(message,
                           "Установка проходит прямо в приложении и занимает около минуты. Подписка сохранится."),
                nonEmptyOr(button, "Обновить"), normal, inApp ? msi : QString(), web, std::move(onDismiss));
        }
        track({{QStringLiteral("result"), QStringLiteral("update_available")}, {QStringLiteral("level"), mode}});
        track({{QStringLiteral("level"), normal ? QStringLiteral("soft") : QStringLiteral("force")}});
        return;
    }

    m_winContract = false;
    clearUpdaterOffer();
    track({{QStringLiteral("result"), QStringLiteral("up_to_date")}});
}

// Tries the routes in order: the package, the web link, then the software-update component. The
// first route that applies ends the call, and the last also serves a contract that brought neither
// a package nor a usable link.
void AppVersionChecker::updateButtonTapped()
{
    track({{QStringLiteral("level"), m_isForceUpdate ? QStringLiteral("force") : QStringLiteral("soft")}});
    AppUpdater *updater = m_env.updater;
    if (m_winContract) {
        if (m_winInAppUpdate && !m_winMsiURL.isEmpty()) {
            if (updater) {
                // The blocking branch withdrew the updater's offer, so it has to be set up again
                // before startMsiUpdate(). It is not dismissible and has no dismiss callback.
                updater->configureMsiUpdate(QString(), m_updateTitle, m_updateMessage, m_updateMainButton, false,
                                            m_winMsiURL, m_updateWebLink, nullptr);
                updater->startMsiUpdate();
            }
            return;
        }
        if (!m_updateWebLink.isEmpty()) {
            const QUrl url(m_updateWebLink);
            if (url.isValid()) {
                if (m_env.openUrl) m_env.openUrl(url);
                return;
            }
        }
    }
    if (!updater) return;
    // A forced update has its own entry point. Otherwise an update that is ready gets installed,
    // and in other states a check is started.
    if (m_isForceUpdate)
        updater->installMandatoryUpdate();
    else if (updater->state().kind == AppUpdateState::Kind::ReadyToInstall)
        updater->installAvailableUpdate();
    else
        updater->checkForUpdates();
}

// Records the cooldown that belongs to the current type and closes the prompt. A forced prompt
// returns at once and stays open.
void AppVersionChecker::startCooldown()
{
    if (m_isForceUpdate) return;
    auto &store = defaults();
    if (m_currentUpdateType == QLatin1String("ontime")) {
        store.setDate(QLatin1String(kOntimeLastShownKey),
                      (m_env.clock ? *m_env.clock : platform::Clock::shared()).now());
    } else if (m_currentUpdateType == QLatin1String("ontime_hash")) {
        // An empty hash would store the date under the bare prefix, which belongs to no particular
        // prompt.
        if (!m_currentOntimeHash.isEmpty())
            store.setDate(QLatin1String(kOntimeHashKeyPrefix) + m_currentOntimeHash,
                          (m_env.clock ? *m_env.clock : platform::Clock::shared()).now());
    } else if (m_currentUpdateType == QLatin1String("soft_screen")) {
        // Missing hours mean the default, and 12 hours give 43,200 seconds. Zero or negative hours
        // mean no cooldown, and the stored end is removed so that an older one cannot hold the
        // next prompt back.
        std::optional<double> cooldown;
        if (!m_currentCooldownHours)
            cooldown = kDefaultCooldown;
        else if (*m_currentCooldownHours >= 0 && *m_currentCooldownHours * 3600 > 0)
            cooldown = *m_currentCooldownHours * 3600;
        if (cooldown)
            store.setDouble(QLatin1String(kSoftScreenCooldownUntilKey), nowSecs() + *cooldown);
        else
            store.remove(QLatin1String(kSoftScreenCooldownUntilKey));
    }
    // Reset only now, because the branches above read the type, the hash and the hours.
    m_showUpdateAlert = false;
    m_isSoftScreen = false;
    m_currentUpdateType.clear();
    m_currentOntimeHash.clear();
    m_currentCooldownHours.reset();
    emit promptChanged();
}

bool AppVersionChecker::isOntimeCooldownActive() const
{
    return dateCooldownActive(QLatin1String(kOntimeLastShownKey));
}

bool AppVersionChecker::isOntimeHashCooldownActive(const QString &hash) const
{
    return dateCooldownActive(QLatin1String(kOntimeHashKeyPrefix) + hash);
}

// A date stored under `key` less than 48 hours ago (or in the future); anything else is no cooldown.
bool AppVersionChecker::dateCooldownActive(const QString &key) const
{
    const auto shown = defaults().dateValue(key);
    if (!shown) return false;
    const QDateTime now = (m_env.clock ? *m_env.clock : platform::Clock::shared()).now();
    // Shown 47 hours ago gives 169,200 seconds, below 172,800, so the cooldown is active; at
    // exactly 48 hours it is over. A date in the future gives a negative number and therefore
    // counts as active.
    return double(shown->msecsTo(now)) / 1000.0 < kDefaultCooldown;
}

// The separators keep texts apart whose parts would otherwise join alike, such as "ab" and "c"
// against "a" and "bc". Eight bytes of the digest become 16 hex digits. The result is part of a
// stored key, so changing the format would make earlier cooldowns unfindable.
QString AppVersionChecker::ontimeHash(const QString &title, const QString &message, const QString &link)
{
    const QByteArray joined = (title + QLatin1Char('|') + message + QLatin1Char('|') + link).toUtf8();
    return platform::crypto::hex(platform::crypto::sha256(joined).left(8));
}

QString AppVersionChecker::packageAddress(const std::optional<QString> &address)
{
    const QString trimmed = address.value_or(QString()).trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so an address written with "HTTPS" passes as well.
    // Plain http or a missing host yields an empty string.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    return trimmed;
}

// Also accepts plain http, since the link is meant to be opened and not downloaded as a package.
// The prefix test is case-sensitive, and an empty result means there is no page to open.
QString AppVersionChecker::normalizedWebLink(const std::optional<QString> &link)
{
    const QString trimmed = link.value_or(QString()).trimmed();
    if (!trimmed.startsWith(QLatin1String("https://")) && !trimmed.startsWith(QLatin1String("http://"))) return {};
    if (!QUrl(trimmed, QUrl::StrictMode).isValid()) return {};
    return trimmed;
}

} // namespace update
