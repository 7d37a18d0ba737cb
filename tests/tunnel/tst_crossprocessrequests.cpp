// The disconnect request another process leaves in the group suite, met by a disk that refuses the
// client's writes: each ask is honoured once, and none is erased by the client's kept answer.
#include "platform/defaults/keyvaluestore.h"
#include "testing/fakedarwinnotifycenter.h"
#include "testing/manualclock.h"
#include "testing/refusingdisk.h"
#include "testing/testpaths.h"
#include "tunnel/crossprocessrequests.h"

#include <QProcess>
#include <QTest>

using tunnel::CrossProcessRequests;

namespace {

// The widget (another process) asks for a disconnect, as it does: the request's time, then its flag.
void askFromAnotherProcess(double at)
{
    QCOMPARE(
        QProcess::execute(VELMORA_BIN_PATH("/vpnmanager_peer"), {"request-disconnect", QString::number(at, 'f', 3)}),
        0);
}

} // namespace

class TestCrossProcessRequests : public QObject {
    Q_OBJECT
private slots:
    void askWhileTheAnswerIsRefused();
};

// The client honours an ask and clears its flag, but the disk refuses the clear. Another process
// asks again: the client sees that ask and disconnects again, and once the disk takes writes the
// flag it writes is its answer to the second ask, which no later turn honours a third time.
void TestCrossProcessRequests::askWhileTheAnswerIsRefused()
{
    platform::ManualClock clock;
    platform::FakeDarwinNotifyCenter center;
    platform::KeyValueStore &suite = platform::KeyValueStore::group();
    const QString flag = QString::fromLatin1(CrossProcessRequests::kShouldDisconnectKey);
    int disconnects = 0;
    CrossProcessRequests requests({&suite, &clock, &center, [&] { ++disconnects; }});
    QList<int> seen;

    auto disk = std::make_unique<platform::testing::NoRoomForReplacements>();
    askFromAnotherProcess(clock.nowSecsF() - 1);
    QTRY_COMPARE(disconnects, 1);
    QCOMPARE(suite.boolValue(flag), std::optional<bool>(false));
    seen << disconnects;

    clock.advance(std::chrono::seconds(3));
    askFromAnotherProcess(clock.nowSecsF() - 1);
    (void)QTest::qWaitFor([&] { return disconnects == 2; }, 5000);
    seen << disconnects;

    disk.reset();
    QVERIFY(suite.flush());
    QCOMPARE(suite.boolValue(flag), std::optional<bool>(false));
    requests.checkPendingDisconnectRequest();
    QTest::qWait(100);
    seen << disconnects;
    QCOMPARE(seen, (QList<int>{1, 2, 2}));
}

QTEST_GUILESS_MAIN(TestCrossProcessRequests)
#include "tst_crossprocessrequests.moc"
