#pragma once

#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/netext.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

namespace tunnel {

inline constexpr auto kTunnelDisplayName = "Velmora";
// Earlier names of the profile, adopted (and renamed) when no profile has the display name.
const QStringList &legacyTunnelDescriptions();

// The first profile named with the display name, else the first with a legacy name, else none.
platform::netext::ManagerPtr findTunnelManager(const platform::netext::ManagerList &managers);

// Whether the profile holds a non-empty configuration text under "wgQuickConfig".
bool hasWgQuickConfig(const platform::netext::ManagerPtr &manager);

// The errors of a start that the layer did not raise: empty domain, these codes and texts.
namespace startError {
platform::netext::VPNError noManager();         // E0 "tunnelManager is nil"
platform::netext::VPNError invalidConnection(); // E1 "tunnelManager.connection is invalid"
platform::netext::VPNError noTunnels();         // E2 "Туннели не найдены"
platform::netext::VPNError noProvider();        // E3 "Tunnel Provider не найден"
} // namespace startError

// What the view model needs besides the VPN preferences; tests build their own.
struct VPNEnvironment {
    platform::netext::NetworkExtension *networkExtension = nullptr; // default: the shared one
    platform::KeyValueStore *groupDefaults = nullptr;               // default: the group suite
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    // The flat extras snapshot written next to the configuration text.
    std::function<QMap<QString, QString>()> extrasSnapshot;
    // Whether key soft delete is on (a start then needs a configuration text in the profile).
    std::function<bool()> isKeySoftDeleteEnabled;
    // A diagnostic-log line of the "key_delete" category; default: the support log.
    std::function<void(const QString &)> logKeyDelete;

    platform::netext::NetworkExtension &ne() const;
    platform::KeyValueStore &defaults() const;
    platform::Clock &clk() const;
    platform::Scheduler &sched() const;
};

// The handle on the application's tunnel profile, written against three requirements so that a
// second handle (the repair hooks' own) can share the operations.
class VPN {
public:
    using Completion = std::function<void(std::optional<platform::netext::VPNError> error)>;
    using BoolCompletion = std::function<void(bool ok)>;

    virtual ~VPN() = default;

    virtual platform::netext::ManagerPtr tunnelManager() const = 0;
    virtual void setTunnelManager(platform::netext::ManagerPtr manager) = 0;
    virtual std::optional<platform::netext::VPNError> lastInstallError() const = 0;
    virtual void setLastInstallError(std::optional<platform::netext::VPNError> error) = 0;
    virtual void observeTunnelStatus() = 0;

    // Starts the tunnel (after enabling and naming the profile when needed). `done` receives none
    // on success. Completions run on the thread of `context()` (the main thread).
    void turnOnTunnel(quint32 recursion, std::optional<platform::netext::VPNError> previous, Completion done);
    void turnOffTunnel();
    static void stopTunnel(const std::shared_ptr<platform::netext::TunnelSession> &session);
    void setOnDemand(const platform::netext::ManagerPtr &manager, bool enabled, std::function<void()> then);
    void saveConfiguration(const QString &wgQuickConfig, BoolCompletion done);
    void removeConfiguration(BoolCompletion done);
    void sendPrepareMessage();
    platform::netext::ProviderConfiguration makeProviderConfiguration(const QString &normalizedConfig) const;

    // When the application last stopped the tunnel itself (process-wide).
    static std::optional<QDateTime> lastAppStopAt();
    static void setLastAppStopAt(std::optional<QDateTime> at);
    // How many times the application has stopped the tunnel itself (process-wide): a change tells
    // a stop asked for since some moment even when the clock did not move.
    static quint64 appStopCount();
    // Counts a stop of the tunnel the application asks for without turnOffTunnel().
    static void countAppStop();

protected:
    explicit VPN(VPNEnvironment env) : m_env(std::move(env)) {}
    virtual QObject *context() = 0;
    const VPNEnvironment &env() const { return m_env; }

private:
    void startProper(Completion done);
    // Saves `manager`; a failed save is kept as the last install error, a good one reloads. With
    // `onStale`, a stale-profile error goes there instead.
    void saveThenReload(const platform::netext::ManagerPtr &manager, BoolCompletion done,
                        std::function<void(const platform::netext::VPNError &)> onStale = {});
    // Writes `protocol` into the found profile and saves it; `mayRetry`: a stale copy is loaded
    // again and updated once more.
    void updateProfile(const platform::netext::ManagerPtr &profile,
                       const platform::netext::TunnelProviderProtocol &protocol, bool mayRetry, BoolCompletion done);
    void reloadAfterSave(BoolCompletion done);
    void saveNew(platform::netext::TunnelProviderProtocol protocol, BoolCompletion done);

    VPNEnvironment m_env;
};

// The application's only handle on its tunnel profile: finds it, saves and removes it, starts and
// stops the tunnel, keeps on-demand in line with the shared defaults, publishes the raw status and
// polls the extension's byte counters once a second while connected. Main thread.
class VPNViewModel : public QObject, public VPN {
    Q_OBJECT
    Q_PROPERTY(platform::netext::VPNStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(quint64 bytesSent READ bytesSent NOTIFY bytesSentChanged)
    Q_PROPERTY(quint64 bytesReceived READ bytesReceived NOTIFY bytesReceivedChanged)
public:
    explicit VPNViewModel(VPNEnvironment env = {}, QObject *parent = nullptr);
    ~VPNViewModel() override;

    platform::netext::VPNStatus status() const { return m_status; }
    quint64 bytesSent() const { return m_bytesSent; }
    quint64 bytesReceived() const { return m_bytesReceived; }
    bool isTrafficTimerRunning() const { return m_trafficTimer != 0; }

    platform::netext::ManagerPtr tunnelManager() const override { return m_tunnelManager; }
    void setTunnelManager(platform::netext::ManagerPtr manager) override { m_tunnelManager = std::move(manager); }
    std::optional<platform::netext::VPNError> lastInstallError() const override { return m_lastInstallError; }
    void setLastInstallError(std::optional<platform::netext::VPNError> error) override
    {
        m_lastInstallError = std::move(error);
    }

    void loadManagers();
    void observeTunnelStatus() override;
    void startTrafficTimer();
    void stopTrafficTimer();
    void updateTrafficStats();

signals:
    void statusChanged();
    void bytesSentChanged();
    void bytesReceivedChanged();

protected:
    QObject *context() override { return this; }

private:
    void setStatus(platform::netext::VPNStatus status);
    void applyStatus(platform::netext::VPNStatus status);
    void setCounters(quint64 received, quint64 sent);
    void scheduleTrafficTick();

    std::optional<platform::netext::VPNError> m_lastInstallError;
    platform::netext::VPNStatus m_status = platform::netext::VPNStatus::Invalid;
    quint64 m_bytesSent = 0;
    quint64 m_bytesReceived = 0;
    platform::netext::ManagerPtr m_tunnelManager;
    QMetaObject::Connection m_statusObserver;
    platform::Scheduler::TimerId m_trafficTimer = 0;
};

} // namespace tunnel
