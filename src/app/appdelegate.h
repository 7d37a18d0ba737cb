#pragma once

#include "platform/clock/clock.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace app {

class TunnelPort;
class WindowHost;

// The steps of the launch and the calls that application activity leads to. Each hook that is
// absent is skipped; the running application fills them with the shared services.
struct AppDelegateEnvironment {
    // Launch, in this order.
    std::function<void()> resolveOnboardingEligibility;
    std::function<void()> becomeNotificationDelegate;
    std::function<void()> observeAppLifecycle;
    std::function<void()> startNetworkMonitoring;
    std::function<void(QString source)> appOpened;
    std::function<void()> createVPNManager;
    std::function<void()> startUpdater;
    std::function<void()> startWidgetCenter;
    std::function<QCoro::Task<>()> checkSystemExtensionUpdate;
    std::function<void()> observeSleepWake;
    std::function<void()> performOneTimeVPNCleanup;
    std::function<QCoro::Task<>()> registerIfAuthorized;
    WindowHost *window = nullptr;

    // Activity.
    std::function<void()> engineForeground;
    std::function<void()> engineBackground;
    std::function<QCoro::Task<>()> selfHealIfNeeded;
    // Wake: whether the device identifier can be read from the keychain yet.
    std::function<bool()> deviceIdTrusted;
    // The tunnel owner, once the launch has made it.
    std::function<TunnelPort *()> tunnel;
    platform::Scheduler *scheduler = nullptr;
};

// Runs the launch once and turns the application's activity (activation, minimising, restoring,
// waking) into calls on the health engine, the tunnel owner and the device-identifier store.
// Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using Environment = AppDelegateEnvironment;
    static constexpr int kWakeReads = 6;
    static constexpr platform::Duration kWakePause{5000};

    explicit AppDelegate(Environment env, QObject *parent = nullptr);

    // Returns at once; the window check follows on a later turn of the event loop.
    void applicationDidFinishLaunching();
    // A second launch or a click on the launcher: true when the default reopen should follow (no
    // main window, or one already on screen).
    bool applicationShouldHandleReopen();

    void didBecomeActive();
    void didResignActive();
    void didMiniaturize();
    void didDeminiaturize();
    void didWake();
    QCoro::Task<> warmUpDeviceIDAfterWake();

private:
    void start(std::function<QCoro::Task<>()> task);

    Environment m_env;
    bool m_launched = false;
};

} // namespace app
