/*
 * Wires updating from end to end: a worker queue and a transport, the feed component that uses
 * them, the updater that drives the component, the home banner, the version checker and the
 * combined update status. Each stage takes pointers to earlier ones, so the order of construction
 * matters. The updater, the checker and the status are also published as shared instances. The
 * window must already exist, because it receives two of the models as initial properties and is
 * brought forward by the updater.
 */
#include "app/wiring/appparts.h"

#include "api/client/deploymentvalues.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "app/quickwindowhost.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "home/homedialogs.h"
#include "home/updatebannermodel.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/http/networktransport.h"
#include "platform/paths/paths.h"
#include "platform/queue/serialqueue.h"
#include "tunnel/tunnelextrassync.h"
#include "tunnel/vpnmanager.h"
#include "ui/kit/linkopener.h"
#include "ui/overlay/overlaycenter.h"
#include "update/appupdater.h"
#include "update/appversionchecker.h"
#include "update/feedupdater.h"
#include "update/updatepackage.h"
#include "update/updatestatus.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>

namespace app {

void installUpdates(AppParts &parts)
{
    QApplication &app = parts.app;
    QuickWindowHost &window = *parts.window;
    // Updates: the update component over the feed, the updater that drives it, the version check.
    // The program folder is the one that holds bin/velmora (<prefix>/lib/velmora once installed;
    // the launcher on the path links there). Only one that holds the client alone, as its
    // manifest says, is ever replaced; a distribution's package never is.
    parts.updateWorker = std::make_unique<platform::ThreadQueue>(QStringLiteral("update-install"));
    // Both the feed component and the updater get this transport as a raw pointer, as they do the
    // worker queue, so the two are made first and have to outlive them.
    parts.updateTransport = std::make_unique<platform::http::NetworkTransport>(
        platform::http::NetworkTransport::Options{api::deployment::extraTrustedCaFile(), nullptr});
    update::ArchiveInstaller::Options installOptions;
    // Goes one level up from the executable's folder and normalizes the path: /opt/x/bin becomes
    // /opt/x/bin/.. and then /opt/x.
    installOptions.programFolder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    // The keys are set before installOptions is copied into the feed component and the lambdas
    // below; a later change to this local would not reach those copies.
    installOptions.publicKeys =
        update::package::parseKeys(api::ObfuscatedValueStore::shared().text(api::ValueId::UpdatePublicKeys));
    // The flag is inverted: a build with VELMORA_SELF_UPDATE set to 0 counts as managed by a
    // package.
    installOptions.packageManaged = !VELMORA_SELF_UPDATE;
    // The new program starts with an argument list, no shell, and waits for this one to end.
    auto relaunch = [&app, folder = installOptions.programFolder] {
        // Detached, so the new process survives this one's exit; it is given this process's id to
        // know which one to wait for.
        QProcess::startDetached(update::ArchiveInstaller::relaunchProgram(folder),
                                update::ArchiveInstaller::relaunchArguments(QCoreApplication::applicationPid()));
        // Quits 300 ms later from the event loop, which lets the caller of relaunch return first.
        QTimer::singleShot(300, &app, [&app] { app.quit(); });
    };
    parts.updateComponent = std::make_unique<update::FeedUpdater>(update::FeedUpdater::Options{
        parts.updateTransport.get(), platform::currentAppVersion(), platform::paths::runtime(), installOptions,
        parts.updateWorker.get(), true, relaunch, [&app] { app.quit(); }});
    update::AppUpdater::Environment updaterEnv;
    updaterEnv.framework = parts.updateComponent.get();
    updaterEnv.builtInFeedUrl = api::ObfuscatedValueStore::shared().text(api::ValueId::UpdateFeedUrl);
    updaterEnv.mainDomain = [] { return api::NetworkService::shared().mainDomain(); };
    updaterEnv.betaMarkerPath = platform::paths::applicationSupport() + QStringLiteral("/beta-channel");
    // A connection still being made counts as up, not just a finished one.
    updaterEnv.vpnUp = [] {
        const auto state = tunnel::VPNManager::shared().connectionState();
        return state == connection::ConnectionState::Connecting || state == connection::ConnectionState::Connected;
    };
    updaterEnv.confirmInstall = [](std::function<void()> onConfirm) {
        ui::OverlayCenter::shared().present(home::HomeDialogs::appUpdateConfirm(std::move(onConfirm)));
    };
    updaterEnv.toast = [](const QString &text, bool error) {
        ui::OverlayCenter::shared().show(error ? ui::OverlayToast::error(text, true)
                                               : ui::OverlayToast::success(text, true));
    };
    updaterEnv.pushTunnelExtras = []() -> QCoro::Task<> { co_await tunnel::TunnelExtrasSync::shared().pushNow(); };
    updaterEnv.openUrl = [](const QUrl &url) { ui::LinkOpener::shared().open(url); };
    updaterEnv.activate = [&window] { window.showMainWindow(); };
    updaterEnv.transport = parts.updateTransport.get();
    updaterEnv.downloadFolder = platform::paths::runtime();
    updaterEnv.installQueue = parts.updateWorker.get();
    // Captures the options by value because the local is gone when this runs; each call makes its
    // own installer from them.
    updaterEnv.installArchive = [installOptions](const QString &path) {
        return update::ArchiveInstaller(installOptions).install(path);
    };
    // Gives the explanatory text only when the refusal is PackageManaged. Any other refusal, or
    // none, gives nullopt, so an empty answer does not mean that an install would be accepted.
    updaterEnv.packageManaged = [installOptions]() -> std::optional<QString> {
        if (update::ArchiveInstaller(installOptions).refusal() != update::ArchiveInstaller::Failure::PackageManaged)
            return std::nullopt;
        return update::ArchiveInstaller::text(update::ArchiveInstaller::Failure::PackageManaged);
    };
    // The same closure the feed component received, so both ways of installing restart the program
    // alike.
    updaterEnv.relaunch = relaunch;
    parts.appUpdater = std::make_unique<update::AppUpdater>(updaterEnv);
    update::AppUpdater &appUpdater = *parts.appUpdater;
    // Published before the checker and the status are built, both of which get this same updater
    // by pointer.
    update::AppUpdater::setShared(&appUpdater);
    // The home screen's update banner over the updater.
    parts.homeUpdateBanner = std::make_unique<home::UpdateBannerModel>(appUpdater);
    // The property holds a plain QObject pointer; AppParts keeps ownership of the banner.
    window.setInitialProperty(QStringLiteral("updateBanner"),
                              QVariant::fromValue<QObject *>(parts.homeUpdateBanner.get()));

    update::AppVersionChecker::Environment checkerEnv;
    checkerEnv.checkAppVersion = []() -> QCoro::Task<api::AppVersionResponse> {
        // The request is a named local, so it stays in the coroutine's frame until the response
        // has arrived.
        auto request = api::NetworkService::shared().checkAppVersion();
        api::AppVersionResponse response = co_await request;
        co_return response;
    };
    // Copied from the updater's environment, as openUrl is below, so the checker and the updater
    // ask the same source for the domain. This works because updaterEnv was passed on without
    // being moved from.
    checkerEnv.mainDomain = updaterEnv.mainDomain;
    checkerEnv.updater = &appUpdater;
    checkerEnv.log = [](const QString &line) { SupportLog::log(SupportLog::Event::UpdateGate, line); };
    checkerEnv.track = [](const QMap<QString, QString> &event) { AnalyticsManager::shared().track(event); };
    checkerEnv.openUrl = updaterEnv.openUrl;
    parts.versionChecker = std::make_unique<update::AppVersionChecker>(checkerEnv);
    update::AppVersionChecker::setShared(parts.versionChecker.get());
    // Comes last because it takes both the updater and the checker; it reuses the checker's log
    // and track callbacks, so its lines land under the same log event.
    parts.updateStatus = std::make_unique<update::UpdateStatus>(update::UpdateStatus::Environment{
        &appUpdater, parts.versionChecker.get(), checkerEnv.log, checkerEnv.track, updaterEnv.openUrl,
        [](ui::OverlayDialog d) { ui::OverlayCenter::shared().present(std::move(d)); }});
    update::UpdateStatus::setShared(parts.updateStatus.get());
    window.setInitialProperty(QStringLiteral("updateStatus"), QVariant::fromValue<QObject *>(parts.updateStatus.get()));
    // The version check runs when the window comes on screen and whenever the application becomes
    // active (it throttles itself), once the onboarding is over: see the launch.
}

} // namespace app
