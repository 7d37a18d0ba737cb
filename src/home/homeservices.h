#pragma once

#include "diagnostics/supportlog.h"
#include "home/homeports.h"
#include "platform/clock/clock.h"
#include "ui/overlay/overlaydialog.h"
#include "ui/overlay/overlaytoast.h"

#include <QMap>
#include <QUrl>

#include <functional>
#include <optional>

class AnalyticsManager;

namespace platform {
class KeyValueStore;
class NotificationHub;
} // namespace platform
namespace ui {
class OverlayCenter;
}

namespace home {

class AlertManager;

// What the home screen works with. Empty members take the process-wide instances.
struct HomeEnvironment {
    HomeApi *api = nullptr;       // required
    HomeTunnel *tunnel = nullptr; // required
    // Notification permission; none: always authorised (the desktop asks none).
    HomePush *push = nullptr;
    platform::KeyValueStore *defaults = nullptr;
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    platform::NotificationHub *hub = nullptr;
    ui::OverlayCenter *overlays = nullptr;
    AlertManager *alerts = nullptr;
    AnalyticsManager *analytics = nullptr;
    // The connection health engine; none: nothing is verified and the home screen ends the tunnel
    // owner's server-change mode itself.
    HomeHealth *smartStatus = nullptr;
    // Whether the switch checks the physical network before the first connect (a tuning flag of
    // the service; the cached flag when empty).
    std::function<bool()> preConnectCheckEnabled;
    // The user asked for less motion (the theme's setting when empty).
    std::function<bool()> reduceMotion;
    // Opens a link from the service (https, and the app's own schemes); the kit's link opener when empty.
    std::function<bool(const QUrl &)> openUrl;
    std::function<void(SupportLog::Event, const QString &)> log;
    // Whether the onboarding ended during this run of the application.
    std::function<bool()> onboardingEndedThisRun;
    // The onboarding's hint for the status line while nothing else is to be said there, given the
    // answer's subscription flag and whether the VPN is off; none: no hint.
    std::function<std::optional<QString>(std::optional<bool> subActive, bool isDisconnected)> homeHint;
    // The last network path the analytics hub saw; none before it has reported.
    std::function<std::optional<bool>()> lastNetworkSatisfied;
    // The placeholder configuration (wg-quick text) of the deployment; empty: the placeholder
    // flow is off and the switch asks the service for a key.
    QString placeholderConfig;
    // Opens the system-extension approval in the system settings.
    std::function<void()> openExtensionSettings;
    // Opens the date and time settings.
    std::function<void()> openDateTimeSettings;
};

// The environment with the process-wide instances in place of the empty members, and the small
// services every part of the home screen uses: analytics, the log, links, dialogs, toasts and
// delayed calls. Main thread.
class HomeServices {
public:
    explicit HomeServices(HomeEnvironment env);

    const HomeEnvironment &env() const { return m_env; }
    HomeApi &api() const { return *m_env.api; }
    HomeTunnel &tunnel() const { return *m_env.tunnel; }
    // The health engine; null without one.
    HomeHealth *engine() const { return m_env.smartStatus; }
    platform::KeyValueStore &defaults() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;
    platform::NotificationHub &hub() const;
    ui::OverlayCenter &overlays() const;
    AlertManager &alerts() const;
    AnalyticsManager &analytics() const;

    bool onboardingEnded() const;
    // An analytics event; `firstRunMark` adds "first_session" after an onboarding in this run.
    void track(QMap<QString, QString> parameters, bool firstRunMark = false) const;
    void log(SupportLog::Event event, const QString &message) const;
    // Opens a link with a scheme; false for none, an empty or an invalid one.
    bool openLink(const std::optional<QString> &link) const;
    void present(ui::OverlayDialog dialog) const;
    void toast(const QString &text, ui::OverlayToastStyle style, std::optional<double> duration = 2.0,
               bool haptic = false) const;
    // Runs `fn` after `delay` on the main thread unless `context` is gone by then.
    void after(const QObject *context, platform::Duration delay, std::function<void()> fn) const;

private:
    HomeEnvironment m_env;
};

} // namespace home
