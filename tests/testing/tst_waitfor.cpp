// The tests' wait for a task: an error the task throws after it has waited ends the test at once
// with what the error says. The waiting test runs in a child process of this program, which the
// test watches from outside.

#include "testing/waitfor.h"

#include "platform/tasks/cancellation.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <stdexcept>

namespace {

constexpr char kChild[] = "VELMORA_WAITFOR_CHILD";

// What the child's task throws, by the name in the environment; after a pause on the event loop,
// as a request's failure comes.
QCoro::Task<int> failing(QByteArray kind)
{
    co_await platform::sleepFor(platform::Duration(5));
    if (kind == "service") throw api::APIError::client("BAD_REQUEST", "Invalid request. Please try again.");
    if (kind == "transport") throw platform::http::Error::url(-1001, QStringLiteral("timed out after 15 s"));
    throw std::runtime_error("the fixture file is missing");
}

QCoro::Task<> failingWithoutValue(QByteArray kind)
{
    co_await failing(std::move(kind));
}

} // namespace

// The child: a test function that waits for a task that throws.
class WaitingTest : public QObject {
    Q_OBJECT
private slots:
    void waits()
    {
        const QByteArray kind = qgetenv(kChild);
        if (kind.endsWith("-void")) {
            platform::testing::waitFor(failingWithoutValue(kind.chopped(5)));
        } else {
            QCOMPARE(platform::testing::waitFor(failing(kind)), 0);
        }
        qInfo("went on after the task threw");
    }
};

class TestWaitFor : public QObject {
    Q_OBJECT
private slots:
    void errorEndsTheTestAtOnce_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("service error") << QByteArray("service")
                                       << "service error BAD_REQUEST: Invalid request. Please try again.";
        QTest::newRow("transport error, no value")
            << QByteArray("transport-void") << "URL error -1001: timed out after 15 s";
        QTest::newRow("standard exception") << QByteArray("std") << "the fixture file is missing";
    }
    void errorEndsTheTestAtOnce()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QString, told);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChild), QString::fromLatin1(kind));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // A wait that keeps the error waits for ever; a minute tells it from a slow machine.
        const bool ended = child.waitForFinished(60'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QString output = QString::fromUtf8(child.readAll());
        QVERIFY2(ended, qPrintable(QStringLiteral("still waiting after a minute:\n") + output));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("the awaited task threw: ") + told), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("WaitingTest::waits()")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("went on after the task threw")), qPrintable(output));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChild)) {
        WaitingTest waiting;
        return QTest::qExec(&waiting, argc, argv);
    }
    TestWaitFor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_waitfor.moc"
