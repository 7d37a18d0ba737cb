/*
 * Turns the state and command records shared with the widget into JSON and back, and keeps them as
 * small files in a private folder. A write goes from record to ordered JSON to an atomic
 * replacement. A read checks folder, owner, file type and size before parsing, and a missing
 * required field or a field of the wrong type rejects the whole record. The folder is checked
 * again at each access, so one that appears or changes later is noticed.
 */
#include "app/widgetbridge.h"

#include "platform/crypto/crypto.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/paths/paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// These tables are indexed by enum value in both directions: their entries must stay in the order
// of Phase, Health and Kind. The strings are the file format, so changing one makes existing files
// unreadable.
const char *const kPhases[] = {"disconnected", "connecting", "connected", "disconnecting"};
const char *const kHealths[] = {"ok", "busy", "problem"};
const char *const kKinds[] = {"toggle", "changeServer"};

// The position of the matching string becomes the enum value: "connected" is at index 2 and gives
// Phase::Connected. The match is case-sensitive, and anything unknown gives none.
template <typename E, std::size_t N> std::optional<E> fromRaw(const char *const (&table)[N], const QJsonValue &v)
{
    if (!v.isString()) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
        if (v.toString() == QLatin1String(table[i])) return E(i);
    return std::nullopt;
}

// Builds a compact JSON object with its keys in the order they are added; absent values are left out.
class OrderedJson {
public:
    void add(const char *key, const QJsonValue &value)
    {
        if (value.isUndefined() || value.isNull()) return;
        // The value is wrapped in an array so that QJsonDocument does the escaping, then the
        // brackets are cut off: true becomes [true], 6 characters, and mid(1, 4) leaves true.
        QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Keys are written without escaping, so they must be plain literals.
        m_parts << QByteArray("\"") + key + "\":" + v.mid(1, v.size() - 2);
    }
    template <typename T> void add(const char *key, const std::optional<T> &value)
    {
        if (value) add(key, QJsonValue(*value));
    }
    void addDate(const char *key, const std::optional<QDateTime> &date)
    {
        if (date) add(key, widgetDateText(*date));
    }
    QByteArray text() const { return "{" + m_parts.join(',') + "}"; }

private:
    QList<QByteArray> m_parts;
};

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Absent and null read alike; any other type makes the record unreadable.
template <typename T> bool optionalField(const QJsonObject &o, const char *key, std::optional<T> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.isBool()) return false;
        out = v.toBool();
    } else {
        if (!v.isString()) return false;
        out = v.toString();
    }
    return true;
}

// An absent date returns true and leaves `out` empty. A caller that requires the date must
// therefore test `out` as well as the result.
bool optionalDate(const QJsonObject &o, const char *key, std::optional<QDateTime> &out)
{
    std::optional<QString> text;
    if (!optionalField(o, key, text)) return false;
    if (!text) return true;
    out = parseWidgetDate(*text);
    return out.has_value();
}

} // namespace

QString phaseRaw(WidgetVPNState::Phase phase)
{
    return QLatin1String(kPhases[int(phase)]);
}
QString healthRaw(WidgetVPNState::Health health)
{
    return QLatin1String(kHealths[int(health)]);
}

QString widgetDateText(const QDateTime &date)
{
    // Converted to UTC first so that the literal "Z" is true: 15:04:05 at +03:00 is written as
    // 12:04:05Z. Milliseconds are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseWidgetDate(const QString &text)
{
    // Qt::ISODate alone accepts looser text, so the pattern fixes the form first. It checks only
    // the shape: month 13 passes it and is refused by isValid() below.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

// The field keeps the raw text, so a name unknown here reads as none yet survives being read and
// written again.
std::optional<WidgetVPNState::Health> WidgetVPNState::health() const
{
    if (!healthRaw) return std::nullopt;
    return fromRaw<Health>(kHealths, QJsonValue(*healthRaw));
}

void WidgetVPNState::setHealth(std::optional<Health> health)
{
    healthRaw = health ? std::optional<QString>(app::healthRaw(*health)) : std::nullopt;
}

WidgetVPNState WidgetVPNState::placeholder()
{
    // Fixed at the first call, so placeholders made later in the same process compare equal.
    static const QDateTime firstUse = QDateTime::currentDateTimeUtc();
    WidgetVPNState s;
    s.statusText = QStringLiteral("Не подключено");
    s.canToggle = true;
    s.updatedAt = firstUse;
    return s;
}

QByteArray WidgetVPNState::toJson() const
{
    OrderedJson j;
    j.add("phase", phaseRaw(phase));
    j.addDate("connectedSince", connectedSince);
    j.add("statusText", statusText);
    j.add("canChangeServer", canChangeServer);
    j.add("canToggle", canToggle);
    j.addDate("updatedAt", updatedAt);
    j.add("healthRaw", healthRaw);
    j.add("appRunning", appRunning);
    j.add("trafficDown", trafficDown);
    j.add("trafficUp", trafficUp);
    j.add("tunnelAddress", tunnelAddress);
    return j.text();
}

std::optional<WidgetVPNState> WidgetVPNState::fromJson(const QByteArray &json)
{
    const auto o = parseObject(json);
    if (!o) return std::nullopt;
    WidgetVPNState s;
    const auto phase = fromRaw<Phase>(kPhases, o->value(QLatin1String("phase")));
    const QJsonValue text = o->value(QLatin1String("statusText"));
    const QJsonValue change = o->value(QLatin1String("canChangeServer"));
    const QJsonValue toggle = o->value(QLatin1String("canToggle"));
    std::optional<QDateTime> updated;
    // These fields are required, unlike the optional ones below, where absence is accepted.
    if (!phase || !text.isString() || !change.isBool() || !toggle.isBool()) return std::nullopt;
    // optionalDate() also succeeds when the key is absent, hence the second test.
    if (!optionalDate(*o, "updatedAt", updated) || !updated) return std::nullopt;
    if (!optionalDate(*o, "connectedSince", s.connectedSince) || !optionalField(*o, "healthRaw", s.healthRaw) ||
        !optionalField(*o, "appRunning", s.appRunning) || !optionalField(*o, "trafficDown", s.trafficDown) ||
        !optionalField(*o, "trafficUp", s.trafficUp) || !optionalField(*o, "tunnelAddress", s.tunnelAddress))
        return std::nullopt;
    s.phase = *phase;
    s.statusText = text.toString();
    s.canChangeServer = change.toBool();
    s.canToggle = toggle.toBool();
    s.updatedAt = *updated;
    return s;
}

QByteArray WidgetCommand::toJson() const
{
    OrderedJson j;
    j.add("kind", QLatin1String(kKinds[int(kind)]));
    j.addDate("issuedAt", issuedAt);
    j.add("id", id);
    j.add("token", token);
    return j.text();
}

std::optional<WidgetCommand> WidgetCommand::fromJson(const QByteArray &json)
{
    const auto o = parseObject(json);
    if (!o) return std::nullopt;
    WidgetCommand c;
    const auto kind = fromRaw<Kind>(kKinds, o->value(QLatin1String("kind")));
    const QJsonValue id = o->value(QLatin1String("id"));
    std::optional<QDateTime> issued;
    if (!kind || !id.isString() || !optionalDate(*o, "issuedAt", issued) || !issued) return std::nullopt;
    // A command without a token still parses; whether it is trusted is decided later, in
    // WidgetCommandCenter::isWidgetToken().
    if (!optionalField(*o, "token", c.token)) return std::nullopt;
    c.kind = *kind;
    c.issuedAt = *issued;
    c.id = id.toString();
    return c;
}

WidgetBridge::WidgetBridge(QString folder) : m_folder(std::move(folder)) {}

std::optional<QString> WidgetBridge::containerURL() const
{
    const QString folder = m_folder.isEmpty() ? platform::paths::groupContainer() : m_folder;
    struct stat st {};
    // lstat() does not follow a link, so a symbolic link to a folder fails the directory test
    // below.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return std::nullopt;
    // The mask 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return std::nullopt;
    return folder;
}

std::optional<QByteArray> WidgetBridge::readFile(const QString &name) const
{
    const auto folder = containerURL();
    if (!folder) return std::nullopt;
    const QByteArray path = QFile::encodeName(*folder + QLatin1Char('/') + name);
    // O_NOFOLLOW refuses a symbolic link as the file itself, and O_NONBLOCK keeps the open from
    // hanging when the name is a FIFO with no writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> out;
    // Checked on the open descriptor, not the path, so the checks and the read concern the same
    // file even if the name is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_size <= kMaxFileBytes) {
        QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
        const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
        // A short read counts as a failure, so no partial record is returned. An empty file gives
        // empty data, which the JSON parser then refuses.
        if (n == ssize_t(data.size())) out = data;
    }
    ::close(fd);
    return out;
}

bool WidgetBridge::writeFile(const QString &name, const QByteArray &data, platform::paths::Durability durability) const
{
    const auto folder = containerURL();
    // A larger file would be refused by readFile(), so it is not written at all; exactly
    // kMaxFileBytes is still allowed.
    if (!folder || data.size() > kMaxFileBytes) return false;
    return platform::paths::writeFileAtomically(*folder + QLatin1Char('/') + name, data, durability);
}

bool WidgetBridge::writeState(const WidgetVPNState &state) const
{
    return writeFile(QLatin1String(kStateFile), state.toJson(), platform::paths::Durability::Unsynced);
}

std::optional<WidgetVPNState> WidgetBridge::readState() const
{
    const auto data = readFile(QLatin1String(kStateFile));
    return data ? WidgetVPNState::fromJson(*data) : std::nullopt;
}

bool WidgetBridge::writeCommand(const WidgetCommand &command) const
{
    return writeFile(QLatin1String(kCommandFile), command.toJson());
}

std::optional<WidgetCommand> WidgetBridge::readCommand() const
{
    const auto data = readFile(QLatin1String(kCommandFile));
    return data ? WidgetCommand::fromJson(*data) : std::nullopt;
}

void WidgetBridge::deleteCommand() const
{
    if (const auto folder = containerURL()) QFile::remove(*folder + QLatin1Char('/') + QLatin1String(kCommandFile));
}

std::optional<double> WidgetBridge::pendingCommandAge(const QDateTime &now) const
{
    const auto command = readCommand();
    if (!command) return std::nullopt;
    // A command issued at 12:00:00 and looked at 12:00:02.500 gives 2.5.
    return double(command->issuedAt.msecsTo(now)) / 1000.0;
}

void WidgetBridge::postDarwinNotification(const QString &name)
{
    platform::DarwinNotifyCenter::shared().post(name);
}

// Returns the stored secret if it has the right form, and otherwise replaces it with a new one: 32
// random bytes make 64 hex digits. Trimming tolerates a trailing newline. A new secret is returned
// only once it has been stored, since one that exists only in memory could not be matched by the
// other side.
std::optional<QString> WidgetBridge::token() const
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    if (const auto data = readFile(QLatin1String(kTokenFile))) {
        const QString text = QString::fromLatin1(data->trimmed());
        if (form.match(text).hasMatch()) return text;
    }
    const QString fresh = QString::fromLatin1(platform::crypto::randomBytes(32).toHex());
    if (!writeFile(QLatin1String(kTokenFile), fresh.toLatin1())) return std::nullopt;
    return fresh;
}

} // namespace app
