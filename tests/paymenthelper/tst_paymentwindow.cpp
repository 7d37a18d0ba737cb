// The payment browser program itself under a virtual X display, in a window that stands in for
// the client's: its window lies inside that window at the page's place and follows it, takes the
// keyboard, reports Escape, follows the theme it is given, answers the client's pings, and ends
// when its input closes or the window it lies in goes. A screen reader reads and presses its
// header, its page and its error card on the accessibility bus. An address that is no web page is
// refused with the error card.

#include "../app/atspi.h"
#include "testing/testpaths.h"
#include "xdisplay.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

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

// A payment page on the loopback (plain HTTP): a heading, a line of text and a button. It notes
// every request's path and its Accept-Language.
class PageServer : public QObject {
public:
    QStringList paths;
    QStringList languages;

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    void answer(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        const QList<QByteArray> lines = request.split('\n');
        const QByteArray path = lines.value(0).split(' ').value(1);
        paths << QString::fromLatin1(path);
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("accept-language:")) languages << QString::fromLatin1(line.mid(16).trimmed());
        request.clear();
        static const QByteArray page =
            R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1 id="heading">Оплата подписки</h1><p>Годовой тариф, 2490 ₽</p>
<button>Оплатить</button>
</body></html>)";
        const QByteArray body = path == "/pay" ? page : QByteArray("not here");
        socket->write((path == "/pay" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// The first button named `name` under `root` that is on screen.
std::optional<atspi::Node> showingButton(const atspi::Bus &bus, const atspi::Node &root, const QString &name)
{
    const QList<atspi::Node> found = bus.findAll(root, [&](const atspi::Node &n) {
        return bus.name(n) == name && bus.roleName(n) == QLatin1String("push button") && bus.isShowing(n);
    });
    return found.isEmpty() ? std::nullopt : std::optional<atspi::Node>(found.constFirst());
}

// The program in `client`'s window at the page's place, as the client starts it (the environment
// as the client's, with a screen reader's bus always on when `accessible`).
void startProgram(QProcess &browser, const QString &url, const QWindow &client, bool accessible = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (accessible) env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A session without a language of its own: the client names its own.
    for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    browser.start(VELMORA_BIN_PATH("/velmora-payment"),
                  {QStringLiteral("--url=") + url, "--theme", "dark", "--locale", "ru_RU", "--parent-window",
                   QString::number(client.winId()), "--place", "0,40,393,660,1"});
}

} // namespace

class TestPaymentWindow : public QObject {
    Q_OBJECT
private slots:
    void liesInTheClientsWindowAndTakesTheKeyboard();
    void endsWhenItsWindowGoes();
    void aScreenReaderReadsAndPressesThePage();
    void refusesAnAddressThatIsNoWebPage_data();
    void refusesAnAddressThatIsNoWebPage();

private:
    // The program's application on the accessibility bus, once it lists its window.
    std::optional<atspi::Node> programOnBus(atspi::Bus &bus);
};

std::optional<atspi::Node> TestPaymentWindow::programOnBus(atspi::Bus &bus)
{
    std::optional<atspi::Node> app;
    const bool listed = QTest::qWaitFor(
        [&] {
            app = bus.application(QStringLiteral("Velmora"));
            return app && !bus.children(*app).isEmpty();
        },
        30'000);
    if (!listed && app) qWarning("the program's tree on the bus:\n%s", qPrintable(bus.dump(*app)));
    return app;
}

void TestPaymentWindow::liesInTheClientsWindowAndTakesTheKeyboard()
{
    QVERIFY(xtest::open());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));

    QProcess browser;
    startProgram(browser, QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort()), client);
    QVERIFY(browser.waitForStarted());
    QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));
    // It answers the client's pings.
    browser.write("ping\n");
    QCOMPARE(nextLine(browser, 20000), QByteArray("pong"));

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

    // Hidden while the client shows a dialog or a toast over the page: the keyboard goes back to
    // the client's window, where the dialog answers Escape, and comes back with the window.
    browser.write("hide\n");
    QTRY_COMPARE(xtest::inputFocus(), client.winId());
    browser.write("geometry 0 40 393 660 1\nfocus\n");
    QTRY_COMPARE(xtest::inputFocus(), own);
    QTRY_COMPARE(xtest::geometryOf(own), QRect(0, 40, 393, 660));

    // It follows the page as the client's window changes.
    browser.write("geometry 0 80 393 620 1\n");
    QTRY_COMPARE(xtest::geometryOf(own), QRect(0, 80, 393, 620));

    // The page closes: the input ends, and so does the program.
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(20000));
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);
}

// The client's window is destroyed (the client was killed, or lost its display connection) while
// the program's input stays open: the program goes with the window it lay in.
void TestPaymentWindow::endsWhenItsWindowGoes()
{
    QVERIFY(xtest::open());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));
    QProcess browser;
    startProgram(browser, QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort()), client);
    QVERIFY(browser.waitForStarted());
    QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));
    QTRY_VERIFY(xtest::firstChild(client.winId()));

    client.destroy();
    QGuiApplication::sync();
    QVERIFY2(browser.waitForFinished(20000), "the program outlived the window it lay in");
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);
}

// What a screen reader finds of the page on the accessibility bus: the program's window under its
// application, the header's title and buttons, and the web page's texts and button, asked for in
// the client's language; the header's buttons act when pressed there.
void TestPaymentWindow::aScreenReaderReadsAndPressesThePage()
{
    atspi::Bus bus;
    QVERIFY2(bus.connect(), "no accessibility bus in the session");
    PageServer server;
    QVERIFY(server.listen());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));
    QProcess browser;
    startProgram(browser, server.url(QStringLiteral("/pay")), client, true);
    QVERIFY(browser.waitForStarted());
    QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));
    const auto shows = [&](const atspi::Node &root) { return bus.dump(root).toUtf8(); };

    const std::optional<atspi::Node> app = programOnBus(bus);
    QVERIFY2(app, "the program is not on the accessibility bus");
    QVERIFY2(!bus.children(*app).isEmpty(), "the program lists no window");
    const atspi::Node window = bus.children(*app).constFirst();
    QCOMPARE(bus.name(window), QStringLiteral("Оплата"));

    // The header.
    const std::optional<atspi::Node> title = bus.find(window, QStringLiteral("Детали"));
    QVERIFY2(title && bus.isShowing(*title), shows(window).constData());
    const std::optional<atspi::Node> done = showingButton(bus, window, QStringLiteral("Готово"));
    QVERIFY2(done, shows(window).constData());

    // The page, once loaded, in Russian.
    std::optional<atspi::Node> heading;
    QTRY_VERIFY2_WITH_TIMEOUT((heading = bus.findContaining(window, QStringLiteral("Оплата подписки"))),
                              shows(window).constData(), 30'000);
    QVERIFY(bus.isShowing(*heading));
    QTRY_VERIFY2_WITH_TIMEOUT(bus.findContaining(window, QStringLiteral("Годовой тариф")), shows(window).constData(),
                              10'000);
    QVERIFY(!server.languages.isEmpty());
    QVERIFY2(server.languages.constFirst().startsWith(QStringLiteral("ru")), qPrintable(server.languages.join(u'|')));
    const std::optional<atspi::Node> pay = showingButton(bus, window, QStringLiteral("Оплатить"));
    QVERIFY2(pay, shows(window).constData());

    // The header's button acts as a click would.
    QVERIFY(bus.press(*done));
    QCOMPARE(nextLine(browser, 20000), QByteArray("completed"));
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(20000));
}

void TestPaymentWindow::refusesAnAddressThatIsNoWebPage_data()
{
    // Each would ask the page server for something if it were opened.
    QTest::addColumn<QString>("address");
    QTest::newRow("a script") << "javascript:location.href='%1'";
    QTest::newRow("a page's source") << "view-source:%1";
    QTest::newRow("inline data") << "data:text/html,<img src='%1'>";
    QTest::newRow("a local file") << "file:///etc/hostname";
}

// The first address must be a web page: anything else is neither run nor shown; the error card
// comes instead, read and pressed on the accessibility bus: "Повторить" does not open it, "Закрыть"
// leaves.
void TestPaymentWindow::refusesAnAddressThatIsNoWebPage()
{
    QFETCH(QString, address);
    atspi::Bus bus;
    QVERIFY2(bus.connect(), "no accessibility bus in the session");
    PageServer server;
    QVERIFY(server.listen());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));
    QProcess browser;
    // As the client hands an address on: whole, and encoded.
    const QUrl url(address.contains(QStringLiteral("%1")) ? address.arg(server.url(QStringLiteral("/ran"))) : address);
    startProgram(browser, url.toString(QUrl::FullyEncoded), client, true);
    QVERIFY(browser.waitForStarted());
    QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));

    const std::optional<atspi::Node> app = programOnBus(bus);
    QVERIFY2(app, "the program is not on the accessibility bus");
    const atspi::Node window = bus.children(*app).constFirst();
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    std::optional<atspi::Node> heading;
    QTRY_VERIFY2_WITH_TIMEOUT((heading = bus.find(window, QStringLiteral("Не удалось открыть оплату"))),
                              shows().constData(), 15'000);
    QVERIFY(bus.isShowing(*heading));
    const std::optional<atspi::Node> retry = showingButton(bus, window, QStringLiteral("Повторить"));
    const std::optional<atspi::Node> close = showingButton(bus, window, QStringLiteral("Закрыть"));
    QVERIFY2(retry && close, shows().constData());

    QVERIFY(bus.press(*retry));
    QTest::qWait(1000);
    QVERIFY(bus.isShowing(*heading));
    QVERIFY2(server.paths.isEmpty(), qPrintable(server.paths.join(u' ')));

    QVERIFY(bus.press(*close));
    QCOMPARE(nextLine(browser, 20000), QByteArray("backAtRoot"));
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(20000));
    QVERIFY2(server.paths.isEmpty(), qPrintable(server.paths.join(u' ')));
}

QTEST_MAIN(TestPaymentWindow)
#include "tst_paymentwindow.moc"
