/*
 * Builds the visible shell (tab router, onboarding, main window, memory trimming, overlays) and
 * the handling of outside links. The router and the onboarding flow come first because the
 * window's QML receives pointers to them; the trimming and the overlays then attach to the
 * finished window. Links are set up in two stages, first without a tunnel and later with one.
 * Requests from other programs end in a dialog shown through the shared overlay center, so
 * installShell has to run before one can be confirmed.
 */
#include "app/wiring/appparts.h"

#include "app/memorytrim.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/urlactions.h"
#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "health/smartstatusengine.h"
#include "home/homesignals.h"
#include "onboarding/onboardingflow.h"
#include "platform/notify/notificationhub.h"
#include "subscription/storelauncher.h"
#include "tunnel/vpnroutingmode.h"
#include "ui/kit/theme.h"
#include "ui/overlay/overlaycenter.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QSet>
#include <QUrl>

namespace app {

void installShell(AppParts &parts)
{
    // The main window and its tab routing.
    TabRouter::Environment routerEnv;
    // The health engine is made later; the router tells it whether the home tab is on screen.
    routerEnv.setHomeVisible = [&parts](bool visible) {
        // Reads the pointer through AppParts on each call, so the router starts reaching the
        // engine as soon as it exists; until then the report is dropped.
        if (parts.healthEngine) parts.healthEngine->setHomeVisible(visible);
    };
    routerEnv.showModeTab = [] { return tunnel::shouldShowModeTab(); };
    routerEnv.launchStore = [](QString source, std::function<void()> openNative) {
        subscription::StoreLauncher::shared().launch(source, std::move(openNative));
    };
    routerEnv.trackTabSelected = [](QString word) {
        AnalyticsManager::shared().track({{QStringLiteral("tab"), word}});
    };
    parts.router = std::make_unique<TabRouter>(routerEnv);
    // The router is the receiver, so Qt drops this connection when the router is destroyed.
    QObject::connect(&api::NetworkService::shared(), &api::NetworkService::currentResponseChanged, parts.router.get(),
                     &TabRouter::refreshVisibleTabs);
    // The first-run onboarding: while it is in progress the window shows its layer and builds no
    // tab content.
    parts.onboardingFlow = std::make_unique<onboarding::OnboardingFlow>(
        onboarding::OnboardingFlow::Environment{nullptr, [] { return ui::Theme::shared().reduceMotion(); }});
    // The QML properties carry plain pointers, so the router and the onboarding flow must exist by
    // now and must outlive the window's use of them.
    parts.window = std::make_unique<QuickWindowHost>(
        *parts.engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Shell/Main.qml")),
        QVariantMap{{QStringLiteral("router"), QVariant::fromValue(parts.router.get())},
                    {QStringLiteral("updateGate"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Updates/UpdateGate.qml"))},
                    {QStringLiteral("onboarding"), QVariant::fromValue(parts.onboardingFlow.get())}});
    platform::NotificationHub &hub = parts.hub;
    QObject::connect(parts.window.get(), &QuickWindowHost::closedByUser, [&hub] { hub.post(home::switchToHome); });
    // Queued, so quitting starts from the event loop after the window's signal handler has
    // returned, not in the middle of it.
    QObject::connect(parts.window.get(), &QuickWindowHost::quitRequested, &parts.app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    QuickWindowHost *window = parts.window.get();
    // Its QML loads on the engine's loader thread while the other subsystems are wired.
    window->prepare();
    // What building the window and each tab's screen freed goes back to the system once it has
    // settled.
    parts.memoryTrim = std::make_unique<MemoryTrim>();
    MemoryTrim *trim = parts.memoryTrim.get();
    QObject::connect(window, &QuickWindowHost::shown, trim, &MemoryTrim::screenBuilt);
    TabRouter *router = parts.router.get();
    // The set of tabs already built lives inside the connected lambda, hence mutable. It starts
    // with the current tab, whose screen comes with the window. Starting on A, a move to B inserts
    // B and reports a built screen; going back to A, or to B again, returns early.
    QObject::connect(router, &TabRouter::activeTabChanged, trim,
                     [router, trim, made = QSet<TabRouter::Tab>{router->activeTab()}]() mutable {
                         // A tab's screen is made the first time it is chosen.
                         if (made.contains(router->activeTab())) return;
                         made.insert(router->activeTab());
                         trim->screenBuilt();
                     });
    // The callbacks hold the raw window pointer, so the window has to outlive any overlay call
    // that uses them.
    parts.overlays = std::make_unique<ui::OverlayCenter>(ui::OverlayEnvironment{
        nullptr, [window] { return window->mainWindow(); }, [window] { window->showMainWindow(); }, {}, {}});
    ui::OverlayCenter::setShared(parts.overlays.get());
}

// First stage: the tunnel and widget entries stay null, while the hub and the confirmation are
// already in place. makeLinks fills in the rest.
void installLinks(AppParts &parts)
{
    parts.urls = std::make_unique<UrlActions>(
        UrlActions::Environment{nullptr, nullptr, nullptr, &parts.hub, confirmOutsideRequest});
}

// Second stage: assigns into the existing object, so its address stays the same for whoever holds
// it. installLinks must have run, and the widget center must already be made, since its pointer is
// read here once.
void makeLinks(AppParts &parts, TunnelPort &port)
{
    *parts.urls = UrlActions({&port, parts.widgets.get(), nullptr, &parts.hub, confirmOutsideRequest});
}

// Puts an outside request before the user; onConfirmed travels with the allow button alone, so
// cancelling runs nothing.
void confirmOutsideRequest(const QString &action, std::function<void()> onConfirmed)
{
    // Whatever is neither "connect" nor "disconnect" gets the text about changing the server, so a
    // new kind of action needs its own branch here.
    QString message;
    if (action == QLatin1String("connect"))
        message = QStringLiteral("Другая программа просит подключить VPN.");
    else if (action == QLatin1String("disconnect"))
        message = QStringLiteral("Другая программа просит отключить VPN.");
    else
        message = QStringLiteral("Другая программа просит сменить сервер.");
    ui::OverlayDialog dialog;
    // The id differs by action: "connect" gives "outside_request_connect".
    dialog.id = QStringLiteral("outside_request_") + action;
    dialog.title = QStringLiteral("Запрос из другой программы");
    dialog.message = message;
    dialog.icon = ui::OverlayDialogIcon::badge(QStringLiteral("exclamationmark.shield.fill"));
    dialog.buttons = {
        ui::OverlayDialogButton(QStringLiteral("Разрешить"), ui::OverlayDialogRole::Normal, std::move(onConfirmed)),
        ui::OverlayDialogButton(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel)};
    ui::OverlayCenter::shared().present(std::move(dialog));
}

} // namespace app
