// The home screen against the real API client talking to the local service stand-in, and the real
// connection manager driving the tunnel extension stand-in: load, get a key, connect, change
// server, disconnect.
#include "../tunnel/standinsupport.h"
#include "homestandinrig.h"
#include "diagnostics/statisticsmanager.h"
#include "home/homeadapters.h"
#include "home/tunneloutcomepresenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/netext/linuxnetworkextension.h"
#include "platform/netext/profilestore.h"
#include "tunnel/vpnmanager.h"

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

    HomeStandinRig rig(*service);

    platform::KeyValueStore statsDefaults;
    StatisticsManager stats(
        StatisticsManager::Dependencies{nullptr, &statsDefaults, nullptr, &rig.clock, &rig.scheduler});
    platform::netext::LinuxNetworkExtension ne;
    tunnel::VPNManager::Environment vpnEnv;
    vpnEnv.vpn.networkExtension = &ne;
    vpnEnv.standardDefaults = &rig.defaults;
    vpnEnv.statistics = &stats;
    vpnEnv.analytics = &rig.analytics;
    vpnEnv.report = [](const tunnel::TunnelOutcome &) {};
    vpnEnv.tuningFlag = [](const QString &) { return qint64(0); };
    vpnEnv.currentKeyIP = [] { return std::optional<QString>(); };
    tunnel::VPNManager manager(vpnEnv);

    VPNManagerHomeTunnel homeTunnel(manager);
    QStringList log;
    HomeController controller(rig.environment(homeTunnel, log));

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
    QVERIFY(!rig.overlays.dialog());

    // Off again.
    controller.onSwitchToggled(false);
    QTRY_COMPARE_WITH_TIMEOUT(manager.connectionState(), ConnectionState::Disconnected, 10000);
    QVERIFY(!controller.isSwitchOn());
}

QTEST_GUILESS_MAIN(TestHomeStandins)
#include "tst_homestandins.moc"
