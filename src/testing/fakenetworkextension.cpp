/*
 * Simulates VPN profiles and tunnel sessions in memory. Changes to profiles and statuses take
 * effect within the call, while completions and signals go through deliver() and run later, on the
 * object's own thread or on a worker thread. Each stored profile carries a generation number that
 * a save must match, which is how a stale manager is detected. Sessions are created on first
 * request and kept per identifier, so repeated requests for a profile share one.
 */
#include "testing/fakenetworkextension.h"

namespace platform::netext {

FakeTunnelSession::FakeTunnelSession(FakeNetworkExtension *owner, QString identifier)
    : m_owner(owner), m_identifier(std::move(identifier))
{
}

void FakeTunnelSession::setStatus(VPNStatus s)
{
    // Setting the same status again sends no signal. The signal carries no status, so a receiver
    // that calls status() reads the latest value: with Connecting and Connected set in a row, both
    // notifications can read Connected.
    if (m_status.exchange(int(s)) == int(s)) return;
    m_owner->deliver([this] {
        emit statusDidChange();
        emit m_owner->statusDidChange(this);
    });
}

std::optional<VPNError> FakeTunnelSession::startTunnel(const QVariantMap &options)
{
    starts.append(options);
    if (startError) return startError;
    const auto s = status();
    // A tunnel that is already up or coming up accepts the start without a status change.
    if (s == VPNStatus::Connecting || s == VPNStatus::Connected || s == VPNStatus::Reasserting) return std::nullopt;
    if (autoConnect) {
        setStatus(VPNStatus::Connecting);
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                // Checked again on the later turn, because a stop or a setStatus() from the test
                // may have come in between and must not be overwritten.
                if (status() == VPNStatus::Connecting) setStatus(VPNStatus::Connected);
            },
            Qt::QueuedConnection);
    }
    return std::nullopt;
}

void FakeTunnelSession::stopTunnel()
{
    ++stops;
    const auto s = status();
    if (!autoDisconnect || s == VPNStatus::Disconnected || s == VPNStatus::Invalid) return;
    setStatus(VPNStatus::Disconnecting);
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            if (status() == VPNStatus::Disconnecting) setStatus(VPNStatus::Disconnected);
        },
        Qt::QueuedConnection);
}

std::optional<VPNError> FakeTunnelSession::sendProviderMessage(const QByteArray &message, ResponseHandler handler)
{
    messages.append(message);
    if (sendError) return sendError;
    // The outer optional says whether there is an answer, the inner one whether it has data.
    // Without a responder, in_place builds an outer value that holds nullopt; a plain nullopt
    // would mean no answer, and the handler would end up in `unanswered`.
    std::optional<std::optional<QByteArray>> reply =
        responder ? responder(message) : std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
    if (!reply) {
        unanswered.append(std::move(handler));
        return std::nullopt;
    }
    m_owner->deliver([handler = std::move(handler), data = *reply] {
        if (handler) handler(data);
    });
    return std::nullopt;
}

FakeNetworkExtension::FakeNetworkExtension(Delivery delivery) : m_delivery(delivery)
{
    if (m_delivery == Delivery::WorkerThread) {
        m_worker = new QObject;
        m_worker->moveToThread(&m_thread);
        m_thread.start();
    }
}

FakeNetworkExtension::~FakeNetworkExtension()
{
    if (m_worker) {
        // The blocking call waits until callbacks queued earlier have run and the worker is
        // deleted on its own thread; only then is the thread stopped. The destructor must not run
        // on that thread, where this wait would deadlock.
        QMetaObject::invokeMethod(
            m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

void FakeNetworkExtension::deliver(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_worker ? m_worker : static_cast<QObject *>(this), std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<FakeTunnelSession> FakeNetworkExtension::session(const QString &identifier)
{
    auto &slot = m_sessions[identifier];
    if (!slot) slot = std::make_shared<FakeTunnelSession>(this, identifier);
    return slot;
}

std::shared_ptr<FakeTunnelSession> FakeNetworkExtension::onlySession()
{
    return m_profiles.isEmpty() ? nullptr : session(m_profiles.first().identifier);
}

QString FakeNetworkExtension::addProfile(StoredProfile profile)
{
    profile.identifier = QStringLiteral("profile-%1").arg(m_nextId++);
    profile.generation = 1;
    m_profiles.append(profile);
    return profile.identifier;
}

void FakeNetworkExtension::loadAllFromPreferences(LoadCompletion completion)
{
    ++loads;
    if (loadError) {
        deliver([completion, e = *loadError] { completion(std::nullopt, e); });
        return;
    }
    // The list is built now, so the completion gets the profiles as they were at the call, even if
    // they change before delivery.
    ManagerList out;
    for (const StoredProfile &p : std::as_const(m_profiles))
        out.append(p.makeManager(m_noSession.contains(p.identifier) ? nullptr : session(p.identifier)));
    deliver([completion, out] { completion(out, std::nullopt); });
}

void FakeNetworkExtension::saveToPreferences(const ManagerPtr &manager, Completion completion)
{
    ++saves;
    if (saveError) {
        deliver([completion, e = *saveError] { completion(e); });
        return;
    }
    StoredProfile p = StoredProfile::of(*manager);
    if (p.identifier.isEmpty()) {
        p.identifier = addProfile(p);
        p.generation = 1;
    } else {
        auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                               [&](const StoredProfile &s) { return s.identifier == p.identifier; });
        // With two managers at generation 1, the first save raises the stored profile to 2, and
        // the second, still at 1, fails as stale. A manager whose profile was removed in the
        // meantime fails the same way.
        if (it == m_profiles.end() || it->generation != manager->generation()) {
            deliver([completion] {
                completion(
                    VPNError::vpn(VPNError::ConfigurationStale, QStringLiteral("the VPN configuration is stale")));
            });
            return;
        }
        p.generation = it->generation + 1;
        *it = p;
    }
    manager->bind(p.identifier, p.generation, m_noSession.contains(p.identifier) ? nullptr : session(p.identifier));
    deliver([this, completion] {
        completion(std::nullopt);
        emit configurationDidChange();
    });
}

void FakeNetworkExtension::removeFromPreferences(const ManagerPtr &manager, Completion completion)
{
    ++removes;
    if (removeError) {
        deliver([completion, e = *removeError] { completion(e); });
        return;
    }
    const QString id = manager->identifier();
    const auto removed = m_profiles.removeIf([&](const StoredProfile &s) { return s.identifier == id; });
    if (!removed) {
        deliver([completion] {
            completion(
                VPNError::vpn(VPNError::ConfigurationUnknown, QStringLiteral("the VPN configuration does not exist")));
        });
        return;
    }
    // session() creates the session if nobody has asked for it yet; it starts as Disconnected, so
    // the change to Invalid is reported even then.
    session(id)->setStatus(VPNStatus::Invalid);
    manager->bind(QString(), 0, nullptr);
    deliver([this, completion] {
        completion(std::nullopt);
        emit configurationDidChange();
    });
}

} // namespace platform::netext
