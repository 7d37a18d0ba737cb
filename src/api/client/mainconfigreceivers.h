#pragma once

// The hand-overs of the main configuration. The API client sits below the tunnel, the health
// engine and the routing catalog, so it owns these small interfaces and those subsystems
// implement them and install themselves at start-up (MainConfigReceivers::shared()). A receiver
// that is not installed is skipped: the API client then still caches and publishes the answer.
//
// Header only on purpose: nothing here may pull an implementation into velmora_api_client.

#include <QCoroTask>
#include <QStringList>

#include <optional>

namespace api {

struct MainConfig;
struct NetProfileConfig;
struct RoutingConfig;

// Network-profile storage of the tunnel side: `storeBackendNetProfile(_:)`.
class BackendNetProfileStore {
public:
    virtual ~BackendNetProfileStore() = default;
    // Stores the server's profile (absent when the answer has none). True when the stored
    // backend device or peer lines changed.
    virtual bool storeBackendNetProfile(const std::optional<NetProfileConfig> &profile) = 0;
};

// The routing service catalog: `ServiceCatalogStore.applyDefaultOnServices(_:)`.
class DefaultOnServicesReceiver {
public:
    virtual ~DefaultOnServicesReceiver() = default;
    virtual void applyDefaultOnServices(const std::optional<RoutingConfig> &routing) = 0;
};

// The connection health engine: `SmartStatusEngine.applyMainConfig(_:live:)` and
// `SmartStatusEngine.finishSubVerify(configLoaded:)`.
class MainConfigHealthReceiver {
public:
    virtual ~MainConfigHealthReceiver() = default;
    virtual void applyMainConfig(const MainConfig &main, bool live) = 0;
    virtual void finishSubVerify(bool configLoaded) = 0;
};

// The tunnel extras sync: the debounced and the immediate rewrite of the extras snapshot, and
// the live routing-apply message for a set of groups named by their raw values ("iosFixes",
// "routing", "runtime").
class TunnelExtrasPusher {
public:
    virtual ~TunnelExtrasPusher() = default;
    virtual void schedulePush() = 0;
    virtual QCoro::Task<bool> pushNow() = 0;
    virtual QCoro::Task<bool> applyRoutingConfig(QStringList groups) = 0;
};

// The connection manager: restarts the tunnel when it is connected or connecting.
class ActiveTunnelReconnector {
public:
    virtual ~ActiveTunnelReconnector() = default;
    virtual QCoro::Task<> reconnectIfActive() = 0;
};

// Where the receivers are installed. Pointers are not owned; the installer keeps them alive
// for the life of the process (or, in tests, of the NetworkService under test).
struct MainConfigReceivers {
    BackendNetProfileStore *netProfile = nullptr;
    DefaultOnServicesReceiver *serviceCatalog = nullptr;
    MainConfigHealthReceiver *health = nullptr;
    TunnelExtrasPusher *tunnelExtras = nullptr;
    ActiveTunnelReconnector *tunnel = nullptr;

    static MainConfigReceivers &shared()
    {
        static MainConfigReceivers receivers;
        return receivers;
    }
};

} // namespace api
