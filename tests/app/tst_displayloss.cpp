#include "testing/testpaths.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// A drawing window whose X display goes away ends as the application's quit does: every handler
// of the quit runs, then the process ends with the X platform's status 1, whichever thread meets
// the broken connection first; also when the render thread meets it while the main thread waits
// on that thread's frame, whose end the main thread would wait for in vain.
class DisplayLossTest : public QObject {
    Q_OBJECT

    struct Ended {
        QStringList lines;
        int status = -1;
    };

    // Starts a display of its own and the window under it, takes the display away once the window
    // draws, and gives what the window printed and the status it ended with.
    static Ended endWithTheDisplay(const QString &hold, const QString &drawn)
    {
        Ended ended;
        QProcess display;
        display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const auto displayEnds = qScopeGuard([&display] {
            display.kill();
            display.waitForFinished();
        });
        if (!display.waitForStarted()) {
            QTest::qFail("Xvfb did not start", __FILE__, __LINE__);
            return ended;
        }
        // Until Xvfb names its display or ends, bounded by the test's own limit only: its start is
        // not held to any time. As it loads the software renderer, the graphics library moves its
        // thread to each of the machine's cores in turn (to learn their caches), the cores the
        // test was not given too, and waits its turn on each: beside busy cores that took 10-30 s.
        while (!display.canReadLine() && display.waitForReadyRead(-1)) {
        }
        const QString number = QString::fromLatin1(display.readLine()).trimmed();
        if (number.isEmpty()) {
            QTest::qFail(qPrintable(QStringLiteral("Xvfb named no display: ") +
                                    QString::fromLocal8Bit(display.readAllStandardError()).trimmed()),
                         __FILE__, __LINE__);
            return ended;
        }
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No session bus: the window needs none, and the bus library's threads would be checked
        // with it under ThreadSanitizer.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        // Under ThreadSanitizer: Qt's accessibility bridge starts a bus thread all the same, and
        // Qt hands it events through its own queue, whose locks the sanitizer does not see (Qt is
        // not instrumented). What Qt's libraries allocate and free among themselves is left out;
        // every access made by the window's code and this project's is still judged.
        if (env.contains(QStringLiteral("TSAN_OPTIONS")))
            env.insert(QStringLiteral("TSAN_OPTIONS"),
                       env.value(QStringLiteral("TSAN_OPTIONS")) + QStringLiteral(":ignore_noninstrumented_modules=1"));
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        if (!hold.isEmpty()) arguments << hold;
        window.start(VELMORA_BIN_PATH("/velmora-displayloss-window"), arguments);
        const auto windowEnds = qScopeGuard([&window] {
            window.kill();
            window.waitForFinished();
        });
        // Until the window says `line` or ends, bounded by the test's own limit only, as Xvfb's
        // start: what comes before its first frames is loading (Qt Quick, the QML, the software
        // renderer and its caches), which beside busy cores took 27-47 s, and nothing of it is
        // what this test holds to a time.
        const auto waitForLine = [&window, &ended](const QString &line) {
            while (true) {
                while (window.canReadLine()) {
                    ended.lines << QString::fromUtf8(window.readLine()).trimmed();
                    if (ended.lines.last() == line) return true;
                }
                if (!window.waitForReadyRead(-1)) return false;
            }
        };
        if (!waitForLine(hold.isEmpty() ? drawn : QStringLiteral("holding"))) {
            QTest::qFail(qPrintable(QStringLiteral("the window did not draw: ") + ended.lines.join(u'|')), __FILE__,
                         __LINE__);
            return ended;
        }
        display.terminate();
        if (!display.waitForFinished(10'000)) {
            QTest::qFail("the display did not end", __FILE__, __LINE__);
            return ended;
        }
        if (!hold.isEmpty()) window.write("gone\n");
        if (!window.waitForFinished(10'000)) {
            while (window.canReadLine())
                ended.lines << QString::fromUtf8(window.readLine()).trimmed();
            QTest::qFail(qPrintable(QStringLiteral("the window still runs 10 s after its display went away: ") +
                                    ended.lines.join(u'|')),
                         __FILE__, __LINE__);
            return ended;
        }
        while (window.canReadLine())
            ended.lines << QString::fromUtf8(window.readLine()).trimmed();
        ended.status = window.exitStatus() == QProcess::NormalExit ? window.exitCode() : 128 + window.exitCode();
        return ended;
    }

    // Ten windows ended so: each handler once, in the order connected, on one of `threads`, before
    // the thread that met the broken connection went on; the X platform's status.
    static void endTenTimes(const QString &hold, const QString &drawn, const QStringList &threads)
    {
        for (int round = 1; round <= 10; ++round) {
            const Ended ended = endWithTheDisplay(hold, drawn);
            if (QTest::currentTestFailed()) {
                qWarning("in round %d of 10", round);
                return;
            }
            QStringList ran;
            for (const QString &line : ended.lines)
                if (line.startsWith(QLatin1String("quit"))) ran << line;
            const QString said = QStringLiteral("round %1: %2").arg(round).arg(ended.lines.join(u'|'));
            const QString thread = ran.value(0).section(QLatin1String(": "), 1);
            QVERIFY2(threads.contains(thread) &&
                         ran == QStringList({QStringLiteral("quit, direct: ") + thread,
                                             QStringLiteral("quit, main thread's object: ") + thread}),
                     qPrintable(said));
            QVERIFY2(!ended.lines.contains(QStringLiteral("gone on")), qPrintable(said));
            QCOMPARE(ended.status, 1);
        }
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("no Xvfb to start a display of the test's own");
    }

    // The window draws, from its start (its first exposures) or long after: the quit runs on the
    // main thread, or, where the main thread waits on the render thread as that thread meets the
    // broken connection (from a frame it asked for until that frame's sync, or all through an
    // exposure's frame), on the render thread, which ends the process there.
    void endsAsTheQuitDoes_data()
    {
        QTest::addColumn<QString>("drawn");
        QTest::newRow("drawing from the start") << QStringLiteral("drawing");
        QTest::newRow("drawing on") << QStringLiteral("drawn on");
    }

    void endsAsTheQuitDoes()
    {
        QFETCH(QString, drawn);
        endTenTimes(QString(), drawn, {QStringLiteral("main thread"), QStringLiteral("other thread")});
    }

    // The render thread meets it while the main thread waits on it, in a frame's sync or all
    // through the frame of a resize's exposure: the whole quit runs there, the main thread's
    // object's handler included, and the process ends there (that thread never goes back into its
    // frame, which would never end).
    void endsOnTheRenderThreadTheMainThreadWaitsOn_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("main thread waiting on the sync") << QStringLiteral("--hold-a-sync");
        QTest::newRow("main thread waiting on an exposure's frame") << QStringLiteral("--hold-an-exposure");
    }

    void endsOnTheRenderThreadTheMainThreadWaitsOn()
    {
        QFETCH(QString, hold);
        endTenTimes(hold, QString(), {QStringLiteral("other thread")});
    }
};

QTEST_GUILESS_MAIN(DisplayLossTest)
#include "tst_displayloss.moc"
