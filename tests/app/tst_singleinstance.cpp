/*
 * Tests that launches sharing one folder agree on a single primary and that the others hand it
 * their messages over a local socket. Each test makes its own temporary folder, lets one instance
 * become primary on the test thread, and plays the second launch from a worker thread. The primary
 * splits what it receives into lines and emits messageReceived for each accepted one, which a
 * QSignalSpy collects.
 */
#include "platform/singleinstance/singleinstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using platform::LocalSocketSingleInstance;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondLaunchForwardsToThePrimary()
    {
        QTemporaryDir dir;
        LocalSocketSingleInstance primary(dir.path());
        QVERIFY(primary.becomePrimary());
        QSignalSpy received(&primary, &platform::SingleInstance::messageReceived);

        // The second launch runs on another thread here, as it would in another process.
        bool secondIsPrimary = true;
        bool forwarded = false;
        QThread *t = QThread::create([&] {
            LocalSocketSingleInstance second(dir.path());
            secondIsPrimary = second.becomePrimary();
            forwarded = second.forward({"reopen", "velmora://widget/open\nextra"});
        });
        t->start();
        // QTRY_VERIFY keeps this thread's event loop turning, and the primary lives on this
        // thread; a plain wait() here would keep it from serving the socket.
        QTRY_VERIFY(t->isFinished());
        delete t;
        QVERIFY(!secondIsPrimary);
        QVERIFY(forwarded);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0][0].toString(), QStringLiteral("reopen"));
        // A line break inside a message cannot start a second one.
        QCOMPARE(received[1][0].toString(), QStringLiteral("velmora://widget/open extra"));
    }

    void aFileLeftByACrashDoesNotBlockTheNextLaunch()
    {
        QTemporaryDir dir;
        // An ordinary file under the socket's name stands in for the leftover; becomePrimary() has
        // to replace it instead of failing on the taken name.
        QFile stale(dir.path() + "/instance.sock");
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        LocalSocketSingleInstance next(dir.path());
        QVERIFY(next.becomePrimary());
        QVERIFY((QFile::permissions(next.socketPath()) & (QFile::WriteOther | QFile::WriteGroup)) == 0);
    }

    void oversizedInputIsDropped()
    {
        QTemporaryDir dir;
        LocalSocketSingleInstance primary(dir.path());
        QVERIFY(primary.becomePrimary());
        QSignalSpy received(&primary, &platform::SingleInstance::messageReceived);
        QThread *t = QThread::create([&] {
            QLocalSocket s;
            s.connectToServer(primary.socketPath());
            if (!s.waitForConnected(1000)) return;
            s.write(QByteArray(LocalSocketSingleInstance::kMaxMessageBytes * 2, 'a'));
            s.waitForBytesWritten(1000);
            s.waitForDisconnected(1000);
        });
        t->start();
        QTRY_VERIFY(t->isFinished());
        delete t;
        // Leaves time for a late signal, so that a count of 0 is not merely read too early.
        QTest::qWait(20);
        QCOMPARE(received.size(), 0);
    }

    // A 20 KB line is no message of ours: it is dropped whole (not handed on as pieces), and the
    // short lines around it still arrive; a launch does not send one either.
    void overlongLineIsDroppedWhole()
    {
        QTemporaryDir dir;
        LocalSocketSingleInstance primary(dir.path());
        QVERIFY(primary.becomePrimary());
        QSignalSpy received(&primary, &platform::SingleInstance::messageReceived);
        const QByteArray longLine = "velmora://open?x=" + QByteArray(20000, 'a');
        QThread *t = QThread::create([&] {
            QLocalSocket s;
            s.connectToServer(primary.socketPath());
            if (!s.waitForConnected(1000)) return;
            s.write("reopen\n" + longLine + "\nvelmora://after\n");
            s.waitForBytesWritten(1000);
            s.disconnectFromServer();
            LocalSocketSingleInstance second(dir.path());
            // Of these two messages only "last" may arrive, the third after the two short lines
            // above.
            second.forward({QString::fromLatin1(longLine), "last"});
        });
        t->start();
        QTRY_VERIFY(t->isFinished());
        delete t;
        QTRY_COMPARE(received.size(), 3);
        QTest::qWait(50);
        QStringList messages;
        for (const auto &r : received)
            messages << r[0].toString();
        QCOMPARE(messages, (QStringList{"reopen", "velmora://after", "last"}));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
