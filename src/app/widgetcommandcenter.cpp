/*
 * Keeps the widget's state record current and carries out the commands and links that come back
 * from it. Tunnel and health changes are gathered into publishState(), which writes the record and
 * decides whether the widget's timelines need a reload; ordinary reloads are debounced. Commands
 * noticed by notification, folder watch or at start meet in processPendingCommand(), which drops
 * stale or repeated ones and asks for confirmation when the token does not match. start() must be
 * called for changes to be followed, and m_alive lets late callbacks notice that the object is
 * gone.
 */
#include "app/widgetcommandcenter.h"

#include "app/shellactions.h"
#include "app/windowhost.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"

#include <QCryptographicHash>

#include <cmath>

namespace app {

namespace {
WidgetCommandCenter *s_shared = nullptr;

using platform::netext::VPNStatus;

// Reasserting counts as up: a connect request then does nothing, while a disconnect request still
// acts.
bool isUp(VPNStatus s)
{
    return s == VPNStatus::Connecting || s == VPNStatus::Connected || s == VPNStatus::Reasserting;
}
} // namespace

QString formatBytesCompact(quint64 bytes)
{
    // 999 gives "999 B", while 1000 is already shown as "1.0 KB" (1000 / 1024 = 0.98).
    if (bytes <= 999) return QString::number(bytes) + QStringLiteral(" B");
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // The limit is 999.5 because %.0f would round it to 1000: 1023488 bytes are 999.5 KB and
    // become "1.0 MB". TB is the last unit, so larger values simply grow there.
    while (value >= 999.5 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // From 9.95 on, one decimal would round to "10.0", so the whole number is shown instead.
    const QString number = value < 9.95 ? QString::asprintf("%.1f", value) : QString::asprintf("%.0f", value);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// m_bridge is built from m_env, so m_env must be declared before it in the class. The tunnel is
// used without a null check and has to be set; the clock and scheduler fall back to the shared
// ones.
WidgetCommandCenter::WidgetCommandCenter(Environment env, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_bridge(m_env.containerFolder)
{
    m_startedAt = clock().now();
}

WidgetCommandCenter::~WidgetCommandCenter()
{
    *m_alive = false;
    // The timer callbacks capture a bare `this`, so pending ones must be cancelled here. An id of
    // 0 means that no timer is waiting.
    for (auto id : {m_heartbeatTimer, m_retryTimer, m_publishTimer, m_reloadTimer})
        if (id) scheduler().cancel(id);
    if (m_commandObserver && m_env.darwin) m_env.darwin->removeObserver(m_commandObserver);
    // Another center may have been made the shared one since, and it must stay.
    if (s_shared == this) s_shared = nullptr;
}

WidgetCommandCenter &WidgetCommandCenter::shared()
{
    // setShared() has to come first; the assertion checks this only in builds that keep
    // assertions.
    Q_ASSERT(s_shared);
    return *s_shared;
}

void WidgetCommandCenter::setShared(WidgetCommandCenter *center)
{
    s_shared = center;
}

platform::Clock &WidgetCommandCenter::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}

platform::Scheduler &WidgetCommandCenter::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}

void WidgetCommandCenter::start()
{
    // A second call would connect every signal and start the heartbeat twice.
    if (m_started) return;
    m_started = true;
    m_startedAt = clock().now();

    // Each change is coalesced with the others of the same turn into one publish.
    TunnelPort *t = m_env.tunnel;
    connect(t, &TunnelPort::stateChanged, this, &WidgetCommandCenter::schedulePublish);
    connect(t, &TunnelPort::configuredChanged, this, &WidgetCommandCenter::schedulePublish);
    // The byte count changes constantly while traffic flows, so only a crossing between zero and
    // nonzero triggers a publish. The figures in between are refreshed by the heartbeat and other
    // publishes.
    auto receivedNonZero = std::make_shared<bool>(t->bytesReceived() != 0);
    connect(t, &TunnelPort::bytesReceivedChanged, this, [this, t, receivedNonZero] {
        const bool now = t->bytesReceived() != 0;
        if (now == *receivedNonZero) return;
        *receivedNonZero = now;
        schedulePublish();
    });
    watchHealth();

    if (m_env.darwin) {
        std::weak_ptr<bool> alive = m_alive;
        m_commandObserver = m_env.darwin->addObserver(QLatin1String(WidgetBridge::kCommandNotification), [this, alive] {
            if (alive.lock()) processPendingCommand();
        });
    }
    scheduleHeartbeat();
    publishState(true);
    watchCommandFile();
    // Picks up a command written before the observer and the folder watch were in place.
    processPendingCommand();
}

// The engine's verdict, whether it has a policy at all, and the device-clock check: a change of
// any of them that the widget shows is published with the tunnel's changes of the same turn.
void WidgetCommandCenter::watchHealth()
{
    if (!m_env.watchHealth) return;
    struct Seen {
        WidgetHealthView health;
        bool clockWrong = false;
        bool operator==(const Seen &o) const
        {
            return health.hasPolicy == o.health.hasPolicy && health.isProblem == o.health.isProblem &&
                   health.diagnosisIsNoInternet == o.health.diagnosisIsNoInternet && health.level == o.health.level &&
                   health.caption == o.health.caption && clockWrong == o.clockWrong;
        }
    };
    // A hook that is not set reads as a default health view or a correct clock.
    auto read = [this] {
        return Seen{m_env.health ? m_env.health() : WidgetHealthView{},
                    m_env.deviceClockWrong && m_env.deviceClockWrong()};
    };
    auto last = std::make_shared<Seen>(read());
    m_env.watchHealth(this, [this, read, last] {
        const Seen now = read();
        if (now == *last) return;
        *last = now;
        schedulePublish();
    });
}

// Besides the widget's notice, a command is picked up when its file appears: the container folder
// is watched (the file is replaced, not edited), so an idle application is not woken by a poll.
void WidgetCommandCenter::watchCommandFile()
{
    // Qt drops a directory from the watcher once it is removed. publishState() calls this after
    // each successful write, so the watch is restored when the folder is back.
    if (m_commandWatcher && !m_commandWatcher->directories().isEmpty()) return;
    const auto folder = m_bridge.containerURL();
    if (!folder) return;
    if (!m_commandWatcher) {
        m_commandWatcher = new QFileSystemWatcher(this);
        connect(m_commandWatcher, &QFileSystemWatcher::directoryChanged, this,
                &WidgetCommandCenter::processPendingCommand);
    }
    m_commandWatcher->addPath(*folder);
}

void WidgetCommandCenter::scheduleHeartbeat()
{
    m_heartbeatTimer = scheduler().schedule(kHeartbeat, [this] {
        // Cleared first, so that the destructor does not cancel a timer that has already fired.
        // The heartbeat then arms itself again after publishing.
        m_heartbeatTimer = 0;
        publishState(true);
        scheduleHeartbeat();
    });
}

void WidgetCommandCenter::schedulePublish()
{
    if (m_publishScheduled) return;
    m_publishScheduled = true;
    m_publishTimer = scheduler().schedule(platform::Duration{0}, [this] {
        m_publishTimer = 0;
        // Reset before publishing, so that a change raised during the publish can schedule another
        // one.
        m_publishScheduled = false;
        publishState(true);
    });
}

QString WidgetCommandCenter::statusText(TunnelState s) const
{
    switch (s) {
    case TunnelState::Disconnected:
        return QStringLiteral("Не подключено");
    case TunnelState::Connecting:
        return QStringLiteral("Подключение VPN…");
    case TunnelState::Disconnecting:
        return QStringLiteral("Отключение…");
    case TunnelState::Connected:
        break;
    }
    const WidgetHealthView h = m_env.health ? m_env.health() : WidgetHealthView{};
    if (!h.hasPolicy) return QStringLiteral("Подключено");
    const bool clockWrong = m_env.deviceClockWrong && m_env.deviceClockWrong();
    // The clock message replaces the caption only for a problem not diagnosed as missing internet.
    if (h.isProblem && clockWrong && !h.diagnosisIsNoInternet) return QStringLiteral("Неверные дата и время");
    return h.caption;
}

WidgetVPNState::Health WidgetCommandCenter::widgetHealth(TunnelState s) const
{
    if (s != TunnelState::Connected || !m_env.health) return WidgetVPNState::Health::Ok;
    const WidgetHealthView h = m_env.health();
    return h.hasPolicy ? h.level : WidgetVPNState::Health::Ok;
}

std::optional<QDateTime> WidgetCommandCenter::resolveConnectedSince(TunnelState s)
{
    if (s != TunnelState::Connected) {
        // Forgotten when the tunnel leaves Connected, so the next connection starts counting
        // afresh.
        m_fallbackConnectedSince.reset();
        return std::nullopt;
    }
    if (const auto date = m_env.tunnel->connectDate()) return date;
    // Set once per connection, so the displayed start time does not move with each publish.
    if (!m_fallbackConnectedSince) m_fallbackConnectedSince = clock().now();
    // One retry waits at a time. It publishes again and so comes back here, repeating until the
    // port reports a date or the tunnel is no longer connected.
    if (!m_connectedDateRetryScheduled) {
        m_connectedDateRetryScheduled = true;
        m_retryTimer = scheduler().schedule(kConnectDateRetry, [this] {
            m_retryTimer = 0;
            m_connectedDateRetryScheduled = false;
            publishState(true);
        });
    }
    return m_fallbackConnectedSince;
}

WidgetVPNState WidgetCommandCenter::buildState(bool appRunning)
{
    const TunnelState s = m_env.tunnel->state();
    const bool configured = m_env.tunnel->isConfigured();
    WidgetVPNState st;
    // Cast by position, so TunnelState must keep its states in the same order as Phase.
    st.phase = WidgetVPNState::Phase(int(s));
    st.connectedSince = resolveConnectedSince(s);
    st.statusText = statusText(s);
    st.canChangeServer = configured;
    // A tunnel that is not disconnected can still be toggled without a configuration, so it can be
    // stopped.
    st.canToggle = configured || s != TunnelState::Disconnected;
    st.updatedAt = clock().now();
    st.setHealth(widgetHealth(s));
    st.appRunning = appRunning;
    const bool connected = s == TunnelState::Connected;
    // Set in every state, "0 B" when not connected; publishState() dereferences trafficDown
    // without a check.
    st.trafficDown = formatBytesCompact(connected ? m_env.tunnel->bytesReceived() : 0);
    st.trafficUp = formatBytesCompact(connected ? m_env.tunnel->bytesSent() : 0);
    st.tunnelAddress = m_env.tunnel->tunnelAddress();
    return st;
}

void WidgetCommandCenter::publishState(bool appRunning)
{
    const WidgetVPNState st = buildState(appRunning);
    // Writing the state makes the container when it was missing: watch it from then on.
    if (m_bridge.writeState(st) && m_started) watchCommandFile();

    // The comparison copy leaves out the time and the traffic figures, which would otherwise make
    // nearly every publish look like a change worth a reload.
    WidgetVPNState normal = st;
    normal.updatedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    normal.trafficDown.reset();
    normal.trafficUp.reset();

    static const QString zero = QStringLiteral("0 B");
    const bool wasZero = m_lastTrafficDown && *m_lastTrafficDown == zero;
    // Traffic is missing from the comparison copy, so its move to or from "0 B" is detected
    // separately.
    const bool flip = (*st.trafficDown == zero) != wasZero;
    m_lastTrafficDown = st.trafficDown;

    const bool changed = !m_lastPublished || *m_lastPublished != normal || flip;
    const QDateTime now = clock().now();
    const bool due = !m_lastReloadAt || m_lastReloadAt->secsTo(now) >= kReloadDueSecs;
    // A publish with `appRunning` false reloads even without a change, and does so at once instead
    // of through the debounce.
    if (changed || due || !appRunning) {
        m_lastPublished = normal;
        m_lastReloadAt = now;
        scheduleTimelineReload(!appRunning);
    }
}

void WidgetCommandCenter::reloadNow()
{
    ++m_reloads;
    if (m_env.reloadTimelines) m_env.reloadTimelines();
}

void WidgetCommandCenter::scheduleTimelineReload(bool immediate)
{
    if (m_reloadTimer) {
        scheduler().cancel(m_reloadTimer);
        m_reloadTimer = 0;
    }
    const QDateTime now = clock().now();
    if (immediate) {
        m_reloadPendingSince.reset();
        reloadNow();
        return;
    }
    // Each new request pushes the timer back by kReloadDebounce, but the time of the first waiting
    // request is kept. Once kReloadCeilingMs has passed since then, the reload runs at once, so
    // steady changes cannot postpone it forever.
    const QDateTime start = m_reloadPendingSince.value_or(now);
    if (start.msecsTo(now) < kReloadCeilingMs) {
        if (!m_reloadPendingSince) m_reloadPendingSince = now;
        m_reloadTimer = scheduler().schedule(kReloadDebounce, [this] {
            m_reloadTimer = 0;
            m_reloadPendingSince.reset();
            reloadNow();
        });
    } else {
        m_reloadPendingSince.reset();
        reloadNow();
    }
}

bool WidgetCommandCenter::isWidgetToken(const std::optional<QString> &token) const
{
    if (!token || token->isEmpty()) return false;
    // Creates the secret when none is stored yet; a command read before that cannot match it.
    const auto mine = m_bridge.token();
    if (!mine) return false;
    // Compared through digests so the time taken says nothing about the secret.
    return QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256) ==
           QCryptographicHash::hash(mine->toUtf8(), QCryptographicHash::Sha256);
}

// Runs a trusted action at once and hands any other to the confirm hook. Without that hook an
// untrusted action is dropped.
void WidgetCommandCenter::runGuarded(const QString &action, std::function<void()> run, bool trusted)
{
    if (trusted) {
        run();
        return;
    }
    if (m_env.confirm) {
        // The answer may come after this object is destroyed, and `run` captures a bare `this`.
        std::weak_ptr<bool> alive = m_alive;
        m_env.confirm(action, [alive, run = std::move(run)] {
            if (alive.lock()) run();
        });
    }
}

void WidgetCommandCenter::processPendingCommand()
{
    if (!m_bridge.containerURL()) return;
    const auto command = m_bridge.readCommand();
    if (!command) return;
    // The same command can be noticed through both the notification and the folder watch; the
    // remembered id keeps it from running twice.
    if (m_handledCommandIds.contains(command->id)) {
        m_bridge.deleteCommand();
        return;
    }
    const double age = double(command->issuedAt.msecsTo(clock().now())) / 1000.0;
    // The limit is inclusive: with 3 seconds, a command issued at 10:00:00 is taken at
    // 10:00:03.000 and only deleted at 10:00:03.001. Written dates drop fractions, so a command
    // can seem up to a second older than it is.
    if (age <= WidgetBridge::kCommandValiditySecs) {
        m_handledCommandIds.insert(command->id);
        if (m_handledCommandIds.size() > kMaxHandledIds) m_handledCommandIds.clear();
        // Removed before acting. The removal itself changes the watched folder, and the resulting
        // call then finds no command.
        m_bridge.deleteCommand();
        const bool trusted = isWidgetToken(command->token);
        const WidgetCommand c = *command;
        const QString action = c.kind == WidgetCommand::Kind::Toggle
                                   ? (m_env.tunnel->state() == TunnelState::Connected ? QStringLiteral("disconnect")
                                                                                      : QStringLiteral("connect"))
                                   : QStringLiteral("change-server");
        if (trusted) {
            handleCommand(c);
        } else {
            runGuarded(
                action, [this, c] { handleCommand(c); }, false);
            publishState(true);
        }
    } else {
        m_bridge.deleteCommand();
    }
}

void WidgetCommandCenter::requestServerChange()
{
    app::requestServerChange(m_env.window, clock(),
                             m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared());
}

void WidgetCommandCenter::handleCommand(const WidgetCommand &command)
{
    if (command.kind == WidgetCommand::Kind::ChangeServer) {
        requestServerChange();
        publishState(true);
        return;
    }
    const QDateTime now = clock().now();
    // A toggle too soon after the last accepted one is ignored, but the state is published so the
    // widget shows what really holds.
    if (m_lastToggleAt && m_lastToggleAt->msecsTo(now) < kToggleGuardMs) {
        publishState(true);
        return;
    }
    m_lastToggleAt = now;
    platform::startTask(this, [this]() -> QCoro::Task<> { co_await performToggle(); });
}

QCoro::Task<> WidgetCommandCenter::performToggle()
{
    std::weak_ptr<bool> alive = m_alive;
    co_await toggleTunnel(*m_env.tunnel, m_env.window);
    // The object may be gone after the wait. `alive` lives in the coroutine frame, so it can be
    // tested without touching `this`.
    if (alive.lock()) publishState(true);
}

bool WidgetCommandCenter::handleWidgetURL(const QUrl &url, bool trusted)
{
    // False means the link is not for the widget. Every link with this host returns true, and an
    // unknown path just opens the main window.
    if (url.host() != QLatin1String(WidgetBridge::kLinkHost)) return false;
    const QString path = url.path();
    if (path == QLatin1String("/connect") || path == QLatin1String("/disconnect")) {
        const bool connectRequest = path == QLatin1String("/connect");
        runGuarded(
            path.mid(1),
            [this, connectRequest] {
                platform::startTask(
                    this, [this, connectRequest]() -> QCoro::Task<> { co_await applyConnectRequest(connectRequest); });
            },
            trusted);
        publishState(true);
        return true;
    }
    if (path == QLatin1String("/change-server")) {
        // A link that arrives soon after start, such as one that launched the application, only
        // opens the window.
        if (m_startedAt.msecsTo(clock().now()) >= kChangeServerGateMs)
            runGuarded(
                QStringLiteral("change-server"), [this] { requestServerChange(); }, trusted);
        else if (m_env.window)
            m_env.window->showMainWindow();
        publishState(true);
        return true;
    }
    if (m_env.window) m_env.window->showMainWindow();
    publishState(true);
    return true;
}

QCoro::Task<> WidgetCommandCenter::applyConnectRequest(bool connectRequest)
{
    TunnelPort *t = m_env.tunnel;
    std::weak_ptr<bool> alive = m_alive;
    // Waits for the profile for at most kProfileWaitPauses pauses, then goes on with whatever
    // state there is.
    for (int pause = 0; !t->profileReady() && pause < kProfileWaitPauses; ++pause) {
        co_await platform::sleepFor(kProfileWaitPause, {}, scheduler());
        if (!alive.lock()) co_return;
    }
    // Read after the wait, since the status may have changed. Unlike a toggle, the request names
    // its target, so nothing happens when the tunnel is already there.
    const bool up = isUp(t->vpnStatus());
    if (connectRequest) {
        if (up) co_return;
        if (t->isConfigured())
            co_await t->connect(false);
        else if (m_env.window)
            m_env.window->showMainWindow();
    } else {
        if (!up) co_return;
        co_await t->disconnect();
    }
    if (alive.lock()) publishState(true);
}

} // namespace app
