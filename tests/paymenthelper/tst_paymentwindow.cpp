// The payment browser program itself under a virtual X display, in a window that stands in for
// the client's: its window lies inside that window at the page's place and follows it, takes the
// keyboard, reports Escape, follows the theme it is given, and ends when its input closes. Its page
// does not load (nothing listens at the address), which shows the error card.

#include "testing/testpaths.h"
#include "xdisplay.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

namespace {

// A loopback port on which nothing listens.
quint16 deadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The next line the program writes, or an empty one after `timeoutMs`.
QByteArray nextLine(QProcess &p, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!p.canReadLine() && !deadline.hasExpired() && p.state() == QProcess::Running)
        p.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
    return p.canReadLine() ? p.readLine().trimmed() : QByteArray();
}

} // namespace

class TestPaymentWindow : public QObject {
    Q_OBJECT
private slots:
    void liesInTheClientsWindowAndTakesTheKeyboard();
};

void TestPaymentWindow::liesInTheClientsWindowAndTakesTheKeyboard()
{
    QVERIFY(xtest::open());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));

    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser.start(VELMORA_BIN_PATH("/velmora-payment"),
                  {QStringLiteral("--url=https://127.0.0.1:%1/pay").arg(deadPort()), "--theme", "dark",
                   "--parent-window", QString::number(client.winId()), "--place", "0,40,393,660,1"});
    QVERIFY(browser.waitForStarted());
    QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));

    // Inside the client's window, at the page's place, with the keyboard.
    const unsigned long own = xtest::firstChild(client.winId());
    QVERIFY(own);
    QTRY_COMPARE(xtest::geometryOf(own), QRect(0, 40, 393, 660));
    QTRY_COMPARE(xtest::inputFocus(), own);
    if (const QByteArray dir = qgetenv("VELMORA_TEST_SHOTS"); !dir.isEmpty()) {
        QTest::qWait(3000);
        client.screen()->grabWindow(client.winId()).save(QString::fromLocal8Bit(dir) + "/payment-window-dark.png");
    }

    // Escape goes to the client, which closes the sheet as it would for its own window.
    QVERIFY(xtest::pressEscape());
    QCOMPARE(nextLine(browser, 20000), QByteArray("escape"));

    // The keyboard went elsewhere, and the client's window is active again: it comes back.
    xtest::setInputFocus(client.winId());
    QTRY_COMPARE(xtest::inputFocus(), client.winId());
    browser.write("focus\n");
    QTRY_COMPARE(xtest::inputFocus(), own);

    // It follows the page as the client's window changes.
    browser.write("geometry 0 80 393 620 1\n");
    QTRY_COMPARE(xtest::geometryOf(own), QRect(0, 80, 393, 620));

    // The page closes: the input ends, and so does the program.
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(20000));
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);
}

QTEST_MAIN(TestPaymentWindow)
#include "tst_paymentwindow.moc"
