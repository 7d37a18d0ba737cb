/*
 * Supplies the service catalog, the grouping of its keys and the reading of cached address lists.
 * serviceCatalog turns the backend's block into items and falls back to the built-in list when
 * nothing usable comes out. The group functions take such a catalog and widen a selection so that
 * linked services go together. On the file side, readServiceListCache gives a list's text from the
 * container or from a fallback, listEntries cuts text of that form into entries, and isValidCIDR
 * judges a single entry. The functions keep no state beyond constant tables built on first use.
 */
#include "routing/routingservices.h"

#include "tunnel/textutil.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>

namespace routing {

namespace {

// Key, title and colour are read as Latin-1 and so must be plain ASCII; the subtitle comes as a
// QString because it holds Cyrillic.
RoutingServiceItem item(const char *key, const char *title, const QString &subtitle, const char *color,
                        std::optional<QString> group, bool hasCidr, QStringList domains)
{
    return RoutingServiceItem{QString::fromLatin1(key),
                              QString::fromLatin1(title),
                              subtitle,
                              QString::fromLatin1(color),
                              std::move(group),
                              hasCidr,
                              std::move(domains),
                              std::nullopt};
}

} // namespace

const ServiceList &builtInServices()
{
    static const ServiceList list = [] {
        const QString meta = QStringLiteral("meta");
        return ServiceList{
            item("youtube", "YouTube", QStringLiteral("YouTube и сервисы Google"), "#FF0000", std::nullopt, true,
                 {"youtube.com", "youtu.be", "youtube-nocookie.com", "ytimg.com", "googlevideo.com",
                  "youtubei.googleapis.com", "youtube.googleapis.com", "gstatic.com", "ggpht.com", "yt3.ggpht.com",
                  "youtubekids.com"}),
            item("instagram", "Instagram", QStringLiteral("Instagram, Facebook"), "#E1306C", meta, true,
                 {"instagram.com", "instagr.am", "cdninstagram.com", "facebook.com", "fbcdn.net", "fbsbx.com",
                  "facebook.net", "fb.com", "fb.me", "threads.net", "ig.me"}),
            item("whatsapp", "WhatsApp", QStringLiteral("Звонки и сообщения"), "#25D366", meta, true,
                 {"whatsapp.com", "whatsapp.net", "wa.me"}),
            item("telegram", "Telegram", QStringLiteral("Каналы, звонки, медиа"), "#229ED9", std::nullopt, true,
                 {"telegram.org", "telegram.me", "t.me", "telegra.ph", "telesco.pe", "cdn-telegram.org", "tdesktop.com",
                  "fragment.com", "telegram.dog"}),
            item("tiktok", "TikTok", QStringLiteral("Короткие видео"), "#111111", std::nullopt, true,
                 {"tiktok.com",    "tiktokv.com",   "tiktokcdn.com",   "tiktokcdn-us.com", "tiktokcdn-eu.com",
                  "tiktokv.us",    "tiktokv.eu",    "tiktokw.us",      "tiktokw.eu",       "tiktok.us",
                  "ttwstatic.com", "tiktokd.net",   "tiktokd.org",     "byteimg.com",      "ibytedtos.com",
                  "ibyteimg.com",  "bytedance.com", "byteoversea.com", "bytegecko.com",    "bytedapm.com",
                  "musical.ly",    "muscdn.com"}),
            item("discord", "Discord", QStringLiteral("Голос и сообщества"), "#5865F2", std::nullopt, true,
                 {"discord.com", "discordapp.com", "discordapp.net", "discord.media", "discordcdn.com", "discord.gg",
                  "discord.co", "discordstatus.com", "dis.gd", "discord.new", "discord.gift"}),
            item("chatgpt", "ChatGPT", QStringLiteral("Нейросеть"), "#10A37F", std::nullopt, false,
                 {"chatgpt.com", "openai.com", "oaistatic.com", "oaiusercontent.com", "sora.com", "chat.com",
                  "openaiapi-site.azureedge.net", "api.openai.com", "auth.openai.com", "platform.openai.com",
                  "cdn.openai.com", "featuregates.org", "files.oaiusercontent.com"}),
            item("claude", "Claude", QStringLiteral("Нейросеть"), "#D97757", std::nullopt, false,
                 {"claude.ai", "claude.com", "anthropic.com", "console.anthropic.com", "claudeusercontent.com"}),
        };
    }();
    return list;
}

const QSet<QString> &defaultSelectedServiceKeys()
{
    // Holds both members of the "meta" group, so expanding the built-in groups adds nothing to the
    // default selection.
    static const QSet<QString> keys{QStringLiteral("youtube"), QStringLiteral("instagram"), QStringLiteral("whatsapp"),
                                    QStringLiteral("telegram")};
    return keys;
}

// Gives a copy, or nullopt for an unknown key. The comparison is exact, so "YouTube" does not find
// "youtube".
std::optional<RoutingServiceItem> builtInService(const QString &key)
{
    for (const RoutingServiceItem &service : builtInServices())
        if (service.key == key) return service;
    return std::nullopt;
}

ServiceList serviceCatalog(const std::optional<api::RoutingConfig> &routing)
{
    if (!routing || !routing->services || routing->services->isEmpty()) return builtInServices();
    ServiceList out;
    for (const api::RoutingServiceConfig &config : *routing->services) {
        // Only an explicit false hides a service; an entry without the field is shown.
        if (config.enabled == std::optional<bool>(false)) continue;
        RoutingServiceItem service;
        service.key = config.key;
        service.title = config.title && !config.title->isEmpty() ? *config.title : config.key;
        service.subtitle = config.subtitle.value_or(QString());
        service.colorHex = config.color && !config.color->isEmpty() ? *config.color : QStringLiteral("#8E8E93");
        // An empty group is stored as none, otherwise all services with an empty group would
        // compare as one group.
        if (config.group && !config.group->isEmpty()) service.group = config.group;
        service.hasCidr = config.hasList.value_or(false);
        service.watchDomains = config.domains.value_or(QStringList());
        service.iconURL = config.iconURL;
        out << service;
    }
    // If every entry is disabled, the result is the eight built-in services and not an empty
    // catalog.
    return out.isEmpty() ? builtInServices() : out;
}

QSet<QString> groupKeys(const QString &key, const ServiceList &services)
{
    std::optional<RoutingServiceItem> found;
    for (const RoutingServiceItem &service : services)
        if (service.key == key) {
            found = service;
            break;
        }
    // The passed catalog comes first: a service listed there without a group stays alone, even if
    // the built-in entry has one. The built-in list decides only for keys the catalog lacks.
    if (!found) found = builtInService(key);
    if (!found || !found->group || found->group->isEmpty()) return {key};
    QSet<QString> out{key};
    // Both lists are searched, so the result may hold keys the catalog does not show. With a
    // catalog of just "instagram" in group "meta", the built-in list still adds "whatsapp".
    for (const ServiceList *list : {&services, &builtInServices()})
        for (const RoutingServiceItem &service : *list)
            if (service.group == found->group) out.insert(service.key);
    return out;
}

QSet<QString> expandingGroups(const QSet<QString> &keys, const ServiceList &services)
{
    QSet<QString> out;
    // groupKeys returns at least the key itself, so unknown keys stay in the selection.
    for (const QString &key : keys)
        out.unite(groupKeys(key, services));
    return out;
}

bool containsDisclaimerServices(const ServiceList &services)
{
    for (const RoutingServiceItem &service : services)
        if (service.key == QLatin1String("instagram") || service.key == QLatin1String("whatsapp")) return true;
    return false;
}

bool isSafeServiceKey(const QString &key)
{
    // One lower-case letter or digit, then up to 63 more characters that may include dot,
    // underscore and hyphen. A slash or a leading dot never matches, which matters because the key
    // becomes part of a file name.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,63}$"));
    return pattern.match(key).hasMatch();
}

// The container is not tested: an empty one would give a folder at the file system root, so
// callers check it first, as readServiceListCache does.
QString geodataDirectory(const QString &container)
{
    return container + QStringLiteral("/geodata");
}

QString serviceListsCacheDirectory(const QString &container)
{
    return geodataDirectory(container) + QStringLiteral("/services_cache");
}

// The key goes into the path unchanged, so it has to pass isSafeServiceKey beforehand.
QString serviceListCachePath(const QString &container, const QString &key)
{
    return serviceListsCacheDirectory(container) + QLatin1Char('/') + key + QStringLiteral(".txt");
}

std::optional<QString> readServiceListCache(const QString &container, const QString &name,
                                            const std::optional<QStringList> &fallback)
{
    if (!container.isEmpty() && isSafeServiceKey(name)) {
        QFile file(serviceListCachePath(container, name));
        // QFileInfo reports size 0 for a missing file, so a missing and an empty cache both lead
        // to the fallback.
        if (QFileInfo(file).size() > 0 && file.open(QIODevice::ReadOnly)) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // decode() converts only when its result becomes a QString, so hasError() has a
            // meaning only after this line. A single invalid sequence discards the whole file in
            // favour of the fallback.
            const QString text = decoder.decode(file.readAll());
            if (!decoder.hasError() && !text.isEmpty()) return text;
        }
    }
    if (!fallback || fallback->isEmpty()) return std::nullopt;
    // One entry per line, the same form as a cache file, so listEntries can take either.
    return fallback->join(QLatin1Char('\n'));
}

QStringList listEntries(const QString &text)
{
    QStringList out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Splitting a file with Windows line ends leaves a '\r' on the line, which would otherwise
        // become part of the entry.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        line = tunnel::trimBlanks(line);
        // Tested after trimming. Only whole-line comments are dropped: text after an entry on the
        // same line stays in it. Order and duplicates are kept, and entries are not validated
        // here.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        out << line;
    }
    return out;
}

bool isValidCIDR(const QString &entry)
{
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    // Refuses an entry with no slash (-1), with nothing before it (0) or with more than one, so a
    // bare address does not count as a range.
    if (slash <= 0 || slash != entry.lastIndexOf(QLatin1Char('/'))) return false;
    const QString address = entry.left(slash);
    const QString prefix = entry.mid(slash + 1);
    // At most three characters, all digits by the loop below, so toInt can neither fail nor
    // overflow, and signs or blanks are refused.
    if (prefix.isEmpty() || prefix.size() > 3) return false;
    for (QChar c : prefix)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    QHostAddress parsed;
    // An IPv6 address with a zone, such as "fe80::1%eth0", can parse, so the '%' is looked for
    // separately.
    if (!parsed.setAddress(address) || address.contains(QLatin1Char('%'))) return false;
    const int bits = prefix.toInt();
    if (parsed.protocol() == QAbstractSocket::IPv4Protocol) {
        // Only the dotted quad: no shortened or numeric forms.
        const QStringList parts = address.split(QLatin1Char('.'));
        if (parts.size() != 4) return false;
        for (const QString &part : parts)
            if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
                return false;
        return bits <= 32;
    }
    return parsed.protocol() == QAbstractSocket::IPv6Protocol && bits <= 128;
}

} // namespace routing
