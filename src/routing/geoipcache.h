#pragma once

#include "routing/routingenvironment.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace routing {

// Keeps the GeoIP list that Smart mode routes around the tunnel with: a new version announced by
// the main configuration is downloaded once, checked for a plausible size, written over the cache
// file in the group container and delivered to the running extension. Also copies the backend's
// bypass permission and the tunnel tunables into the group suite. Main thread.
class GeoIPCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumEntries = 1000;
    static inline const QString kBackendVersion = QStringLiteral("geodata.geoip_cache.backendVersion");
    static inline const QString kGeoBypassAllowed = QStringLiteral("geoBypassAllowedByBackend");

    explicit GeoIPCache(RoutingEnvironment environment = {}, QObject *parent = nullptr);
    static GeoIPCache &shared();

    // Downloads and caches the list when the version is new and has not failed in this run.
    QCoro::Task<> refreshGeoIPIfNeeded(std::optional<QString> backendVersion);
    // Replaces the cache file with `text` when it holds enough entries; the count written, else 0.
    int applyBackendData(const QString &text, const QString &backendVersion);
    void applyGeoBypassAllowed(bool allowed);
    void applyRoutingTunables(const std::optional<api::RoutingConfig> &routing);

    // The "geodata" folder of the group container; none without a container.
    std::optional<QString> geodataDirectoryPath() const;
    std::optional<QString> storedGeoIPBackendVersion() const;

    bool downloadInFlight() const { return m_inFlight; }
    // Entries of the cached list; 0 when there is none.
    int cachedEntryCount() const;
    std::optional<QString> failedVersion() const { return m_failedVersion; }

private:
    RoutingContext m_ctx;
    bool m_inFlight = false;
    std::optional<QString> m_failedVersion;
};

} // namespace routing
