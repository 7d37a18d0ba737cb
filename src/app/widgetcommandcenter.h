#pragma once

#include "app/tunnelport.h"
#include "app/widgetbridge.h"
#include "platform/clock/clock.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform {
class DarwinNotifyCenter;
class NotificationHub;
} // namespace platform

namespace app {

class WindowHost;

// What the widget shows of the connection health engine while the tunnel is connected.
struct WidgetHealthView {
    bool hasPolicy = false;
    bool isProblem = false;
    bool diagnosisIsNoInternet = false;
    WidgetVPNState::Health level = WidgetVPNState::Health::Ok;
    // The engine's own one-line caption for its current health.
    QString caption = QStringLiteral("Подключено");
};

struct WidgetCenterEnvironment {
    TunnelPort *tunnel = nullptr;
    WindowHost *window = nullptr;
    QString containerFolder; // empty: the application group container
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::DarwinNotifyCenter *darwin = nullptr;
    platform::NotificationHub *notifications = nullptr;
    // Absent: no engine, no policy.
    std::function<WidgetHealthView()> health;
    std::function<bool()> deviceClockWrong;
    // Calls `changed` (within `context`'s life) on every change of what `health` and
    // `deviceClockWrong` read. Absent: only the tunnel's changes and the heartbeat publish.
    std::function<void(QObject *context, std::function<void()> changed)> watchHealth;
    // Asks the widget to read the state file again.
    std::function<void()> reloadTimelines;
    // A tunnel change asked for without the widget's token: true when the user agreed. Absent:
    // refused.
    std::function<void(QString action, std::function<void()> onConfirmed)> confirm;
};

// The application's half of the widget bridge: publishes the tunnel's state to the state file,
// runs the widget's commands and its deep links. Main thread.
class WidgetCommandCenter : public QObject {
    Q_OBJECT
public:
    using Environment = WidgetCenterEnvironment;

    static constexpr platform::Duration kHeartbeat{60'000};
    static constexpr platform::Duration kConnectDateRetry{2000};
    static constexpr platform::Duration kReloadDebounce{500};
    static constexpr qint64 kReloadCeilingMs = 2000;
    static constexpr qint64 kReloadDueSecs = 300;
    static constexpr qint64 kToggleGuardMs = 1500;
    static constexpr qint64 kChangeServerGateMs = 10'000;
    static constexpr int kMaxHandledIds = 32;
    static constexpr int kProfileWaitPauses = 40;
    static constexpr platform::Duration kProfileWaitPause{250};

    explicit WidgetCommandCenter(Environment env, QObject *parent = nullptr);
    ~WidgetCommandCenter() override;

    static WidgetCommandCenter &shared();
    static void setShared(WidgetCommandCenter *center);

    void start();
    bool isStarted() const { return m_started; }
    void schedulePublish();
    void publishState(bool appRunning);

    // Commands.
    void processPendingCommand();
    void handleCommand(const WidgetCommand &command);
    QCoro::Task<> performToggle();

    // Deep links; false when the URL is not a widget link. `trusted`: the link carries the
    // widget's token, so a tunnel change needs no confirmation.
    bool handleWidgetURL(const QUrl &url, bool trusted = false);
    QCoro::Task<> applyConnectRequest(bool connect);

    // Whether `token` is this installation's widget token.
    bool isWidgetToken(const std::optional<QString> &token) const;

    const WidgetBridge &bridge() const { return m_bridge; }
    int reloadCount() const { return m_reloads; }

private:
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    WidgetVPNState buildState(bool appRunning);
    QString statusText(TunnelState s) const;
    WidgetVPNState::Health widgetHealth(TunnelState s) const;
    std::optional<QDateTime> resolveConnectedSince(TunnelState s);
    void scheduleTimelineReload(bool immediate);
    void reloadNow();
    void requestServerChange();
    void watchCommandFile();
    void scheduleHeartbeat();
    void runGuarded(const QString &action, std::function<void()> run, bool trusted);
    void watchHealth();

    Environment m_env;
    WidgetBridge m_bridge;
    bool m_started = false;
    bool m_publishScheduled = false;
    QDateTime m_startedAt;
    std::optional<WidgetVPNState> m_lastPublished;
    std::optional<QDateTime> m_lastReloadAt;
    std::optional<QString> m_lastTrafficDown;
    bool m_connectedDateRetryScheduled = false;
    std::optional<QDateTime> m_fallbackConnectedSince;
    QSet<QString> m_handledCommandIds;
    platform::Scheduler::TimerId m_reloadTimer = 0;
    std::optional<QDateTime> m_reloadPendingSince;
    std::optional<QDateTime> m_lastToggleAt;
    QFileSystemWatcher *m_commandWatcher = nullptr;
    platform::Scheduler::TimerId m_heartbeatTimer = 0;
    platform::Scheduler::TimerId m_retryTimer = 0;
    platform::Scheduler::TimerId m_publishTimer = 0;
    quint64 m_commandObserver = 0;
    int m_reloads = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The compact byte count the widget shows ("0 B", "999 B", "1.0 KB", "12 MB").
QString formatBytesCompact(quint64 bytes);

} // namespace app
