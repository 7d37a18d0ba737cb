#pragma once

#include "platform/netext/netext.h"
#include "platform/netext/profilestore.h"

#include <QHash>
#include <QThread>

#include <atomic>

namespace platform::netext {

class FakeNetworkExtension;

// A session whose extension is scripted by the test. Status changes, replies and completions are
// delivered the way the owning FakeNetworkExtension says.
class FakeTunnelSession final : public TunnelSession {
    Q_OBJECT
public:
    // What the extension answers: none = never answers; an inner none = answers without data.
    using Responder = std::function<std::optional<std::optional<QByteArray>>(const QByteArray &message)>;

    FakeTunnelSession(FakeNetworkExtension *owner, QString identifier);

    VPNStatus status() const override { return VPNStatus(m_status.load()); }
    std::optional<VPNError> startTunnel(const QVariantMap &options = {}) override;
    void stopTunnel() override;
    std::optional<VPNError> sendProviderMessage(const QByteArray &message, ResponseHandler handler) override;

    // Test side (main thread). The value is visible at once; the notification follows on delivery.
    void setStatus(VPNStatus status);

    std::optional<VPNError> startError; // returned by startTunnel()
    std::optional<VPNError> sendError;  // returned by sendProviderMessage()
    bool autoConnect = true;            // a start goes connecting, then connected
    bool autoDisconnect = true;         // a stop goes disconnecting, then disconnected
    Responder responder;                // default: every message answered without data

    QList<QVariantMap> starts;
    int stops = 0;
    QList<QByteArray> messages;
    QList<ResponseHandler> unanswered; // handlers of messages the responder left unanswered

private:
    FakeNetworkExtension *m_owner;
    QString m_identifier;
    std::atomic<int> m_status{int(VPNStatus::Disconnected)};
};

class FakeNetworkExtension final : public NetworkExtension {
    Q_OBJECT
public:
    enum class Delivery {
        Queued,       // on a later turn of the main loop
        WorkerThread, // on a thread of its own, like the system's
    };

    explicit FakeNetworkExtension(Delivery delivery = Delivery::Queued);
    ~FakeNetworkExtension() override;

    void loadAllFromPreferences(LoadCompletion completion) override;
    void saveToPreferences(const ManagerPtr &manager, Completion completion) override;
    void removeFromPreferences(const ManagerPtr &manager, Completion completion) override;

    // Seeds a stored profile and returns its identifier.
    QString addProfile(StoredProfile profile);
    QList<StoredProfile> profiles() const { return m_profiles; }
    std::shared_ptr<FakeTunnelSession> session(const QString &identifier);
    // The session of the first stored profile, for tests with one profile.
    std::shared_ptr<FakeTunnelSession> onlySession();
    void clearSessionOf(const QString &identifier) { m_noSession.insert(identifier); }

    std::optional<VPNError> loadError;
    std::optional<VPNError> saveError;
    std::optional<VPNError> removeError;
    int loads = 0;
    int saves = 0;
    int removes = 0;

    void deliver(std::function<void()> fn);

private:
    Delivery m_delivery;
    QThread m_thread;
    QObject *m_worker = nullptr;
    QList<StoredProfile> m_profiles;
    QHash<QString, std::shared_ptr<FakeTunnelSession>> m_sessions;
    QSet<QString> m_noSession;
    quint64 m_nextId = 1;
};

} // namespace platform::netext
