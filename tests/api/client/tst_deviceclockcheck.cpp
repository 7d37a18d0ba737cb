/*
 * Feeds DeviceClockCheck made-up server dates, certificate errors and an observation from a second
 * thread, and checks when it calls the device clock wrong. A server date is compared with the
 * midpoint between the request's start and end, and a difference of 60 s or more counts as wrong.
 * The verdict is kept between observations: input without a usable date, or an error that says
 * nothing about dates, leaves it as it was. A change of verdict is announced by one signal, sent
 * on the main thread even when the observation came from elsewhere.
 */
#include "api/client/deviceclockcheck.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

using api::DeviceClockCheck;
using namespace platform::http;

namespace {
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QString httpDate(const QDateTime &t)
{
    // The C locale gives English day and month names whatever language the machine uses. The
    // quoted 'GMT' is literal text and converts nothing, so the time must be turned into UTC
    // first.
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}
} // namespace

class TestDeviceClockCheck : public QObject {
    Q_OBJECT
private slots:
    void serverTimes_data();
    void serverTimes();
    void certificateErrors_data();
    void certificateErrors();
    void publishesOnlyRealChanges();
    void observationsFromOtherThreadsLandOnMainThread();
    void settingsFallBackToTheApplication();
};

void TestDeviceClockCheck::serverTimes_data()
{
    QTest::addColumn<QString>("header"); // "@<ms offset from the midpoint>" builds a valid one
    QTest::addColumn<qint64>("roundTripMs");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("59.9 s ahead") << "@59900" << qint64(0) << false;
    QTest::newRow("60.4 s behind") << "@-60400" << qint64(0) << true;
    QTest::newRow("exactly 60 s ahead") << "@60000" << qint64(0) << true;
    // The header lies in the middle of a 150 s round trip, 75 s from its start and from its end.
    // Both are past the 60 s limit, so the row holds only if the midpoint is used.
    QTest::newRow("slow answer counts from the midpoint") << "@0" << qint64(150'000) << false;
    QTest::newRow("with blanks") << " \t@120000  " << qint64(0) << true;
    QTest::newRow("other zone name") << "Tue, 14 Nov 2023 22:13:20 UTC" << qint64(0) << false;
    QTest::newRow("numeric zone") << "Wed, 15 Nov 2023 01:13:20 +0300" << qint64(0) << false;
    // This is an hour after kStart and would count as wrong if it were read, so false shows that
    // the format is ignored.
    QTest::newRow("iso 8601 ignored") << "2023-11-14T23:13:20Z" << qint64(0) << false;
    QTest::newRow("garbage ignored") << "yesterday" << qint64(0) << false;
}

void TestDeviceClockCheck::serverTimes()
{
    QFETCH(QString, header);
    QFETCH(qint64, roundTripMs);
    QFETCH(bool, wrong);
    DeviceClockCheck check([] { return true; }, [] { return true; });
    const QDateTime end = kStart.addMSecs(roundTripMs);
    const QDateTime midpoint = kStart.addMSecs(roundTripMs / 2);
    QString text = header;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const qsizetype stop = text.indexOf(QLatin1Char(' '), at);
        const qint64 ms = text.mid(at + 1, stop < 0 ? -1 : stop - at - 1).toLongLong();
        // HTTP dates carry whole seconds; place the midpoint so that the offset keeps its fraction.
        const QDateTime server = QDateTime::fromSecsSinceEpoch(midpoint.toSecsSinceEpoch() + 3600, Qt::UTC);
        // Solved backwards so that the midpoint lies exactly ms before the header. For "@59900"
        // with no round trip, a header of 23:13:20 gives a start of 23:12:20.100.
        const QDateTime shiftedStart = server.addMSecs(-ms - roundTripMs / 2);
        text.replace(at, stop < 0 ? text.size() - at : stop - at, httpDate(server));
        check.observe(text, shiftedStart, shiftedStart.addMSecs(roundTripMs));
    } else {
        check.observe(text, kStart, end);
    }
    QCOMPARE(check.wrong(), wrong);
}

void TestDeviceClockCheck::certificateErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("not yet valid") << UrlError::ServerCertificateNotYetValid << true;
    QTest::newRow("bad date") << UrlError::ServerCertificateHasBadDate << true;
    QTest::newRow("untrusted") << UrlError::ServerCertificateUntrusted << false;
    QTest::newRow("unknown root") << UrlError::ServerCertificateHasUnknownRoot << false;
    QTest::newRow("timeout") << UrlError::TimedOut << false;
}

void TestDeviceClockCheck::certificateErrors()
{
    QFETCH(int, code);
    QFETCH(bool, wrong);
    DeviceClockCheck check([] { return true; }, [] { return true; });
    check.observe(Error::url(code));
    QCOMPARE(check.wrong(), wrong);
    // An error unrelated to certificates must keep the verdict of the one before, in the true rows
    // as in the false ones.
    check.observe(Error::other(QStringLiteral("x")));
    QCOMPARE(check.wrong(), wrong);
}

void TestDeviceClockCheck::publishesOnlyRealChanges()
{
    DeviceClockCheck check([] { return true; }, [] { return true; });
    QSignalSpy spy(&check, &DeviceClockCheck::wrongChanged);
    const QString far = httpDate(kStart.addSecs(3600));
    check.observe(far, kStart, kStart);
    check.observe(far, kStart, kStart);
    check.observe(Error::url(UrlError::ServerCertificateHasBadDate));
    QCOMPARE(spy.count(), 1);
    // An answer without a date proves nothing, so the earlier verdict stays and no signal is sent.
    check.observe(std::nullopt, kStart, kStart);
    QVERIFY(check.wrong());
    check.observe(httpDate(kStart), kStart, kStart);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().at(0).toBool(), false);
}

void TestDeviceClockCheck::observationsFromOtherThreadsLandOnMainThread()
{
    DeviceClockCheck check([] { return true; }, [] { return true; });
    QThread *seen = nullptr;
    // A direct connection runs the lambda on the thread that emits, so `seen` records where the
    // signal was really sent.
    connect(
        &check, &DeviceClockCheck::wrongChanged, &check, [&] { seen = QThread::currentThread(); },
        Qt::DirectConnection);
    std::thread worker([&] { check.observe(httpDate(kStart.addSecs(-90)), kStart, kStart); });
    worker.join();
    // The worker has ended, yet the verdict is unchanged: it is applied by a later turn of the
    // main event loop, which QTRY_VERIFY runs.
    QVERIFY(!check.wrong());
    QTRY_VERIFY(check.wrong());
    QCOMPARE(seen, QThread::currentThread());
}

void TestDeviceClockCheck::settingsFallBackToTheApplication()
{
    for (bool panelOpens : {true, false}) {
        int panel = 0, app = 0;
        DeviceClockCheck check(
            [&] {
                ++panel;
                return panelOpens;
            },
            [&] {
                ++app;
                return true;
            });
        check.openDateTimeSettings();
        QCOMPARE(panel, 1);
        // The application is the second choice, opened only when the panel reports that it did not
        // open.
        QCOMPARE(app, panelOpens ? 0 : 1);
    }
}

QTEST_GUILESS_MAIN(TestDeviceClockCheck)
#include "tst_deviceclockcheck.moc"
