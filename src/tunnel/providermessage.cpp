#include "tunnel/providermessage.h"

#include "tunnel/mainthread.h"
#include "tunnel/vpnviewmodel.h"

#include <QtEndian>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::VPNError;
using platform::netext::VPNStatus;

QByteArray providerMessage(quint8 command, const QByteArray &body)
{
    QByteArray out(1, char(command));
    out.append(body);
    return out;
}

std::optional<TrafficCounters> parseTrafficCounters(const std::optional<QByteArray> &reply)
{
    if (!reply || reply->size() < 16) return std::nullopt;
    return TrafficCounters{qFromLittleEndian<quint64>(reply->constData()),
                           qFromLittleEndian<quint64>(reply->constData() + 8)};
}

namespace {

struct Loaded {
    std::optional<ManagerList> managers;
    std::optional<VPNError> error;
};

} // namespace

QCoro::Task<bool> sendProviderMessage(platform::netext::NetworkExtension &networkExtension, quint8 command,
                                      QByteArray body, QString label)
{
    Q_UNUSED(label);
    platform::netext::NetworkExtension *ne = &networkExtension;
    // Awaiters are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
    CallbackAwaiter<Loaded> load{[ne](std::function<void(Loaded)> done) {
        ne->loadAllFromPreferences([done](std::optional<ManagerList> m, std::optional<VPNError> e) { done({m, e}); });
    }};
    const Loaded loaded = co_await load;
    if (loaded.error || !loaded.managers) co_return false;
    const auto manager = findTunnelManager(*loaded.managers);
    if (!manager) co_return false;
    const auto session = manager->connection();
    if (!session) co_return false;
    const VPNStatus status = session->status();
    if (status != VPNStatus::Connected && status != VPNStatus::Connecting) co_return false;
    const auto error = session->sendProviderMessage(providerMessage(command, body), [](std::optional<QByteArray>) {});
    co_return !error;
}

namespace {

// The ping's three ways out (reply, refused send, time-out) meet here on the main thread; the first
// one resumes the waiting coroutine.
struct PingAwaiter {
    std::shared_ptr<platform::netext::TunnelSession> session;
    platform::Scheduler &scheduler;

    struct State {
        bool resumed = false;
        bool value = false;
        std::coroutine_handle<> handle;
        platform::Scheduler::TimerId timer = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        state->handle = h;
        auto s = state;
        platform::Scheduler *sch = &scheduler;
        auto finish = [s, sch](bool value) {
            if (s->resumed) return;
            s->resumed = true;
            s->value = value;
            if (s->timer) sch->cancel(s->timer);
            s->handle.resume();
        };
        const auto error = session->sendProviderMessage(
            providerMessage(ProviderCommand::HealthPing), [finish](std::optional<QByteArray>) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [finish] { finish(true); }, Qt::QueuedConnection);
            });
        if (error) {
            // Resume on a later turn, never inside await_suspend's caller chain.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [finish] { finish(false); }, Qt::QueuedConnection);
            return;
        }
        s->timer = scheduler.schedule(kHealthPingTimeout, [s, finish] {
            s->timer = 0;
            finish(false);
        });
    }
    bool await_resume() const noexcept { return state->value; }
};

} // namespace

QCoro::Task<bool> checkExtensionHealth(platform::netext::ManagerPtr tunnelManager, platform::Scheduler &scheduler)
{
    if (!tunnelManager) co_return false;
    const auto session = tunnelManager->connection();
    if (!session || session->status() != VPNStatus::Connected) co_return false;
    PingAwaiter ping{session, scheduler};
    const bool answered = co_await ping;
    co_return answered;
}

} // namespace tunnel
