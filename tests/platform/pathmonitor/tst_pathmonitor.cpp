#include "platform/pathmonitor/pathmonitor.h"

#include <QNetworkInformation>
#include <QSignalSpy>
#include <QTest>

using platform::PathStatus;

class TestPathMonitor : public QObject {
    Q_OBJECT
private slots:
    void reachabilityToStatus();
    void systemMonitorReportsTheCurrentPath();
};

// Connected with a failed connectivity check (a captive portal, a network open to some sites only)
// is still a path; only the local link or nothing is none.
void TestPathMonitor::reachabilityToStatus()
{
    using R = QNetworkInformation::Reachability;
    const QList<std::pair<R, std::optional<PathStatus>>> table{{R::Online, PathStatus::Satisfied},
                                                               {R::Site, PathStatus::Satisfied},
                                                               {R::Local, PathStatus::Unsatisfied},
                                                               {R::Disconnected, PathStatus::Unsatisfied},
                                                               {R::Unknown, std::nullopt}};
    for (const auto &[reachability, status] : table)
        QCOMPARE(platform::SystemPathMonitor::statusOf(reachability), status);
}

// The system's backend reports the current status soon after start, whatever it is; starting
// again adds no second subscription.
void TestPathMonitor::systemMonitorReportsTheCurrentPath()
{
    platform::SystemPathMonitor monitor;
    QSignalSpy spy(&monitor, &platform::PathMonitor::pathUpdated);
    monitor.start();
    monitor.start();
    if (!QNetworkInformation::instance()) QSKIP("no network information backend on this machine");
    if (QNetworkInformation::instance()->reachability() == QNetworkInformation::Reachability::Unknown)
        QSKIP("the backend cannot tell the reachability here");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10'000);
    const auto status = spy.first().first().value<PathStatus>();
    QVERIFY(status == PathStatus::Satisfied || status == PathStatus::Unsatisfied);
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(TestPathMonitor)
#include "tst_pathmonitor.moc"
