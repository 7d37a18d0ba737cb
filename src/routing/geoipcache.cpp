/*
 * Brings the cached GeoIP list up to the version the backend announces, and copies backend routing
 * settings into the group suite. A refresh runs as one coroutine: it filters out known, failed or
 * concurrent requests, downloads, doubts a list that shrank sharply, and hands the text to
 * applyBackendData(), which replaces the file and records the version. Only then is the list
 * pushed on. m_inFlight and m_failedVersion carry the state between calls, and each way out after
 * the download has begun must settle them while the object still lives.
 */
#include "routing/geoipcache.h"

#include "diagnostics/analyticsmanager.h"
#include "platform/defaults/keyvaluestore.h"
#include "routing/routingservices.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcGeoIP, "velmora.routing.geoip")

namespace routing {

GeoIPCache::GeoIPCache(RoutingEnvironment environment, QObject *parent) : QObject(parent), m_ctx(std::move(environment))
{
}

// Created at first use and never deleted, so it has no destruction order to mind at exit.
GeoIPCache &GeoIPCache::shared()
{
    static GeoIPCache *cache = new GeoIPCache();
    return *cache;
}

std::optional<QString> GeoIPCache::geodataDirectoryPath() const
{
    const QString container = m_ctx.groupContainer();
    if (container.isEmpty()) return std::nullopt;
    return geodataDirectory(container);
}

std::optional<QString> GeoIPCache::storedGeoIPBackendVersion() const
{
    return m_ctx.suite().stringValue(kBackendVersion);
}

QCoro::Task<> GeoIPCache::refreshGeoIPIfNeeded(std::optional<QString> backendVersion)
{
    if (!backendVersion || backendVersion->isEmpty()) co_return;
    const QString version = *backendVersion;
    if (storedGeoIPBackendVersion() == version) co_return;
    // Held in memory only: a version that failed is tried again after a restart, or once another
    // version has failed in its place.
    if (m_failedVersion == version) co_return;
    // A call made during a download is dropped, not queued, even when it names another version.
    if (m_inFlight) co_return;
    m_inFlight = true;

    // The object may be destroyed during any co_await, so the guard is tested before members are
    // touched again.
    QPointer<GeoIPCache> guard(this);
    m_ctx.analytics().track({});
    const std::optional<QString> list = co_await m_ctx.fetchGeoIP();
    if (!guard) co_return;

    // A list far shorter than the one the service gave before is more likely cut on the way than
    // meant: it is taken only when the service gives the very same list a second time.
    if (list && !list->isEmpty()) {
        const int cached = cachedEntryCount();
        const int fresh = int(listEntries(*list).size());
        // With 8000 entries cached, 3000 fresh ones are below 4000 and are asked for again, while
        // 4000 are taken at once. With no cache the bound is 0, so a first list is never doubted.
        // Lists under kMinimumEntries skip the second download, as applyBackendData() refuses them
        // anyway.
        if (fresh >= kMinimumEntries && fresh < cached / 2) {
            qCWarning(lcGeoIP, "the GeoIP list has %d entries, the cached one %d: asking again", fresh, cached);
            const std::optional<QString> again = co_await m_ctx.fetchGeoIP();
            if (!guard) co_return;
            // Compares the whole text, not the count; a second download that gives nothing differs
            // too.
            if (again != list) {
                qCWarning(lcGeoIP, "the short GeoIP list did not come again: the cached one stays");
                m_ctx.analytics().track({{QStringLiteral("reason"), QStringLiteral("short_list")}});
                m_failedVersion = version;
                m_inFlight = false;
                co_return;
            }
        }
    }

    if (list && !list->isEmpty()) {
        const int count = applyBackendData(*list, version);
        // Zero stands for too few entries, no container folder or a failed write alike; all of
        // them mark the version as failed below.
        if (count > 0) {
            m_ctx.analytics().trackGeoIPRefreshed(count);
            co_await m_ctx.pushGeoIP();
            // Cleared only after the push, so no second refresh starts while the list is still
            // being delivered.
            if (guard) m_inFlight = false;
            co_return;
        }
        m_ctx.analytics().track({{QStringLiteral("reason"), QStringLiteral("too_few_cidrs")}});
    } else {
        m_ctx.analytics().track({{QStringLiteral("endpoint"), QStringLiteral("/geoip")},
                                 {QStringLiteral("reason"), QStringLiteral("empty_response")}});
        m_ctx.analytics().track({{QStringLiteral("reason"), QStringLiteral("empty_response")}});
    }
    m_failedVersion = version;
    m_inFlight = false;
}

int GeoIPCache::cachedEntryCount() const
{
    const std::optional<QString> folder = geodataDirectoryPath();
    if (!folder) return 0;
    QFile file(*folder + QStringLiteral("/geoip_cache.txt"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // At most 64 MiB, and no buffer larger than the file for the read.
    return int(listEntries(QString::fromUtf8(file.read(std::min<qint64>(file.size(), 64 * 1024 * 1024)))).size());
}

int GeoIPCache::applyBackendData(const QString &text, const QString &backendVersion)
{
    const std::optional<QString> folder = geodataDirectoryPath();
    if (!folder) return 0;
    QDir().mkpath(*folder);

    // Counted before anything is written, so a refused list leaves the cache file and the stored
    // version untouched.
    const int count = int(listEntries(text).size());
    if (count < kMinimumEntries) return 0;

    // The new list goes to a temporary file that is then renamed over the old one, so the
    // extension finds either the old list or the new one, never none.
    const QString tmpPath = *folder + QStringLiteral("/geoip_cache.tmp");
    const QString cachePath = *folder + QStringLiteral("/geoip_cache.txt");
    QFile tmp(tmpPath);
    const QByteArray bytes = text.toUtf8();
    // A short write counts as failure, and flush() brings out errors that buffering would hide
    // until close().
    const bool written =
        tmp.open(QIODevice::WriteOnly | QIODevice::Truncate) && tmp.write(bytes) == bytes.size() && tmp.flush();
    tmp.close();
    if (!written) {
        QFile::remove(tmpPath);
        return 0;
    }
    // rename() replaces an existing target in one step, which QFile::rename() refuses to do.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(cachePath).constData()) != 0) {
        QFile::remove(tmpPath);
        return 0;
    }
    // Recorded only once the file is in place: were it stored earlier, a failed write would leave
    // refreshGeoIPIfNeeded() believing the list is current.
    m_ctx.suite().setString(kBackendVersion, backendVersion);
    return count;
}

void GeoIPCache::applyGeoBypassAllowed(bool allowed)
{
    m_ctx.suite().setBool(kGeoBypassAllowed, allowed);
    m_ctx.schedulePush();
}

// A missing block and a missing field give the same defaults: light datapath and on-demand off,
// hardening on, memory limit 0. All four values are written each time, so a setting the backend
// stops sending returns to its default instead of lingering.
void GeoIPCache::applyRoutingTunables(const std::optional<api::RoutingConfig> &routing)
{
    const bool light = routing ? routing->fullModeLightDatapath.value_or(false) : false;
    const bool onDemand = routing ? routing->onDemandEnabled.value_or(false) : false;
    const bool harden = routing ? routing->relayHardenEnabled.value_or(true) : true;
    const qint64 memLimit = routing ? routing->extensionMemLimitMb.value_or(0) : 0;
    m_ctx.suite().setValues({{QStringLiteral("routing.fullModeLightDatapath"), light},
                             {QStringLiteral("routing.onDemandEnabled"), onDemand},
                             {QStringLiteral("routing.relayHarden"), harden},
                             {QStringLiteral("routing.extMemLimitMb"), qlonglong(memLimit)}});
    m_ctx.schedulePush();
}

} // namespace routing
