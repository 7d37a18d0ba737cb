#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "home/homedialogs.h"
#include "platform/tasks/cancellation.h"
#include "tunnel/vpnmanager.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The shared services, and the hooks that let a lower subsystem reach a higher one.
    api::NetworkService::shared();
    tunnel::VPNManager::installReconnectFailedDialog(&home::HomeDialogs::sysextUpdateReconnectFailed);
    tunnel::VPNManager::shared();
    // Replace the installed tunnel extension when it differs from the copy we ship.
    platform::startTask(nullptr,
                        []() -> QCoro::Task<> { co_await tunnel::VPNManager::shared().checkSystemExtensionUpdate(); });
    AnalyticsManager::shared().startNetworkMonitoring();

    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window { visible: true; width: 352; height: 627; title: "Velmora"; onClosing: Qt.quit() })");
    if (engine.rootObjects().isEmpty()) return 1;
    return app.exec();
}
