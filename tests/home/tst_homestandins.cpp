// The home screen against the real API client talking to the local service stand-in, and the real
// connection manager driving the tunnel extension stand-in: load, get a key, connect, change
// server, disconnect.
#include "../tunnel/standinsupport.h"
#include "api/client/networkservice.h"
#include "api/client/deviceclockcheck.h"
#include "api/client/servicefixture.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/statisticsmanager.h"
#include "home/alertmanager.h"
#include "home/homeadapters.h"
#include "home/homecontroller.h"
#include "home/tunneloutcomepresenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/netext/profilestore.h"
#include "platform/notify/notificationhub.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace home;

class TestHomeStandins : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installStandinFromBundle(); }
    void loadKeyConnectChangeServerDisconnect();
};

void TestHomeStandins::loadKeyConnectChangeServerDisconnect()
{
    QFile::remove(platform::netext::ProfileStore::defaultPath());
    auto service = ServiceFixture::start();
    QVERIFY(service);
    // The account has no key yet: the switch fetches one; later answers carry it.
    QJsonObject main{
        {"ccept", false}, {"main_text", "Подписка активна"}, {"switch", ""}, {"server_change_auto_reconnect", true}};
    service->script("main", {ScriptedAnswer::ok(QJsonDocument(QJsonObject{{"main", main}}).toJson())});

    platform::SystemClock clock;
    platform::QtScheduler scheduler;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays({&scheduler, {}, {}, {}, {}});
    AnalyticsManager analytics;

    api::NetworkServiceCollaborators collaborators;
    collaborators.clock = &clock;
    collaborators.scheduler = &scheduler;
    service->wire(collaborators);
    collaborators.defaults = &defaults;
    collaborators.analytics = &analytics;
    api::NetworkService network(collaborators);
    api::DeviceClockCheck clockCheck;

    platform::KeyValueStore statsDefaults;
    StatisticsManager stats(StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &clock, &scheduler});
    platform::netext::LinuxNetworkExtension ne;
    tunnel::VPNManager::Environment vpnEnv;
    vpnEnv.vpn.networkExtension = &ne;
    vpnEnv.standardDefaults = &defaults;
    vpnEnv.statistics = &stats;
    vpnEnv.analytics = &analytics;
    vpnEnv.report = [](const tunnel::TunnelOutcome &) {};
    vpnEnv.tuningFlag = [](const QString &) { return qint64(0); };
    vpnEnv.currentKeyIP = [] { return std::optional<QString>(); };
    tunnel::VPNManager manager(vpnEnv);

    NetworkServiceHomeApi homeApi(network, clockCheck);
    VPNManagerHomeTunnel homeTunnel(manager);
    AlertManager alerts({&defaults, &clock, [](const auto &) {}});
    QStringList log;
    HomeEnvironment env;
    env.api = &homeApi;
    env.tunnel = &homeTunnel;
    env.defaults = &defaults;
    env.hub = &hub;
    env.overlays = &overlays;
    env.alerts = &alerts;
    env.analytics = &analytics;
    env.log = [&log](SupportLog::Event, const QString &line) { log << line; };
    HomeController controller(env);

    controller.handleAppear();
    QTRY_VERIFY_WITH_TIMEOUT(controller.hasLoadedOnce(), 10000);
    QVERIFY(controller.apiLoadedSuccessfully());
    QCOMPARE(controller.subscriptionText(), QString("Подписка активна"));
    QCOMPARE(controller.switchBlock(), SwitchBlock::None);

    // The switch: a key from "getkey", installed as the profile and connected.
    controller.onSwitchToggled(true);
    QTRY_COMPARE_WITH_TIMEOUT(manager.connectionState(), ConnectionState::Connected, 15000);
    QVERIFY(manager.isConfigured());
    QCOMPARE(service->count("getkey"), 1);
    QTRY_VERIFY(!controller.isGettingKey());
    QVERIFY(controller.isSwitchOn());

    // A server change while connected: down, new key, up again.
    controller.changeServer();
    QTRY_VERIFY_WITH_TIMEOUT(controller.serverChangeSucceeded(), 20000);
    QCOMPARE(service->count("change_server"), 1);
    QCOMPARE(controller.serverChangeNewIP(), QString("203.0.113.5"));
    QCOMPARE(manager.connectionState(), ConnectionState::Connected);
    QCOMPARE(log.last(), QString("ok"));
    QVERIFY(!overlays.dialog());

    // Off again.
    controller.onSwitchToggled(false);
    QTRY_COMPARE_WITH_TIMEOUT(manager.connectionState(), ConnectionState::Disconnected, 10000);
    QVERIFY(!controller.isSwitchOn());
}

QTEST_GUILESS_MAIN(TestHomeStandins)
#include "tst_homestandins.moc"
