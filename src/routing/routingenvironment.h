#pragma once

#include "api/client/mainconfigreceivers.h"
#include "api/models/routingconfig.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class Clock;
class KeyValueStore;
class Scheduler;
} // namespace platform

namespace routing {

class ModesStore;
class SeedResolver;

// What the routing stores read and whom they hand their work to. Empty members take the
// process-wide instances: the group suite, the API client's published routing block and its
// downloads, the group container, the tunnel's extras sync and connection manager, the
// analytics hub, the shared clock and scheduler, the shared mode store and resolver.
struct RoutingEnvironment {
    platform::KeyValueStore *group = nullptr;
    // The routing block of the main configuration in force; none without one.
    std::function<std::optional<api::RoutingConfig>()> routingBlock;
    std::function<QString()> groupContainer;
    api::TunnelExtrasPusher *extras = nullptr;
    api::ActiveTunnelReconnector *tunnel = nullptr;
    // Sends the running extension the GeoIP list of the cache (forced).
    std::function<QCoro::Task<>()> pushGeoIP;
    std::function<QCoro::Task<std::optional<QString>>()> fetchGeoIP;
    std::function<QCoro::Task<std::optional<QMap<QString, QStringList>>>()> fetchServiceLists;
    AnalyticsManager *analytics = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    ModesStore *modes = nullptr;
    SeedResolver *resolver = nullptr;
};

// The environment with every empty member resolved. Cheap to copy; main thread.
class RoutingContext {
public:
    explicit RoutingContext(RoutingEnvironment env = {}) : m_env(std::move(env)) {}

    platform::KeyValueStore &suite() const;
    std::optional<api::RoutingConfig> routingBlock() const;
    // The group container folder; empty when it is not available.
    QString groupContainer() const;
    void schedulePush() const;
    QCoro::Task<> applyRoutingGroup() const;
    QCoro::Task<> reconnectIfActive() const;
    QCoro::Task<> pushGeoIP() const;
    QCoro::Task<std::optional<QString>> fetchGeoIP() const;
    QCoro::Task<std::optional<QMap<QString, QStringList>>> fetchServiceLists() const;
    AnalyticsManager &analytics() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    ModesStore &modes() const;
    SeedResolver &resolver() const;

    const RoutingEnvironment &environment() const { return m_env; }

private:
    RoutingEnvironment m_env;
};

} // namespace routing
