/*
 * Fetches the service lists for a newly announced version and stores them as one text file per
 * service. A sync compares the announced version with the stored one, awaits the download and
 * passes the lists to the writer, which stores the version last. That stored version is what makes
 * later calls return early, so it must not be set before the files exist. One in-flight flag and
 * one remembered failed version, both kept only in memory, limit repeated downloads.
 */
#include "routing/servicelistsync.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/paths/paths.h"
#include "routing/routingservices.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcServiceLists, "velmora.routing.servicelists")

namespace routing {

namespace {

// A key quoted for a log line: control characters escaped.
QString quotedForLog(const QString &text)
{
    QString out;
    for (QChar c : text.left(80)) {
        // Covers the C0 controls and DEL, so a line feed in a key appears as \x0a and cannot start
        // a new log line.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

ServiceListSync::ServiceListSync(RoutingEnvironment environment, QObject *parent)
    : QObject(parent), m_ctx(std::move(environment))
{
}

ServiceListSync &ServiceListSync::shared()
{
    static ServiceListSync *sync = new ServiceListSync();
    return *sync;
}

std::optional<QString> ServiceListSync::serviceListsCacheDirectoryPath() const
{
    const QString container = m_ctx.groupContainer();
    // No group container means there is nowhere to write; callers must handle the empty optional.
    if (container.isEmpty()) return std::nullopt;
    return serviceListsCacheDirectory(container);
}

std::optional<QString> ServiceListSync::storedServiceListsVersion() const
{
    return m_ctx.suite().stringValue(kVersion);
}

void ServiceListSync::storeServiceListsVersion(const QString &version)
{
    m_ctx.suite().setString(kVersion, version);
}

QCoro::Task<bool> ServiceListSync::syncServiceListsIfNeeded(std::optional<QString> version)
{
    if (!version || version->isEmpty()) co_return false;
    const QString wanted = *version;
    if (storedServiceListsVersion() == wanted) co_return false;
    // A version whose download failed is not tried again by this object; a different version still
    // is.
    if (m_failedVersion == wanted) co_return false;
    if (m_inFlight) co_return false;
    m_inFlight = true;

    // The object can be destroyed while the download is awaited, so members may be touched
    // afterwards only once this guard has been checked.
    QPointer<ServiceListSync> guard(this);
    const std::optional<QMap<QString, QStringList>> lists = co_await m_ctx.fetchServiceLists();
    if (!guard) co_return false;

    bool arrived = false;
    if (lists) {
        writeServiceListsCache(*lists, wanted);
        m_ctx.analytics().track({{QStringLiteral("ok"), QStringLiteral("true")},
                                 {QStringLiteral("services"), QString::number(lists->size())}});
        arrived = true;
    } else {
        m_ctx.analytics().track({{QStringLiteral("endpoint"), QStringLiteral("/service_lists")},
                                 {QStringLiteral("reason"), QStringLiteral("empty_response")}});
        m_ctx.analytics().track({{QStringLiteral("ok"), QStringLiteral("false")}});
        m_failedVersion = wanted;
    }
    m_inFlight = false;
    co_return arrived;
}

ServiceListSync::WriteResult ServiceListSync::writeServiceListsCache(const QMap<QString, QStringList> &lists,
                                                                     const QString &version)
{
    WriteResult result;
    const std::optional<QString> folder = serviceListsCacheDirectoryPath();
    // The default result has complete false, and the version stays unstored, so a later sync can
    // try again.
    if (!folder) return result;
    QDir().mkpath(*folder);

    bool allWritten = true;
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
        if (it.value().isEmpty()) continue;
        // The key goes into building the file path, so this check has to come before the write.
        if (!isSafeServiceKey(it.key())) {
            qCWarning(lcServiceLists) << "skipping service list with unusable key" << quotedForLog(it.key());
            continue;
        }
        // One entry per line, with no line break after the last one.
        const QByteArray body = it.value().join(QLatin1Char('\n')).toUtf8();
        if (platform::paths::writeFileAtomically(serviceListCachePath(m_ctx.groupContainer(), it.key()), body)) {
            result.files += 1;
            result.entries += int(it.value().size());
        } else {
            allWritten = false;
        }
    }
    // A version is remembered only with all its files in place; otherwise the next main
    // configuration downloads it again.
    result.complete = allWritten;
    if (allWritten) storeServiceListsVersion(version);
    return result;
}

} // namespace routing
