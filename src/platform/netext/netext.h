#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The stand-in for the system's VPN preferences and tunnel sessions: tunnel profiles kept in a
// private store, one session per profile that runs the tunnel extension stand-in, provider messages
// to the running extension, and the status and configuration notifications.
//
// Threads: completions of load, save and remove, the reply handlers of provider messages and both
// notifications arrive on a thread of the layer's choosing (not the main thread in the Linux
// implementation). Receivers move to the main thread themselves (a QObject receiver connected with
// the default connection type gets the signals queued on its own thread).
namespace platform::netext {

Q_NAMESPACE

inline constexpr auto kProviderBundleIdentifier = "com.velmora.macos.tunnel";

enum class VPNStatus : int {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};
Q_ENUM_NS(VPNStatus)

// An error of the layer: domain, code and a description. Errors of the VPN preferences and sessions
// use kVPNErrorDomain and the codes below.
struct VPNError {
    static constexpr auto kVPNErrorDomain = "NEVPNErrorDomain";
    enum Code : int {
        ConfigurationInvalid = 1,
        ConfigurationDisabled = 2,
        ConnectionFailed = 3,
        ConfigurationStale = 4,
        ConfigurationReadWriteFailed = 5,
        ConfigurationUnknown = 6,
    };

    QString domain;
    int code = 0;
    QString description;

    static VPNError vpn(Code code, const QString &description);
    bool isVPNError(int c) const { return domain == QLatin1String(kVPNErrorDomain) && code == c; }
    bool operator==(const VPNError &) const = default;
};

struct OnDemandRule {
    enum class Action { Connect };
    Action action = Action::Connect;
    QString interfaceTypeMatch = QStringLiteral("any");
    bool operator==(const OnDemandRule &) const = default;
};

// Values of the provider configuration are texts (QString) and Booleans (bool); the store keeps
// nothing else.
using ProviderConfiguration = QVariantMap;

struct TunnelProviderProtocol {
    QString providerBundleIdentifier;
    std::optional<QString> serverAddress;
    ProviderConfiguration providerConfiguration;
    bool operator==(const TunnelProviderProtocol &) const = default;
};

class TunnelSession;

// One tunnel profile as loaded from (or to be saved to) the preferences. Fields are changed freely
// and take effect with saveToPreferences(); use the fields on one thread at a time. The identity
// (identifier, generation, session) is set by the layer on its own thread when a save completes,
// so it is guarded and may be read from any thread.
class TunnelProviderManager {
public:
    std::optional<QString> localizedDescription;
    bool isEnabled = false;
    bool isOnDemandEnabled = false;
    QList<OnDemandRule> onDemandRules;
    std::optional<TunnelProviderProtocol> protocolConfiguration;

    TunnelProviderManager() = default;
    TunnelProviderManager(const TunnelProviderManager &) = delete;
    TunnelProviderManager &operator=(const TunnelProviderManager &) = delete;

    // The session of this profile; none for a profile that has never been saved.
    std::shared_ptr<TunnelSession> connection() const
    {
        std::lock_guard lock(m_identityLock);
        return m_connection;
    }

    // For layer implementations: the store's identity of the profile and the version it was
    // loaded at (a save of an outdated copy fails as stale).
    QString identifier() const
    {
        std::lock_guard lock(m_identityLock);
        return m_identifier;
    }
    quint64 generation() const
    {
        std::lock_guard lock(m_identityLock);
        return m_generation;
    }
    void bind(const QString &identifier, quint64 generation, std::shared_ptr<TunnelSession> session)
    {
        std::lock_guard lock(m_identityLock);
        m_identifier = identifier;
        m_generation = generation;
        m_connection = std::move(session);
    }

private:
    mutable std::mutex m_identityLock;
    QString m_identifier;
    quint64 m_generation = 0;
    std::shared_ptr<TunnelSession> m_connection;
};

using ManagerPtr = std::shared_ptr<TunnelProviderManager>;
using ManagerList = QList<ManagerPtr>;

// The session of one profile. Every member is thread-safe. A session object stays the same for a
// profile for the life of the layer, so it can be compared and observed.
class TunnelSession : public QObject {
    Q_OBJECT
public:
    // The reply of the extension; none when it answered without data. A handler is called at most
    // once, and not at all when the extension never answers or goes away first.
    using ResponseHandler = std::function<void(std::optional<QByteArray> reply)>;

    virtual VPNStatus status() const = 0;
    // Starts the tunnel with the given options (text values). Errors are returned at once; the
    // outcome of a start that was accepted arrives only as status.
    virtual std::optional<VPNError> startTunnel(const QVariantMap &options = {}) = 0;
    virtual void stopTunnel() = 0;
    // Hands `message` to the running extension. Returns an error when the message cannot be sent
    // (no extension running).
    virtual std::optional<VPNError> sendProviderMessage(const QByteArray &message, ResponseHandler handler) = 0;

signals:
    // The status changed; read status() for the new value.
    void statusDidChange();
};

// The VPN preferences and the sessions of their profiles.
class NetworkExtension : public QObject {
    Q_OBJECT
public:
    using LoadCompletion = std::function<void(std::optional<ManagerList> managers, std::optional<VPNError> error)>;
    using Completion = std::function<void(std::optional<VPNError> error)>;

    // The application's profiles, each a fresh copy.
    virtual void loadAllFromPreferences(LoadCompletion completion) = 0;
    // Creates the profile when it was never saved, otherwise replaces it. On success the manager
    // is bound to the stored profile and its session.
    virtual void saveToPreferences(const ManagerPtr &manager, Completion completion) = 0;
    // Stops its tunnel and deletes the profile.
    virtual void removeFromPreferences(const ManagerPtr &manager, Completion completion) = 0;

    // The process-wide instance: the Linux one unless a test installed another.
    static NetworkExtension &shared();
    static void setShared(NetworkExtension *instance);

signals:
    // The status of `session` changed (for every session of the layer).
    void statusDidChange(platform::netext::TunnelSession *session);
    // A profile was saved or removed, by this process or another one.
    void configurationDidChange();
};

} // namespace platform::netext
