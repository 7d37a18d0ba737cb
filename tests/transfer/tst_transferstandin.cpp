// The transfer sheet against the real API client and the local service stand-in: a code is
// requested for the old device, a wrong code is refused, the right one moves the subscription,
// and the home screen loads the main configuration again.
#include "../home/homefakes.h"
#include "../home/homestandinrig.h"
#include "transfer/transfercontroller.h"
#include "testing/manualclock.h"

#include <QTest>

using namespace transfer;
using Step = TransferController::Step;

class TestTransferStandin : public QObject {
    Q_OBJECT

private slots:
    void codeThenMoveReloadsTheHomeScreen();
};

void TestTransferStandin::codeThenMoveReloadsTheHomeScreen()
{
    auto service = ServiceFixture::start();
    QVERIFY(service);
    HomeStandinRig rig(*service);
    auto &network = rig.network;
    auto &defaults = rig.defaults;
    auto &hub = rig.hub;

    // The home screen reloads on "RefreshMainAPI".
    platform::ManualClock tunnelClock;
    homefakes::FakeTunnel tunnel(tunnelClock);
    QStringList homeLog;
    home::HomeController home(rig.environment(tunnel, homeLog));

    QStringList log;
    TransferServices s;
    s.currentResponse = [&network] { return network.currentResponse(); };
    s.watchResponse = [&network](QObject *context, std::function<void()> changed) {
        QObject::connect(&network, &api::NetworkService::currentResponseChanged, context, std::move(changed));
    };
    s.requestMoveCode = [&network](QString id) { return network.requestMoveCode(id); };
    s.moveSubscription = [&network](QString id, QString code) { return network.moveSubscription(id, code); };
    s.fetchMainConfig = [&network]() -> QCoro::Task<> { co_await network.fetchMainConfig(false); };
    s.post = [&hub](const QString &name) { hub.post(name); };
    s.logTransfer = [&log](const QString &line) { log << line; };
    s.defaults = &defaults;
    s.clock = &rig.clock;
    s.scheduler = &rig.scheduler;
    s.analytics = &rig.analytics;
    TransferController c(s);
    QCOMPARE(c.step(), Step::EnterID);

    const QString oldID = QStringLiteral("6f0c2d1e-7a3b-4c5d-8e9f-0a1b2c3d4e5f");
    c.setInputID(oldID);
    c.submitID();
    QTRY_COMPARE_WITH_TIMEOUT(c.step(), Step::EnterCode, 10000);
    QCOMPARE(defaults.stringValue(kTransferPendingIDKey), oldID);
    const auto codeRequests = service->received(QStringLiteral("request_move_code"));
    QCOMPARE(codeRequests.size(), 1);
    QVERIFY(codeRequests.first().signatureValid);
    QCOMPARE(codeRequests.first().json.value(QLatin1String("user_account")).toString(), oldID);

    // A wrong code: the stand-in answers "wrong_code" with four attempts left.
    c.userEditedCode(QStringLiteral("00001"));
    QTRY_COMPARE_WITH_TIMEOUT(c.statusText(), QStringLiteral("Неверный код. Осталось попыток: 4"), 10000);
    QTRY_VERIFY(!c.isTransferring());
    QCOMPARE(c.codeInput(), QString());

    const int mainBefore = service->count(QStringLiteral("main"));
    c.userEditedCode(QStringLiteral("24680"));
    QTRY_COMPARE_WITH_TIMEOUT(c.step(), Step::Success, 10000);
    QCOMPARE(c.successDateText(), QStringLiteral("1 января 2027"));
    QCOMPARE(service->received(QStringLiteral("move_sub")).last().json.value(QLatin1String("code")).toString(),
             QStringLiteral("24680"));
    QCOMPARE(defaults.stringValue(kTransferPendingIDKey), QString());
    // The home screen loaded the main configuration again.
    QTRY_VERIFY_WITH_TIMEOUT(service->count(QStringLiteral("main")) > mainBefore, 10000);
    QCOMPARE(log, (QStringList{"code_req ok exp=10", "move fail wrong_code n=4", "move ok"}));
}

QTEST_GUILESS_MAIN(TestTransferStandin)
#include "tst_transferstandin.moc"
