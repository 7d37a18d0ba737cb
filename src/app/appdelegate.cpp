/*
 * Turns application events into calls on the hooks held in the environment. Launch runs the
 * start-up hooks once in a fixed order, window and focus events switch the engine between
 * foreground and background, and waking refreshes the tunnel's configured state.
 */
#include "app/appdelegate.h"

#include "app/tunnelport.h"
#include "app/windowhost.h"
#include "platform/tasks/cancellation.h"

#include <QTimer>

namespace app {

namespace {
// Hooks may be left unset. Calling an empty std::function throws, so this skips it.
template <typename... Args, typename F> void call(const F &fn, Args &&...args)
{
    if (fn) fn(std::forward<Args>(args)...);
}
} // namespace

AppDelegate::AppDelegate(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

void AppDelegate::start(std::function<QCoro::Task<>()> task)
{
    if (task) platform::startTask(this, std::move(task));
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched) return;
    // Set before the hooks run, so a repeated launch event during them does nothing.
    m_launched = true;
    // Eligibility first: the cleanup below leaves a key that counts as a sign of earlier use.
    call(m_env.resolveOnboardingEligibility);
    call(m_env.becomeNotificationDelegate);
    call(m_env.observeAppLifecycle);
    call(m_env.startNetworkMonitoring);
    call(m_env.appOpened, QStringLiteral("launcher"));
    call(m_env.createVPNManager);
    call(m_env.startUpdater);
    call(m_env.startWidgetCenter);
    start(m_env.checkSystemExtensionUpdate);
    call(m_env.observeSleepWake);
    call(m_env.performOneTimeVPNCleanup);
    start(m_env.registerIfAuthorized);
    WindowHost *window = m_env.window;
    // The zero delay waits for the event loop, after the synchronous hooks above. The state is
    // checked then, so a window that exists by that time is left alone.
    QTimer::singleShot(0, this, [window] {
        if (window && window->mainWindow() == ui::MainWindowState::None) window->showMainWindow();
    });
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (!m_env.window) return true;
    switch (m_env.window->mainWindow()) {
    case ui::MainWindowState::None:
        return true;
    case ui::MainWindowState::Hidden:
    case ui::MainWindowState::Miniaturised:
        m_env.window->showMainWindow();
        // False tells the platform that the reopen has been dealt with; true leaves it to the
        // default handling.
        return false;
    case ui::MainWindowState::Visible:
        return true;
    }
    return true;
}

void AppDelegate::didBecomeActive()
{
    call(m_env.engineForeground);
    start(m_env.selfHealIfNeeded);
}

void AppDelegate::didResignActive()
{
    call(m_env.engineBackground);
}
void AppDelegate::didMiniaturize()
{
    // Shares its hook with losing focus, so the engine can be told twice in a row.
    call(m_env.engineBackground);
}
void AppDelegate::didDeminiaturize()
{
    call(m_env.engineForeground);
}

void AppDelegate::didWake()
{
    platform::startTask(this, [this]() -> QCoro::Task<> { co_await warmUpDeviceIDAfterWake(); });
}

QCoro::Task<> AppDelegate::warmUpDeviceIDAfterWake()
{
    auto &scheduler = m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
    // Trust on the second read costs one pause. If trust does not come, the loop ends after
    // kWakeReads pauses and the check below goes ahead anyway.
    for (int attempt = 1; attempt <= kWakeReads; ++attempt) {
        if (m_env.deviceIdTrusted && m_env.deviceIdTrusted()) break;
        co_await platform::sleepFor(kWakePause, {}, scheduler);
    }
    // Fetched after the pauses, so the pointer is current rather than one from before the wait.
    TunnelPort *tunnel = m_env.tunnel ? m_env.tunnel() : nullptr;
    if (!tunnel) co_return;
    tunnel->setConfigured(co_await tunnel->checkConfigurationExists());
}

} // namespace app
