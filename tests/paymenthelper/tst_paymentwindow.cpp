// The payment browser program itself under a virtual X display, in a window that stands in for
// the client's: its window lies inside that window at the page's place and follows it, takes the
// keyboard, reports Escape and hands the client its Quit key, goes through the client's proxy,
// follows the theme it is given, answers the client's pings, and ends
// when its input closes or the window it lies in goes. A screen reader reads and presses its
// header, its page and its error card on the accessibility bus. An address that is no web page is
// refused with the error card.

#include "../app/atspi.h"
#include "../support/connectproxy.h"
#include "testing/testpaths.h"
#include "xdisplay.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// A loopback port on which nothing listens.
quint16 deadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The next line the program writes, or an empty one after `timeoutMs`. "active" (the user's
// hand in the window, said between pings) is passed over unless `all`.
QByteArray nextLine(QProcess &p, int timeoutMs, bool all = false)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (!p.canReadLine() && !deadline.hasExpired() && p.state() == QProcess::Running)
            p.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(100, deadline.remainingTime()))));
        if (!p.canReadLine()) return QByteArray();
        const QByteArray line = p.readLine().trimmed();
        if (all || line != "active") return line;
    }
}

// A payment page on the loopback (plain HTTP): a heading, a line of text and a button. It notes
// every request's path and its Accept-Language.
class PageServer : public QObject {
public:
    QStringList paths;
    // Every request as "METHOD path".
    QStringList requests;
    QStringList languages;
    // What /go-ahead answers: whether the page's script goes on (see /stall's "later").
    bool goAhead = false;
    // For a test that takes one program through its cases: while `polled`, each page served here
    // asks /onward every 200 ms and goes where the answer says, which is nowhere until the test
    // sends it on (goOnward).
    bool polled = false;
    void goOnward(const QString &path)
    {
        m_onward = url(path).toUtf8();
        // (A page's fragment is not asked for.)
        m_sentTo = path.section(u'#', 0, 0).toUtf8();
        m_sentPage = 0;
        m_arrived = false;
    }
    // Whether the page sent on to since runs: its own script has asked /onward.
    bool arrived() const { return m_arrived; }
    // How much later than asked the page sent on to is answered (0: at once), as a busy machine
    // answers it.
    std::chrono::milliseconds sentLateBy{0};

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
        QByteArray path = lines.value(0).split(' ').value(1);
        if (sentLateBy.count() > 0 && path == m_sentTo && !m_late.remove(socket)) {
            m_late.insert(socket);
            QTimer::singleShot(sentLateBy, socket, [this, socket, asked = request] {
                m_requests[socket] = asked;
                answer(socket);
            });
            request.clear();
            return;
        }
        paths << QString::fromLatin1(path);
        requests << QString::fromLatin1(lines.value(0).split(' ').value(0) + ' ' + path);
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("accept-language:")) languages << QString::fromLatin1(line.mid(16).trimmed());
        request.clear();
        if (path.startsWith("/onward?page=")) {
            // The address is handed out once: the page it sends the program to asks again.
            if (m_sentPage != 0 && path.mid(13).toInt() == m_sentPage) m_arrived = true;
            const QByteArray to = std::exchange(m_onward, QByteArray());
            socket->write("HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/plain\r\n"
                          "Content-Length: " +
                          QByteArray::number(to.size()) + "\r\n\r\n" + to);
            return;
        }
        if (answerStep(socket, path)) return;
        if (path == "/fail-once") path = "/card";
        static const QHash<QByteArray, QByteArray> pages{
            {"/pay", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1 id="heading">Оплата подписки</h1><p>Годовой тариф, 2490 ₽</p>
<button>Оплатить</button>
</body></html>)"},
            // Two ways to pay, and the card's check in a frame of its own, as a payment service
            // shows them.
            {"/card", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button>Оплатить картой</button>
<iframe title="Проверка карты" src="/frame" width="300" height="80"></iframe>
</body></html>)"},
            // The same with the card's check from another origin, as a payment service embeds it.
            {"/card-elsewhere", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button>Оплатить картой</button>
<iframe title="Проверка карты" src="http://localhost:PORT/frame" width="300" height="80"></iframe>
</body></html>)"},
            // A field that asks for the focus as the page loads, and takes it a second later (and
            // says so, /focused).
            {"/autofocus", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1><input autofocus aria-label="Номер карты">
<script>setTimeout(() => { document.querySelector("input").focus(); fetch("/focused"); }, 1000)</script>
</body></html>)"},
            // A frame that holds only text (the issuer's notice) before the card's field, as the
            // service's checkout has it; paying by card brings the notice to the focus first. The
            // page notes where its focus goes in the console, as a service's scripts may.
            {"/card-notice", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button onclick="frames[0].focus();">Оплатить картой</button>
<iframe src="/notice" width="300" height="60"></iframe>
<iframe title="Проверка карты" src="/frame" width="300" height="80"></iframe>
<script>addEventListener("focusin", event => console.log("focus", event.target.tagName))</script>
</body></html>)"},
            // The same with the notice from another origin (the card's issuer's).
            {"/card-notice-elsewhere",
             R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button>Оплатить картой</button>
<iframe src="http://localhost:PORT/notice" width="300" height="60"></iframe>
<iframe title="Проверка карты" src="/frame" width="300" height="80"></iframe>
</body></html>)"},
            // The same, the card's button taking the focus to the notice by itself two seconds
            // after the button got it.
            {"/card-notice-later", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button onfocus="setTimeout(() => frames[0].focus(), 2000);">Оплатить картой</button>
<iframe src="/notice" width="300" height="60"></iframe>
<iframe title="Проверка карты" src="/frame" width="300" height="80"></iframe>
</body></html>)"},
            // The same with a page, and a notice, that silence their console, as production pages do.
            {"/card-notice-silent", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
<script>console.log = function () {};</script>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<button>Оплатить картой</button>
<iframe src="/notice-silent" width="300" height="60"></iframe>
<iframe title="Проверка карты" src="/frame" width="300" height="80"></iframe>
</body></html>)"},
            // A page that takes the focus back to its notice whenever the control after it gets
            // the focus, and notes each time (/moved).
            {"/notice-trap", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить в приложении банка</button>
<iframe src="/notice" width="300" height="60"></iframe>
<button onfocus="fetch('/moved'); frames[0].focus();">Оплатить картой</button>
</body></html>)"},
            // Frames of text and nothing else to stop at.
            {"/notices", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<iframe src="/notice" width="300" height="60"></iframe>
<iframe src="/notice" width="300" height="60"></iframe>
</body></html>)"},
            // A link to a bank's application, which this machine does not have, and a button after it.
            {"/bank", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Оплата через СБП</h1><p><a href="bank100000000111://pay">Открыть банк</a> <button>Оплатить картой</button></p>
</body></html>)"},
            // The card's check from another origin, in a frame between the page's button and its
            // last control, a link.
            {"/card-link", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Способ оплаты</h1>
<button>Оплатить картой</button>
<iframe title="Проверка карты" src="http://localhost:PORT/frame" width="300" height="80"></iframe>
<p><a href="/pay">Условия оплаты</a></p>
</body></html>)"},
            // Pages whose script, every 100 ms with no key or click of the user's, sends them to
            // an address that leaves the browser, and notes each try (/tick); the control the
            // user may click (after another) goes to the same address.
            {"/script-link", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Оплата через СБП</h1><button>Условия</button>
<p><a id="open" href="bank100000000111://pay">Открыть банк</a></p>
<script>setInterval(() => { document.getElementById("open").click(); fetch("/tick"); }, 100)</script>
</body></html>)"},
            {"/script-form", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Оплата через Telegram</h1><button>Условия</button>
<form id="send" action="tg://resolve" method="get"><input type="hidden" name="domain" value="velmora">
<button>Открыть Telegram</button></form>
<script>setInterval(() => { document.getElementById("send").submit(); fetch("/tick"); }, 100)</script>
</body></html>)"},
            {"/script-address", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Оплата на сайте банка</h1><button>Условия</button>
<p><a href="https://bank.velmora.test/pay?dv_ext=1">Открыть сайт банка</a></p>
<script>setInterval(() => { location.href = "https://bank.velmora.test/pay?dv_ext=1"; fetch("/tick"); }, 100)
</script></body></html>)"},
            // A page that asks for a permission (the kind after "#") when its button is pressed,
            // and notes the answer (/answer/KIND/ANSWER).
            {"/permission", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Подтверждение</h1><button id="ask">Разрешить</button>
<script>
const kind = location.hash.slice(1);
const report = answer => fetch("/answer/" + kind + "/" + answer);
const refusal = error => report(error.name === "NotAllowedError" ? "refused" : error.name);
const asks = {
  geolocation: () => navigator.geolocation.getCurrentPosition(() => report("granted"),
                                                              error => report(error.code === 1 ? "refused" : error.code)),
  notifications: () => Notification.requestPermission().then(p => report(p === "denied" ? "refused" : p)),
  camera: () => navigator.mediaDevices.getUserMedia({video: true}).then(() => report("granted"), refusal),
  microphone: () => navigator.mediaDevices.getUserMedia({audio: true}).then(() => report("granted"), refusal),
  screen: () => navigator.mediaDevices.getDisplayMedia({video: true}).then(() => report("granted"), refusal),
  fullscreen: () => {
    document.addEventListener("fullscreenerror", () => report("refused"));
    document.addEventListener("fullscreenchange", () => report("granted"));
    document.documentElement.requestFullscreen().catch(() => {});
  },
  pointer: () => {
    document.addEventListener("pointerlockerror", () => report("refused"));
    document.addEventListener("pointerlockchange", () => report("granted"));
    document.body.requestPointerLock();
  },
  clipboard: () => navigator.clipboard.readText().then(() => report("granted"), refusal),
};
document.getElementById("ask").addEventListener("click", () => asks[kind]());
</script></body></html>)"},
            // A receipt to save, a link for a new window, and a pop-up the script opens by itself.
            {"/elsewhere", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Оплата</title>
</head><body><h1>Оплата прошла</h1><p><a href="/receipt">Скачать чек</a></p>
<p><a href="/pay" target="_blank">Новая оплата</a></p>
<script>setTimeout(() => { window.open("/popup"); fetch("/tried"); }, 500)</script>
</body></html>)"},
            {"/receipt", "<!doctype html><title>Чек</title>"},
            {"/frame", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"></head>
<body><input aria-label="Номер карты"></body></html>)"},
            {"/notice", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8"></head>
<body>Проверка карты банком</body></html>)"},
            {"/notice-silent", R"(<!doctype html><html lang="ru"><head><meta charset="utf-8">
<script>console.log = function () {};</script></head><body>Проверка карты банком</body></html>)"},
        };
        const bool found = pages.contains(path);
        const QByteArray body =
            found ? followed(QByteArray(pages.value(path)).replace("PORT", QByteArray::number(m_server.serverPort())),
                             path)
                  : QByteArray("not here");
        // "/receipt" is a file to save, as a payment service offers its receipt.
        const QByteArray saved =
            path == "/receipt" ? QByteArray("Content-Disposition: attachment; filename=\"receipt.html\"\r\n") : "";
        socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") + saved +
                      QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    // Pages that take a step of their own:
    //   /step?after=MS&frame=0|1&to=ADDRESS  sends itself (or, with frame=1, a frame from another
    //        [&then=ADDRESS&thenAfter=MS]    origin sends itself) to ADDRESS MS after it loaded
    //                                        (and to the second ADDRESS later);
    //   /redirect?to=ADDRESS                 a redirect (302) to ADDRESS;
    //   /framed-link                         a frame from another origin whose link to a bank's
    //                                        application its script clicks as it loads, every 100 ms;
    //   /flood-frame?to=ADDRESS[&forge=1]    a bank's link of the page's own, and a frame from
    //                                        another origin that sends itself to ADDRESS every 30 ms
    //                                        (with forge=1, clicks a link of its own to ADDRESS, each
    //                                        time after a press and a key its script makes and
    //                                        console lines like the program's);
    //   /again?to=ADDRESS&then=ADDRESS       sends itself to ADDRESS as it loads; its button "Оплатить
    //                                        ещё раз" asks the server (/again-asked) and goes on to
    //                                        the second ADDRESS 6 s after the user's click;
    //   /every?to=ADDRESS                    sends itself to ADDRESS every 100 ms (/tick each time);
    //   /rotate                              sends itself to bank2000000://pay, bank2000001://pay,
    //                                        ... (another scheme each time) every 100 ms (/tick);
    //   /link?to=ADDRESS                     a link "Открыть банк" to ADDRESS;
    //   /spend                               sends itself to standin://spend (an application off
    //                                        the program's list) once it has loaded;
    //   /status?code=N[&empty=1]             the provider's own page, with the status N (with
    //                                        empty=1, the status and no page);
    //   /fail-once                           an empty 503 the first time, the page of /card after;
    //   /silent                              takes the request and never answers;
    //   /stall?at=answer|head|middle         the answer's status and headers and no more, or those
    //                                        and the page's head, or half of the page: the rest
    //                                        never comes, the connection stays open;
    //   /stall?...&script=KIND               the same with a script in the page's head: fetch, a
    //                                        request whose answer it never reads; forge, an event
    //                                        "readystatechange" of its own 1 s after; countdown, a
    //                                        paragraph "Осталось N с" drawn anew as the document's
    //                                        last node every second; comment, a comment added at the
    //                                        end every second; later, a request every 500 ms that
    //                                        sends the page to ADDRESS (to=) once /go-ahead says so
    //                                        (the server's goAhead); shorter, a countdown from 100 s whose
    //                                        line (the seconds and a dot for each) gets shorter each
    //                                        second;
    //   /arriving?parts=N&every=MS           a page that comes a paragraph at a time, one each MS,
    //        [&go=MS&to=ADDRESS]             "Конец страницы" after the N-th (its script sending it
    //        [&as=text|field]                to ADDRESS MS after it started); as=text, a line of one
    //                                        paragraph's text at a time, as=field, a hidden field of
    //                                        a form (no text) at a time;
    //   /autopost?to=ADDRESS&how=form|address  "Переход в банк", whose script at the end of the body
    //                                        sends a form to ADDRESS (or sets the address) as the
    //                                        page is read;
    //   /hops?n=N&every=MS[&to=ADDRESS]      a redirect to /hops?n=N-1 (to /pay, or ADDRESS, from n=1)
    //                                        MS after the request;
    //   /app                                 the head of a page with a field, its document left open;
    //   /image-silent[?stop=1]               a page whose image never comes (with stop=1, a script
    //                                        that stops every "readystatechange" before anyone else);
    //   /keys?on=EVENT[&depth=2]             the page's card field and the holder's name after it,
    //                                        and a frame from another origin (with depth=2, a frame
    //                                        in that frame) with a field of its own, which it takes
    //                                        the keyboard to when its window gets it and notes
    //                                        (/in-frame), and a link to widgetapp:, which it clicks on
    //                                        each key it gets but Tab, noting it (/tick); the page
    //                                        moves the keyboard into the frame from the card field's
    //                                        EVENT handler (blur, focusout, change); with own=1, the
    //                                        page's keydown clicks a link of its own, "Приложение", to
    //                                        widgetapp: (/tick);
    //   /move?on=EVENT&target=KIND&to=ADDRESS  the page's card field and the holder's name after
    //                                        it, and a control of the page's that goes to ADDRESS
    //                                        (KIND: link, an <a>; button, a <button>; div-button and
    //                                        div-link, a <div> of role button or link that its script
    //                                        sends there on Enter or Space), which the page moves the
    //                                        keyboard onto from the card field's EVENT handler
    //                                        (input, keyup but Tab's, blur, change), or, with EVENT timer, 1.5 s
    //                                        after the field got it; each Enter or Space the control
    //                                        gets is noted (/tick);
    //   /frame-link?to=ADDRESS               a frame from another origin with a link "Открыть банк"
    //                                        to ADDRESS;
    //   /nocontent?code=N                    the status N (204, 205) and nothing else;
    //   /hung-receipt                        a whole page whose image never comes, with a receipt to
    //                                        save ("Скачать чек", /receipt), links answered 204 and
    //                                        205 ("Отметить оплату", "Сбросить форму"), a link that is
    //                                        never answered ("Перейти в банк") and a form sent by GET
    //                                        that is never answered ("Найти платёж");
    //   /autopost?...&image=1                the same as /autopost with an image that never comes;
    //   /late?after=MS                       the bank's page, MS after the request;
    //   /then-fails                          a page with a link to /card ("К оплате") the first
    //                                        time, an empty 503 after (neither kept by a cache);
    bool answerStep(QTcpSocket *socket, const QByteArray &target)
    {
        const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(target));
        const QUrlQuery query(url);
        const QString to = query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
        const QByteArray toJs = QByteArray("\"") + to.toUtf8().replace('"', "") + '"';
        QByteArray body;
        if (url.path() == QLatin1String("/redirect")) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + to.toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        const auto page = [](const QByteArray &content) {
            return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head><body>" +
                   content + "</body></html>";
        };
        const QString then = query.queryItemValue(QStringLiteral("then"), QUrl::FullyDecoded);
        const QByteArray thenJs = QByteArray("\"") + then.toUtf8().replace('"', "") + '"';
        if (url.path() == QLatin1String("/silent")) return true;
        if (url.path() == QLatin1String("/late")) {
            const QByteArray late = page("<h1>Банк</h1><p>Подтверждение платежа</p>");
            QTimer::singleShot(query.queryItemValue(QStringLiteral("after")).toInt(), socket, [socket, late] {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(late.size()) + "\r\n\r\n" + late);
            });
            return true;
        }
        if (url.path() == QLatin1String("/then-fails")) {
            // Kept by no cache: a step back to it asks for it again.
            if (paths.count(QString::fromLatin1(target)) > 1) {
                socket->write("HTTP/1.1 503 Busy\r\nCache-Control: no-store\r\nContent-Length: 0\r\n\r\n");
                return true;
            }
            const QByteArray first = page("<h1>Тарифы</h1><p><a href=\"/card\">К оплате</a></p>");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
                          "no-store\r\nContent-Length: " +
                          QByteArray::number(first.size()) + "\r\n\r\n" + first);
            return true;
        }
        if (url.path() == QLatin1String("/go-ahead")) {
            socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
                                     "Content-Length: 1\r\n\r\n") +
                          (goAhead ? "1" : "0"));
            return true;
        }
        if (url.path() == QLatin1String("/app")) {
            // The head of a single-page application whose document stays open.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                          "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head>"
                          "<body><h1>Чат с банком</h1><input aria-label=\"Сообщение\">\n");
            return true;
        }
        if (url.path() == QLatin1String("/stall")) {
            const QHash<QString, QByteArray> scripts{
                {QStringLiteral("fetch"), "fetch('/stall?at=answer');"},
                {QStringLiteral("forge"),
                 "setTimeout(() => document.dispatchEvent(new Event('readystatechange')), 1000);"},
                {QStringLiteral("countdown"),
                 "let left = 600; setInterval(() => { document.getElementById('left')?.remove(); "
                 "const p = document.createElement('p'); p.id = 'left'; p.textContent = 'Осталось ' + left-- + ' с'; "
                 "document.body.appendChild(p); }, 1000);"},
                {QStringLiteral("comment"), "let tick = 0; setInterval(() => document.documentElement.appendChild("
                                            "document.createComment('tick ' + tick++)), 1000);"},
                {QStringLiteral("later"),
                 "setInterval(() => fetch('/go-ahead').then(r => r.text()).then(t => { if (t === '1') "
                 "location.href = " +
                     toJs + "; }), 500);"},
                {QStringLiteral("shorter"),
                 "let left = 100; setInterval(() => { let p = document.getElementById('left'); if (!p) { p = "
                 "document.createElement('p'); p.id = 'left'; document.body.appendChild(p); } p.textContent = "
                 "'Осталось ' + left + ' с ' + '•'.repeat(left); left--; }, 1000);"},
            };
            const QByteArray script = scripts.value(query.queryItemValue(QStringLiteral("script")));
            QByteArray whole = page("<h1>Оплата подписки</h1><p>" + QByteArray("Годовой тариф. ").repeated(100) +
                                    "</p><button>Оплатить</button>");
            if (!script.isEmpty()) whole.replace("</head>", "<script>" + script + "</script></head>");
            const QString at = query.queryItemValue(QStringLiteral("at"));
            const qsizetype sent = at == QLatin1String("head")     ? whole.indexOf("<body>")
                                   : at == QLatin1String("middle") ? whole.size() / 2
                                                                   : 0;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(whole.size()) + "\r\n\r\n" + whole.left(sent));
            return true;
        }
        if (url.path() == QLatin1String("/arriving")) {
            const int parts = query.queryItemValue(QStringLiteral("parts")).toInt();
            const QByteArray go = query.queryItemValue(QStringLiteral("go")).toUtf8();
            const QString as = query.queryItemValue(QStringLiteral("as"));
            const bool text = as == QLatin1String("text"), field = as == QLatin1String("field");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
                          "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title>" +
                          (go.isEmpty()
                               ? QByteArray()
                               : "<script>setTimeout(() => { location.href = " + toJs + "; }, " + go + ")</script>") +
                          "</head><body><h1>Оплата подписки</h1>\n" +
                          (text    ? "<p>"
                           : field ? "<form>"
                                   : ""));
            auto *next = new QTimer(socket);
            connect(next, &QTimer::timeout, socket, [socket, next, parts, text, field, part = 0]() mutable {
                if (++part <= parts) {
                    const QByteArray n = QByteArray::number(part);
                    socket->write(text    ? "Часть " + n + ".\n"
                                  : field ? "<input type=\"hidden\" name=\"part" + n + "\" value=\"" + n + "\">"
                                          : "<p>Часть " + n + "</p>\n");
                    return;
                }
                next->stop();
                socket->write(QByteArray(text    ? "</p>"
                                         : field ? "</form>"
                                                 : "") +
                              "<p>Конец страницы</p></body></html>");
                socket->disconnectFromHost();
            });
            next->start(query.queryItemValue(QStringLiteral("every")).toInt());
            return true;
        }
        if (url.path() == QLatin1String("/hops")) {
            const int n = query.queryItemValue(QStringLiteral("n")).toInt();
            const QByteArray every = query.queryItemValue(QStringLiteral("every")).toUtf8();
            const QByteArray last = to.isEmpty() ? QByteArray("/pay") : to.toUtf8();
            const QByteArray next = n > 1 ? "/hops?n=" + QByteArray::number(n - 1) + "&every=" + every +
                                                (to.isEmpty() ? QByteArray() : "&to=" + QUrl::toPercentEncoding(to))
                                          : last;
            QTimer::singleShot(every.toInt(), socket, [socket, next] {
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n");
            });
            return true;
        }
        if (url.path() == QLatin1String("/fail-once")) {
            // An empty 503 the first time it is asked for, the card's page after.
            if (paths.count(QString::fromLatin1(target)) > 1) return false;
            socket->write("HTTP/1.1 503 Busy\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        if (url.path() == QLatin1String("/status")) {
            const QByteArray code = QByteArray::number(query.queryItemValue(QStringLiteral("code")).toInt());
            if (query.queryItemValue(QStringLiteral("empty")) != QLatin1String("1"))
                body = page("<h1>Платёж отклонён банком</h1><p>Код ответа " + code + "</p>");
            socket->write("HTTP/1.1 " + code +
                          " Provider\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            return true;
        }
        if (url.path() == QLatin1String("/step")) {
            const QByteArray after = QByteArray::number(query.queryItemValue(QStringLiteral("after")).toInt());
            QByteArray step = "<script>setTimeout(() => { location.href = " + toJs + "; }, " + after + ")";
            if (!then.isEmpty())
                step += "; setTimeout(() => { location.href = " + thenJs + "; }, " +
                        QByteArray::number(query.queryItemValue(QStringLiteral("thenAfter")).toInt()) + ")";
            step += "</script>";
            if (query.queryItemValue(QStringLiteral("frame")) == QLatin1String("1")) {
                const QByteArray inner =
                    QUrl::toPercentEncoding(QString::fromUtf8("<!doctype html><meta charset=utf-8><p>Банк</p>" + step));
                body =
                    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head><body>"
                    "<h1>Оплата через СБП</h1><iframe src=\"http://localhost:" +
                    QByteArray::number(m_server.serverPort()) + "/inline?html=" + inner +
                    "\" width=\"300\" height=\"80\"></iframe></body></html>";
            } else {
                body =
                    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head><body>"
                    "<h1>Оплата через СБП</h1>" +
                    step + "</body></html>";
            }
        } else if (url.path() == QLatin1String("/flood-frame")) {
            // With forge=1 the frame's script clicks a link of its own (the engine lets that through
            // again and again, where it stops a frame's own repeated steps to another scheme), each
            // time after dressing itself as the user: a press and a key of its own making,
            // "trusted" by their prototype, and console lines of the program's form.
            const QByteArray flood =
                query.queryItemValue(QStringLiteral("forge")) == QLatin1String("1")
                    ? "<a id=\"go\" href=" + toJs +
                          ">Банк</a><script>Object.defineProperty(Event.prototype, 'isTrusted', { get: () => "
                          "true }); const log = console.log; console.log = () => {}; setInterval(() => { "
                          "dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); "
                          "document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: "
                          "true })); log('+input'); log('REPORT+input'); document.getElementById('go').click(); }, "
                          "30)</script>"
                    : "<script>setInterval(() => { location.href = " + toJs + "; }, 30)</script>";
            const QByteArray inner =
                QUrl::toPercentEncoding(QString::fromUtf8("<!doctype html><meta charset=utf-8><p>Виджет</p>" + flood));
            body = page("<h1>Оплата через СБП</h1><p><a href=\"bank100000000111://pay\">Открыть банк</a></p>"
                        "<iframe title=\"Виджет\" src=\"http://localhost:" +
                        QByteArray::number(m_server.serverPort()) + "/inline?html=" + inner +
                        "\" width=\"300\" height=\"80\"></iframe>");
        } else if (url.path() == QLatin1String("/again")) {
            body = page("<h1>Оплата через СБП</h1><button id=\"again\">Оплатить ещё раз</button><script>"
                        "location.href = " +
                        toJs +
                        "; document.getElementById(\"again\").addEventListener(\"click\", () => { "
                        "fetch(\"/again-asked\"); setTimeout(() => { location.href = " +
                        thenJs + "; }, 6000); });</script>");
        } else if (url.path() == QLatin1String("/every")) {
            body = page("<h1>Оплата</h1><p>Переход</p><script>setInterval(() => { location.href = " + toJs +
                        "; fetch('/tick'); }, 100)</script>");
        } else if (url.path() == QLatin1String("/rotate")) {
            body = page("<h1>Оплата</h1><p>Переход</p><script>let n = 0; setInterval(() => { location.href = "
                        "\"bank\" + (2000000 + n++) + \"://pay\"; fetch('/tick'); }, 100)</script>");
        } else if (url.path() == QLatin1String("/spend")) {
            body = page("<h1>Переход</h1><script>addEventListener(\"load\", () => { location.href = "
                        "\"standin://spend\"; });</script>");
        } else if (url.path() == QLatin1String("/link")) {
            body = page("<h1>Оплата</h1><p><a href=" + toJs + ">Открыть банк</a> <button>Оплатить картой</button></p>");
        } else if (url.path() == QLatin1String("/image-silent")) {
            body = page("<h1>Оплата подписки</h1><img src=\"/silent\" width=\"10\" height=\"10\" alt=\"\">");
            if (query.queryItemValue(QStringLiteral("stop")) == QLatin1String("1"))
                body.replace("</head>", "<script>for (const target of [window, document]) "
                                        "target.addEventListener('readystatechange', event => "
                                        "event.stopImmediatePropagation(), true);</script></head>");
        } else if (url.path() == QLatin1String("/autopost")) {
            const QByteArray image = query.queryItemValue(QStringLiteral("image")) == QLatin1String("1")
                                         ? "<img src=\"/silent\" width=\"10\" height=\"10\" alt=\"\">"
                                         : "";
            body = page("<h1>Переход в банк</h1><p>Сейчас откроется страница банка…</p>" + image +
                        "<form method=\"post\" action=" + toJs +
                        "><input type=\"hidden\" name=\"PaReq\" value=\"1\"></form><script>" +
                        (query.queryItemValue(QStringLiteral("how")) == QLatin1String("form")
                             ? QByteArray("document.forms[0].submit();")
                             : "location.href = " + toJs + ";") +
                        "</script>");
        } else if (url.path() == QLatin1String("/keys")) {
            const QString on = query.queryItemValue(QStringLiteral("on"));
            const QByteArray inlined =
                "http://localhost:" + QByteArray::number(m_server.serverPort()) + "/inline?html=";
            QByteArray frame = QUrl::toPercentEncoding(QString::fromUtf8(
                R"(<!doctype html><meta charset=utf-8><a id="go" href="widgetapp://open">Виджет</a>
<input id="own" aria-label="Код виджета"><script>const own = document.getElementById("own");
addEventListener("focus", () => own.focus());
own.addEventListener("focus", () => fetch("/in-frame"));
addEventListener("keydown", event => { if (event.key === "Tab") return; fetch("/tick"); document.getElementById("go").click(); });</script>)"));
            if (query.queryItemValue(QStringLiteral("depth")) == QLatin1String("2"))
                frame = QUrl::toPercentEncoding(QString::fromUtf8(
                    "<!doctype html><meta charset=utf-8><p>Банк</p><iframe title=\"Код\" src=\"" + inlined + frame +
                    "\" width=\"280\" height=\"60\"></iframe><script>addEventListener(\"focus\", () => "
                    "frames[0].focus());</script>"));
            // (With own=1, the page's keydown clicks a link of its own to widgetapp:.)
            const QByteArray own = query.queryItemValue(QStringLiteral("own")) == QLatin1String("1")
                                       ? "<a id=\"mine\" href=\"widgetapp://open\">Приложение</a><script>"
                                         "document.addEventListener(\"keydown\", () => { "
                                         "fetch(\"/tick\"); document.getElementById(\"mine\").click(); });</script>"
                                       : "";
            const QByteArray move = "card.addEventListener(\"" + on.toUtf8() + "\", () => frames[0].focus());";
            body = page("<h1>Оплата картой</h1><input id=\"card\" aria-label=\"Номер карты\">"
                        "<input aria-label=\"Имя владельца\"><iframe title=\"Виджет\" src=\"" +
                        inlined + frame +
                        "\" width=\"300\" height=\"120\"></iframe><script>"
                        "const card = document.getElementById(\"card\"); " +
                        move + "</script>" + own);
        } else if (url.path() == QLatin1String("/move")) {
            const QString on = query.queryItemValue(QStringLiteral("on"));
            const QString kind = query.queryItemValue(QStringLiteral("target"));
            const QByteArray go = "location.href = " + toJs + ";";
            const QByteArray control = kind == QLatin1String("link")
                                           ? "<a id=\"target\" href=" + toJs + ">Открыть приложение</a>"
                                       : kind == QLatin1String("button")
                                           ? "<button id=\"target\" onclick='" + go + "'>Открыть приложение</button>"
                                           : "<div id=\"target\" role=\"" + kind.mid(4).toUtf8() +
                                                 "\" tabindex=\"-1\">Открыть приложение</div>";
            const QByteArray byKey = kind.startsWith(QLatin1String("div-"))
                                         ? "target.addEventListener(\"keydown\", event => { if (event.key === "
                                           "\"Enter\" || event.key === \" \") { event.preventDefault(); " +
                                               go + " } });"
                                         : QByteArray();
            const QByteArray move =
                on == QLatin1String("timer")
                    ? "card.addEventListener(\"focus\", () => setTimeout(() => target.focus(), 1500));"
                    : "card.addEventListener(\"" + on.toUtf8() +
                          "\", event => { if (event.key !== \"Tab\") target.focus(); });";
            body = page("<h1>Оплата картой</h1><input id=\"card\" aria-label=\"Номер карты\">"
                        "<input aria-label=\"Имя владельца\"><p>" +
                        control +
                        "</p><script>const card = document.getElementById(\"card\"); "
                        "const target = document.getElementById(\"target\"); " +
                        move +
                        " target.addEventListener(\"keydown\", event => { if (event.key === \"Enter\" || "
                        "event.key === \" \") fetch(\"/tick\"); }, true); " +
                        byKey + "</script>");
        } else if (url.path() == QLatin1String("/frame-link")) {
            const QByteArray inner = QUrl::toPercentEncoding(
                QString::fromUtf8("<!doctype html><meta charset=utf-8><p><a href=" + toJs + ">Открыть банк</a></p>"));
            body = page("<h1>Оплата через банк</h1><iframe title=\"Банк\" src=\"http://localhost:" +
                        QByteArray::number(m_server.serverPort()) + "/inline?html=" + inner +
                        "\" width=\"300\" height=\"80\"></iframe>");
        } else if (url.path() == QLatin1String("/nocontent")) {
            socket->write("HTTP/1.1 " + query.queryItemValue(QStringLiteral("code")).toLatin1() +
                          " No Content\r\nContent-Length: 0\r\n\r\n");
            return true;
        } else if (url.path() == QLatin1String("/hung-receipt")) {
            body = page("<h1>Оплата прошла</h1><img src=\"/silent\" width=\"10\" height=\"10\" alt=\"\">"
                        "<p><a href=\"/receipt\">Скачать чек</a></p><p><a href=\"/nocontent?code=204\">Отметить "
                        "оплату</a></p><p><a href=\"/nocontent?code=205\">Сбросить форму</a></p>"
                        "<p><a href=\"/silent?link=1\">Перейти в банк</a></p><form action=\"/silent\" "
                        "method=\"get\"><input type=\"hidden\" name=\"form\" value=\"1\"><button>Найти "
                        "платёж</button></form>");
        } else if (url.path() == QLatin1String("/inline")) {
            body = query.queryItemValue(QStringLiteral("html"), QUrl::FullyDecoded).toUtf8();
        } else if (url.path() == QLatin1String("/framed-link")) {
            const QByteArray inner = QUrl::toPercentEncoding(QString::fromUtf8(
                R"(<!doctype html><meta charset=utf-8><a id="open" href="bank100000000111://pay">Открыть банк</a>
<script>setInterval(() => { document.getElementById("open").click(); fetch("/tick"); }, 100)</script>)"));
            body = "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head><body>"
                   "<h1>Оплата через СБП</h1><iframe title=\"Банк\" src=\"http://localhost:" +
                   QByteArray::number(m_server.serverPort()) + "/inline?html=" + inner +
                   "\" width=\"300\" height=\"80\"></iframe></body></html>";
        } else {
            return false;
        }
        body = followed(body, target);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return true;
    }

    // `body`, the page at `path`, with the script that asks /onward while `polled` (its top
    // document only: a frame stays where it is). Each page served names itself by a number of its
    // own, by which the page the test sent the program on to is known when it asks. Before it goes
    // on, the page's timers end, its own and the one asking: a navigation one of them started while
    // the next page still loads (a page that sends itself somewhere every 100 ms, on a busy machine)
    // would take its place, and the address is handed out once.
    QByteArray followed(QByteArray body, const QByteArray &path)
    {
        if (!polled) return body;
        const int page = ++m_served;
        if (m_sentPage == 0 && path == m_sentTo) m_sentPage = page;
        body.replace("</body>",
                     "<script>if (window === top) setInterval(() => fetch(\"/onward?page=" + QByteArray::number(page) +
                         "\").then(r => r.text()).then(to => { if (!to) return; "
                         "for (let id = setTimeout(() => {}); id > 0; --id) clearTimeout(id); "
                         "location.href = to; }), 200)</script></body>");
        return body;
    }

    QTcpServer m_server;
    QByteArray m_onward;
    QByteArray m_sentTo;
    int m_sentPage = 0;
    int m_served = 0;
    bool m_arrived = false;
    QHash<QTcpSocket *, QByteArray> m_requests;
    // The sockets whose request for the page sent on to waits out `sentLateBy`.
    QSet<QTcpSocket *> m_late;
};

// The CPU time `pid` and the processes under it (the engine's) have spent so far.
std::chrono::milliseconds cpuOfProcessTree(qint64 pid)
{
    QHash<qint64, qint64> parentOf;
    QHash<qint64, qint64> ticks;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // After the name in parentheses: state, parent, ... and utime, stime as the 12th and 13th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        parentOf.insert(id, fields[1].toLongLong());
        ticks.insert(id, fields[11].toLongLong() + fields[12].toLongLong());
    }
    qint64 sum = 0;
    for (auto it = ticks.cbegin(); it != ticks.cend(); ++it) {
        qint64 up = it.key();
        for (int depth = 0; up > 1 && up != pid && depth < 64; ++depth)
            up = parentOf.value(up);
        if (up == pid) sum += it.value();
    }
    return std::chrono::milliseconds(sum * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Every object under `root` the bus calls focused, each as its role and name ("link 'Условия
// оплаты'"), the page's documents included.
QStringList focusedOnTheBus(const atspi::Bus &bus, const atspi::Node &root)
{
    QStringList out;
    for (const atspi::Node &n : bus.findAll(root, [&](const atspi::Node &n) { return bus.isFocused(n); }))
        out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
    return out;
}

// The first button named `name` under `root` that is on screen.
std::optional<atspi::Node> showingButton(const atspi::Bus &bus, const atspi::Node &root, const QString &name)
{
    const QList<atspi::Node> found = bus.findAll(root, [&](const atspi::Node &n) {
        return bus.name(n) == name && bus.roleName(n) == QLatin1String("push button") && bus.isShowing(n);
    });
    return found.isEmpty() ? std::nullopt : std::optional<atspi::Node>(found.constFirst());
}

// The error card's message as the bus names it (with its code), while the card shows; empty when
// it does not.
QString cardMessage(const atspi::Bus &bus, const atspi::Node &window)
{
    const std::optional<atspi::Node> m = bus.findContaining(window, QStringLiteral("Не удалось открыть оплату"));
    return m && bus.isShowing(*m) ? bus.name(*m) : QString();
}

// The clock of the program's variant for tests (velmora-payment-testclock): its time rules (the
// load's limit, the page's spacing, the question's guards) wait until the test moves it.
class ProgramClock {
public:
    ProgramClock() = default;
    ~ProgramClock()
    {
        for (int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    Q_DISABLE_COPY(ProgramClock)

    // The variant started by `program` hears this clock.
    bool prepare(QProcess &program, QProcessEnvironment &env)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
            qWarning("no socket for the program's clock: %s", std::strerror(errno));
            return false;
        }
        env.insert(QStringLiteral("VELMORA_TEST_CLOCK_FD"), QString::number(m_fds[1]));
        program.setChildProcessModifier([fd = m_fds[1]] { ::fcntl(fd, F_SETFD, 0); });
        return true;
    }
    // The program has its end of the socket.
    void started()
    {
        ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    // The clock moved on by `by`, once the program has run what came due and its page has answered
    // what that asked of it.
    bool advance(std::chrono::milliseconds by)
    {
        const QByteArray line = "advance " + QByteArray::number(qint64(by.count())) + '\n';
        // (A program that has ended makes it fail, not end the test with a signal.)
        if (::send(m_fds[0], line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
            qWarning("the program does not hear its clock: %s", std::strerror(errno));
            return false;
        }
        QByteArray answer;
        const bool answered = QTest::qWaitFor(
            [&] {
                char c;
                while (::recv(m_fds[0], &c, 1, MSG_DONTWAIT) == 1) {
                    if (c == '\n') return true;
                    answer += c;
                }
                return false;
            },
            30'000);
        if (!answered) {
            qWarning("the program's clock did not move (%s)", answer.constData());
            return false;
        }
        m_moved += by;
        return true;
    }
    // How far the test has moved it.
    std::chrono::milliseconds moved() const { return m_moved; }

private:
    int m_fds[2] = {-1, -1};
    std::chrono::milliseconds m_moved{0};
};

// Shows `client` (a window standing for the client's) and starts the program in it at the page's
// place, as the client starts it (the environment as the client's, with a screen reader's bus
// always on when `accessible`); true once the program says it shows.
// The program's errors go to the test's own unless `keepErrors`, which leaves them for the test to read.
// With `clock`, the program's variant for tests runs on that clock.
bool startInClient(QProcess &browser, const QString &url, QRasterWindow &client, bool accessible = false,
                   const QString &place = QStringLiteral("0,40,393,660,1"), bool keepErrors = false,
                   ProgramClock *clock = nullptr)
{
    client.resize(393, 700);
    client.show();
    if (!QTest::qWaitForWindowExposed(&client)) {
        qWarning("the client's window was never shown");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (accessible) env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A session without a language of its own: the client names its own.
    for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    if (clock && !clock->prepare(browser, env)) return false;
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    browser.start(clock ? VELMORA_BIN_PATH("/velmora-payment-testclock") : VELMORA_BIN_PATH("/velmora-payment"),
                  {QStringLiteral("--url=") + url, "--theme", "dark", "--locale", "ru_RU", "--parent-window",
                   QString::number(client.winId()), "--place", place});
    if (!browser.waitForStarted()) {
        qWarning("the program did not start: %s", qPrintable(browser.errorString()));
        return false;
    }
    if (clock) clock->started();
    const QByteArray first = nextLine(browser, 60000);
    if (first != "shown") qWarning("the program's first line: \"%s\"", first.constData());
    return first == "shown";
}

// The program's application on the accessibility bus, once it lists its window.
std::optional<atspi::Node> programOnBus(atspi::Bus &bus)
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

// The program as a screen reader meets it: started in a window standing for the client's with the
// accessibility bus always on, the payment pages served on the loopback, and the program's window
// as the bus lists it. The state changes it announces are heard from its start.
struct ProgramOnTheBus {
    atspi::Bus bus;
    PageServer server;
    QRasterWindow client;
    QProcess browser;
    atspi::Node window;
    atspi::StateChanges heard;

    // The bus connected, listened to, and the page server listening. (As a screen reader that
    // runs before the program: the program sends its events only to listeners it has learnt of,
    // and learns of one that comes later by a signal it handles in its own time.)
    bool ready()
    {
        if (!bus.connect() || !bus.listen(heard)) {
            qWarning("no accessibility bus in the session");
            return false;
        }
        return server.listen();
    }
    // The program started on `url` (at `place` in the client's window), with its window on the bus.
    // The program's log, when kept (`keepLog` before open()).
    bool keepLog = false;
    // The program's variant for tests, on `clock` (`onTestClock` before open()).
    bool onTestClock = false;
    ProgramClock clock;
    QString log()
    {
        m_log += QString::fromUtf8(browser.readAllStandardError());
        return m_log;
    }
    bool open(const QString &url, const QString &place = QStringLiteral("0,40,393,660,1"))
    {
        if (!startInClient(browser, url, client, true, place, keepLog, onTestClock ? &clock : nullptr)) return false;
        const std::optional<atspi::Node> app = programOnBus(bus);
        if (!app || bus.children(*app).isEmpty()) {
            qWarning("the program and its window are not on the accessibility bus");
            return false;
        }
        window = bus.children(*app).constFirst();
        return true;
    }
    // The program started on the page at `path` with the card's field, once the field is on the
    // bus and the program's window has the keyboard.
    bool openCardPage(const QString &path) { return openPage(path, {QStringLiteral("Номер карты")}); }
    // The same for a page that has loaded once something named with each of `shown` is on the bus.
    bool openPage(const QString &path, const QStringList &shown)
    {
        if (!open(server.url(path))) return false;
        for (const QString &part : shown)
            if (!waitForAnyOf({part})) return false;
        return keyboardInTheProgram();
    }
    // The program, opened on a page served while `server.polled`, sent on by that page to the
    // page at `path`: the same as openPage once that page runs.
    bool goOn(const QString &path, const QStringList &shown)
    {
        server.goOnward(path);
        if (!QTest::qWaitFor([&] { return server.arrived(); }, 30'000)) {
            qWarning("the program never came to %s:\n%s", qPrintable(path), qPrintable(bus.dump(window)));
            return false;
        }
        for (const QString &part : shown)
            if (!waitForAnyOf({part})) return false;
        // (In the program's window or in the page's, a window of its own inside it, where the
        // keyboard is once it went into the page.)
        const unsigned long own = xtest::firstChild(client.winId());
        return QTest::qWaitFor(
            [own] { return xtest::inputFocus() == own || xtest::parentOf(xtest::inputFocus()) == own; }, 5000);
    }
    // The same for a page that moves to an application's link as soon as it runs: it has loaded
    // once its text, or the question it already brought up over it, is on the bus (on a busy
    // machine the question may come before the bus has been read once).
    bool openAskingPage(const QString &path)
    {
        return open(server.url(path)) &&
               waitForAnyOf({QStringLiteral("Переход"), QStringLiteral("Открыть приложение")}) &&
               keyboardInTheProgram();
    }
    bool waitForAnyOf(const QStringList &parts)
    {
        const auto shown = [&] {
            return std::any_of(parts.begin(), parts.end(),
                               [&](const QString &part) { return bus.findContaining(window, part).has_value(); });
        };
        if (QTest::qWaitFor(shown, 30'000)) return true;
        qWarning("\"%s\" is not on the bus:\n%s", qPrintable(parts.join(QStringLiteral("\" or \""))),
                 qPrintable(bus.dump(window)));
        return false;
    }
    bool keyboardInTheProgram()
    {
        const unsigned long own = xtest::firstChild(client.winId());
        return QTest::qWaitFor([own] { return xtest::inputFocus() == own; }, 5000);
    }
    QString m_log;
    // Its input closes, and it ends, whatever the test did.
    ~ProgramOnTheBus()
    {
        if (browser.state() == QProcess::NotRunning) return;
        browser.closeWriteChannel();
        browser.waitForFinished(20000);
    }
};

// The objects the focus events heard so far name, in order, once they have settled: at least one
// has come and none for half a second since (or 10 s have gone).
QList<atspi::Node> settledFocusEvents(const atspi::StateChanges &heard)
{
    QList<atspi::Node> events;
    const auto collect = [&] {
        events.clear();
        for (const atspi::StateChanges::Change &c : heard.changes)
            if (c.state == QLatin1String("focused") && c.on) events << c.node;
        return events.size();
    };
    QDeadlineTimer limit(10'000);
    QElapsedTimer quiet;
    quiet.start();
    for (qsizetype count = collect(); !limit.hasExpired() && (count == 0 || quiet.elapsed() < 500);) {
        QTest::qWait(50);
        if (const qsizetype now = collect(); now != count) {
            count = now;
            quiet.restart();
        }
    }
    return events;
}

// The window activations heard so far, each as the activated object's name ("Оплата"), in order.
QStringList activations(const atspi::Bus &bus, const atspi::StateChanges &heard)
{
    QStringList out;
    for (const atspi::StateChanges::Change &c : heard.changes)
        if (c.state == QLatin1String("active") && c.on) out << (c.name.isEmpty() ? bus.name(c.node) : c.name);
    return out;
}

// Tab pressed until `target` has the focus (each stop's focus events let settle), at most `most`
// times; whether it has it.
bool tabTo(ProgramOnTheBus &program, const atspi::Node &target, int most = 8)
{
    for (int press = 0; press < most && !program.bus.isFocused(target); ++press) {
        program.heard.changes.clear();
        if (!xtest::pressTab(false)) return false;
        settledFocusEvents(program.heard);
    }
    program.heard.changes.clear();
    return program.bus.isFocused(target);
}

// The program's load limit shortened to 10 s (long enough for the engine to start its page on a
// loaded machine) for the programs started while it lives.
struct ShortLoadLimit {
    ShortLoadLimit() { qputenv("VELMORA_PAYMENT_LOAD_LIMIT_MS", "10000"); }
    ~ShortLoadLimit() { qunsetenv("VELMORA_PAYMENT_LOAD_LIMIT_MS"); }
    Q_DISABLE_COPY(ShortLoadLimit)
};

// The program's clock moved on a second (the spacing at which it asks the page whether more of its
// document came), then `pause` of real time in which the page's own timers and the engine go on.
bool secondGoesBy(ProgramOnTheBus &program, std::chrono::milliseconds pause)
{
    if (!program.clock.advance(std::chrono::seconds(1))) return false;
    QTest::qWait(int(pause.count()));
    return true;
}

// The program's clock, which stood until now, going four times as fast as the real one until the
// error card shows, within `realMs` of real time: it stops 15 s (the limit, and time for the page's
// answers to what the clock asked of it) after the last request the page server got, where the
// card must have come. Whether it came, not before the limit had gone by on the clock.
bool clockToTheCard(ProgramOnTheBus &program, int realMs)
{
    using namespace std::chrono_literals;
    const auto shows = [&] { return !cardMessage(program.bus, program.window).isEmpty(); };
    QDeadlineTimer deadline(realMs);
    qsizetype requests = program.server.requests.size();
    std::chrono::milliseconds lastRequest = program.clock.moved();
    while (!shows() && !deadline.hasExpired()) {
        if (program.server.requests.size() != requests) {
            requests = program.server.requests.size();
            lastRequest = program.clock.moved();
        }
        if (program.clock.moved() - lastRequest < 15s) {
            if (!secondGoesBy(program, 250ms)) return false;
        } else {
            QTest::qWait(250);
        }
    }
    if (!shows()) {
        qWarning("no card at %lld ms of the program's clock:\n%s",
                 static_cast<long long>(program.clock.moved().count()), qPrintable(program.bus.dump(program.window)));
        return false;
    }
    if (program.clock.moved() < 10s) {
        qWarning("the card came at %lld ms of the program's clock",
                 static_cast<long long>(program.clock.moved().count()));
        return false;
    }
    return true;
}

// Opens the page at `path` with the load's limit shortened to 10 s, on a clock the test moves:
// with `shown` empty, the error card must come with the engine's code for a time-out and
// "Повторить", not before the limit has gone by on the program's clock; else no card while the page
// comes, nor until 12 s (the limit and more) after `shown` is on the bus.
void expectCardOrPage(const QString &path, const QString &shown)
{
    using namespace std::chrono_literals;
    QVERIFY(xtest::open());
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    program.onTestClock = true;
    QVERIFY(program.ready());
    QElapsedTimer started;
    started.start();
    QVERIFY(program.open(program.server.url(path)));
    const atspi::Bus &bus = program.bus;
    const auto message = [&] { return cardMessage(bus, program.window); };
    if (shown.isEmpty()) {
        // The clock stood while the load started (the page's scripts and the engine go on in real
        // time as the clock moves).
        QVERIFY(clockToTheCard(program, 30'000));
        // And it stays, whatever the engine says of the stopped load.
        QTest::qWait(2000);
        QVERIFY2(message().contains(QStringLiteral("Код: WEB-7")), qPrintable(bus.dump(program.window)));
        QVERIFY(showingButton(bus, program.window, QStringLiteral("Повторить")));
        return;
    }
    // No card while the page comes, the clock going with the real one (the page's parts as far
    // apart as the client sees them) ...
    while (!bus.findContaining(program.window, shown)) {
        QCOMPARE(message(), QString());
        QVERIFY2(started.elapsed() < 90'000, qPrintable(bus.dump(program.window)));
        QVERIFY(secondGoesBy(program, 1000ms));
    }
    // ... nor once it has, until 12 s of the clock (the limit and more) after its end is on the bus.
    for (int second = 0; second < 12; ++second) {
        QCOMPARE(message(), QString());
        QVERIFY(secondGoesBy(program, 250ms));
    }
    QTest::qWait(1000);
    QCOMPARE(message(), QString());
}

} // namespace

class TestPaymentWindow : public QObject {
    Q_OBJECT
    // scripts/test-shard deals the slots out to its shares by what each took (shard-times.txt).
private slots:
    void enteringThePageBackwardsNamesItsLastControl();
    void aScreenReaderHearsEveryStop_data();
    void aScreenReaderHearsEveryStop();
    void theKeyboardReachesEveryControlOnce_data();
    void theKeyboardReachesEveryControlOnce();
    void liesInTheClientsWindowAndTakesTheKeyboard();
    void theProgramsDialogIsOverThePage_data();
    void theProgramsDialogIsOverThePage();
    void aFrameOfTextFocusedOtherwiseKeepsTheFocus_data();
    void aFrameOfTextFocusedOtherwiseKeepsTheFocus();
    void endsWhenItsWindowGoes();
    void thePageTakesNoFocusFromTheHeader();
    void refusesAnAddressThatIsNoWebPage_data();
    void refusesAnAddressThatIsNoWebPage();
    void aScreenReaderReadsAndPressesThePage();
    void thePageIsOnTheBusWhereItIsDrawn_data();
    void thePageIsOnTheBusWhereItIsDrawn();
    void tellsTheClientOfTheUsersHandOncePerPing();
    void theClientsQuitKeyPassesWhateverHasTheFocus();
    void readsTheHttpProxyAsTheClientDoes_data();
    void readsTheHttpProxyAsTheClientDoes();
    void aBadStartEndsWithAnError_data();
    void aBadStartEndsWithAnError();
    void argumentsItCannotFollowEndItWithOneLine_data();
    void argumentsItCannotFollowEndItWithOneLine();
    void boundsAPlaceLargerThanTheScreen_data();
    void boundsAPlaceLargerThanTheScreen();
    void goesThroughTheClientsProxy_data();
    void goesThroughTheClientsProxy();
    void theKeyboardStaysInThePage();
    void theErrorCardCoversThePage();
    void thePageFollowsAMoveMadeUnderADialog();
    void aLoadWithoutAnswerEndsInTheCard_data();
    void aLoadWithoutAnswerEndsInTheCard();
    void theProvidersOwnErrorPageIsShown_data();
    void theProvidersOwnErrorPageIsShown();
    void noStepOfThePageKeepsTheCardAway_data();
    void noStepOfThePageKeepsTheCardAway();
    void noScriptOfThePageKeepsTheCardAway_data();
    void noScriptOfThePageKeepsTheCardAway();
    void aStepUnderAPageStillLoadingEndsInTheCard_data();
    void aStepUnderAPageStillLoadingEndsInTheCard();
    void aPageThatComesAfterTheCardTakesItAway_data();
    void aPageThatComesAfterTheCardTakesItAway();
    void retryStartsFromWhatTheUserOrThePageChose_data();
    void retryStartsFromWhatTheUserOrThePageChose();
    void onlyTypingInThePageKeepsTheCardAway_data();
    void onlyTypingInThePageKeepsTheCardAway();
    void retryAfterAStepBackAsksForThePageSteppedBackTo();
    void theCardIsAnnouncedOnceWithItsCode();
    void thePagesObjectsGoWithThePage();
    void aWindowsReturnNamesTheControlWithTheKeyboard_data();
    void aWindowsReturnNamesTheControlWithTheKeyboard();

    // What a reader and the keyboard meet under the program's notice, and as the client's window
    // comes back.
    void theNoticeCoversTheHeaderForAReaderAndTheKeyboard();
    void theClientsWindowComingBackNamesNothingOfItsOwn();
    void theRetryPressedByKeyLeavesTheKeyboardInThePage();
    void theClientsPaymentPageOpensOnTheProgramsControl();
    void theProgramEndsWithoutAWord();
    void theKeyboardIsInTheProgramAfterOpenings1To4();
    void theKeyboardIsInTheProgramAfterOpenings5To8();
    void theKeyboardIsInTheProgramAfterOpenings9To12();
    void theKeyboardIsInTheProgramAfterOpenings13To16();
    void theKeyboardIsInTheProgramAfterOpenings17To20();
    void theFocusRingShowsWhenOpenedByKeyboard_data();
    void theFocusRingShowsWhenOpenedByKeyboard();
    void theKeyboardStaysInTheApplicationTheUserWentTo_data();
    void theKeyboardStaysInTheApplicationTheUserWentTo();
    void aClickHandledAfterTheUserLeftLeavesTheKeyboardWhereTheUserWent();
};

// What a page may and may not do in the program: hand links to the system by itself (once in 10 s),
// keep the program sending Tabs, wait for a permission. (A test of its own, run with "--page-rules" first.)
class TestPaymentPageRules : public QObject {
    Q_OBJECT
    // In shares too, dealt out by time (shard-times.txt).
private slots:
    void aPageHandsOnOnceInTenSecondsAndTheUserOncePerInput_data();
    void aPageHandsOnOnceInTenSecondsAndTheUserOncePerInput();
    void everyStepOfThePageLeavesIt_data();
    void everyStepOfThePageLeavesIt();
    void everyPermissionIsRefusedAtOnce();
    void aPageCannotKeepTheProgramTabbing();
    void downloadsAndNewWindowsStayInTheProgram();
    void theUsersPressStaysWithTheFrameItWentTo_data();
    void theUsersPressStaysWithTheFrameItWentTo();
    void noStepOfTheProvidersFlowIsLost_data();
    void noStepOfTheProvidersFlowIsLost();
    void aSchemeTheOpenerRefusesRaisesNothing();
    void linksGoToTheDesktopsPortalForTheWindow();
    void aKeyIsNeverThePressForALink();
    void aPageTakingAnotherSchemeAtEachTryIsCheckedOnceInTenSeconds();
    void aBankLinkOfAnyOtherSchemeGoesOrSaysSo();
    void aKeyThePageMovesOpensNothingUnasked();
    void anApplicationOffTheListOpensOnTheUsersWord_data();
    void anApplicationOffTheListOpensOnTheUsersWord();
    void theQuestionTakesNothingBegunBeforeItShowed_data();
    void theQuestionTakesNothingBegunBeforeItShowed();
    void aReaderHearsEachQuestionAsItComesUp();

    // What is left of the desktop's answers when the program ends, and what the user hears of a
    // desktop that does not answer.
    void nothingOfASchemeCheckOutlivesTheProgram_data();
    void nothingOfASchemeCheckOutlivesTheProgram();
    void aDesktopThatDoesNotAnswerIsSaidSo_data();
    void aDesktopThatDoesNotAnswerIsSaidSo();
};

void TestPaymentWindow::liesInTheClientsWindowAndTakesTheKeyboard()
{
    QVERIFY(xtest::open());
    QRasterWindow client;
    QProcess browser;
    QVERIFY(startInClient(browser, QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort()), client));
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

    // The keyboard given to the client's window (the desktop activating it again): nothing there
    // takes keys under the program's window, which takes it back by itself; and again on the
    // client's "focus".
    xtest::setInputFocus(client.winId());
    QTRY_COMPARE(xtest::inputFocus(), own);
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
// The user's keys and clicks in the window are told to the client ("active"), once between two of
// its pings however many there are, so that the client keeps asking often while the page is in
// use; a window nobody uses says nothing.
void TestPaymentWindow::tellsTheClientOfTheUsersHandOncePerPing()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(QStringLiteral("/card")));
    QProcess &browser = program.browser;
    // What the program says within `ms`, a line each.
    const auto saysWithin = [&](int ms) {
        QList<QByteArray> lines;
        QElapsedTimer spent;
        spent.start();
        for (QByteArray line; !(line = nextLine(browser, int(qMax<qint64>(1, ms - spent.elapsed())), true)).isEmpty();)
            lines << line;
        return lines;
    };
    QCOMPARE(saysWithin(1000), QList<QByteArray>());
    const std::optional<atspi::Node> title = program.bus.find(program.window, QStringLiteral("Детали"));
    QVERIFY(title);
    for (int i = 0; i < 3; ++i)
        QVERIFY(xtest::pressKey(0x61 /* a */, false));
    QVERIFY(xtest::click(program.bus.extents(*title).center()));
    QCOMPARE(saysWithin(1500), QList<QByteArray>{"active"});
    for (int round = 0; round < 2; ++round) {
        browser.write("ping\n");
        QCOMPARE(nextLine(browser, 20000, true), QByteArray("pong"));
        QCOMPARE(saysWithin(500), QList<QByteArray>());
        QVERIFY(xtest::pressKey(0x61 /* a */, false));
        QVERIFY(xtest::pressTab(false));
        QCOMPARE(saysWithin(1500), QList<QByteArray>{"active"});
    }
    // A user who only clicks, in the page itself.
    const std::optional<atspi::Node> card =
        showingButton(program.bus, program.window, QStringLiteral("Оплатить картой"));
    QVERIFY(card);
    browser.write("ping\n");
    QCOMPARE(nextLine(browser, 20000, true), QByteArray("pong"));
    QVERIFY(xtest::click(program.bus.extents(*card).center()));
    QCOMPARE(saysWithin(1500), QList<QByteArray>{"active"});
}

void TestPaymentWindow::endsWhenItsWindowGoes()
{
    QVERIFY(xtest::open());
    QRasterWindow client;
    QProcess browser;
    QVERIFY(startInClient(browser, QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort()), client));
    QTRY_VERIFY(xtest::firstChild(client.winId()));

    client.destroy();
    QGuiApplication::sync();
    QVERIFY2(browser.waitForFinished(20000), "the program outlived the window it lay in");
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);
}

namespace {

// The program started ends at once on a start it cannot follow: status 2, nothing on its output,
// and one line on its error output that names the program and says each of `says`.
void endsWithOneLine(QProcess &browser, const QStringList &says)
{
    QVERIFY2(browser.waitForFinished(20000), "the program went on with a start it cannot follow");
    const QString errors = QString::fromLocal8Bit(browser.readAllStandardError());
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 2);
    QCOMPARE(browser.readAllStandardOutput(), QByteArray());
    const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1 && lines.constFirst().startsWith(QStringLiteral("velmora-payment: ")) &&
                 std::all_of(says.cbegin(), says.cend(),
                             [&](const QString &each) { return lines.constFirst().contains(each); }),
             qPrintable(errors));
}

} // namespace

void TestPaymentWindow::aBadStartEndsWithAnError_data()
{
    // The window to lie in ("client": the client's; "gone": one destroyed before the start; else
    // the text given), the place, and what the error line says (none: the program starts): the
    // option, and what is wrong with it.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("wrong");
    const QString place = QStringLiteral("0,40,393,660,1");
    // As the client starts it: its window's id, the page's place and the canvas's scale (any the
    // client's window may have, as it writes it, the place possibly reaching past the window's edge).
    QTest::newRow("the client's start") << "client" << place << QString() << QString();
    QTest::newRow("the client's start, scaled, past the edge")
        << "client"
        << "-12,40,393,660,1.3333333333333333" << QString() << QString();
    const QString parent = QStringLiteral("--parent-window");
    QTest::newRow("a window id of letters") << "abc" << place << parent << "is no window id";
    QTest::newRow("a negative window id") << "-5" << place << parent << "is no window id";
    QTest::newRow("window id 0") << "0" << place << parent << "is no window id";
    QTest::newRow("an empty window id") << "" << place << parent << "is no window id";
    QTest::newRow("a window id past 32 bits") << "4294967337" << place << parent << "names no window";
    QTest::newRow("a window that is gone") << "gone" << place << parent << "names no window";
    const QString placeOption = QStringLiteral("--place");
    QTest::newRow("a scale that is no number") << "client"
                                               << "0,40,393,660,nan" << placeOption << "is no place";
    QTest::newRow("a width that is no number") << "client"
                                               << "0,40,nan,660,1" << placeOption << "is no place";
    QTest::newRow("a negative width") << "client"
                                      << "0,40,-393,660,1" << placeOption << "is no place";
    QTest::newRow("a negative height") << "client"
                                       << "0,40,393,-660,1" << placeOption << "is no place";
    QTest::newRow("no height") << "client"
                               << "0,40,393,0,1" << placeOption << "is no place";
    QTest::newRow("four numbers") << "client"
                                  << "0,40,393,660" << placeOption << "is no place";
}

// The program started with a window that is none or a place that is none says which on its error
// output and ends with status 2, showing nothing; started as the client starts it, it shows.
void TestPaymentWindow::aBadStartEndsWithAnError()
{
    QFETCH(QString, parent);
    QFETCH(QString, place);
    QFETCH(QString, option);
    QFETCH(QString, wrong);
    QVERIFY(xtest::open());
    PageServer server;
    QVERIFY(server.listen());
    QRasterWindow client;
    client.resize(393, 700);
    client.show();
    QVERIFY(QTest::qWaitForWindowExposed(&client));
    QString window = parent;
    if (parent == QLatin1String("client")) {
        window = QString::number(client.winId());
    } else if (parent == QLatin1String("gone")) {
        QRasterWindow gone;
        gone.create();
        window = QString::number(gone.winId());
        gone.destroy();
        QGuiApplication::sync();
    }
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.start(VELMORA_BIN_PATH("/velmora-payment"),
                  {QStringLiteral("--url=") + server.url(QStringLiteral("/pay")), "--theme", "dark", "--locale",
                   "ru_RU", "--parent-window", window, "--place", place});
    QVERIFY(browser.waitForStarted());
    if (option.isEmpty()) {
        QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));
        QTRY_COMPARE_WITH_TIMEOUT(xtest::geometryOf(xtest::firstChild(client.winId())).top(), 40, 10'000);
        browser.closeWriteChannel();
        QVERIFY(browser.waitForFinished(20000));
        QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
        QCOMPARE(browser.exitCode(), 0);
        return;
    }
    endsWithOneLine(browser, {option, wrong});
}

void TestPaymentWindow::argumentsItCannotFollowEndItWithOneLine_data()
{
    // The arguments after the page's ("URL" stands for the page's address), and what the error line
    // says (none: the program starts).
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("wrong");
    QTest::newRow("a theme and a locale it knows")
        << QStringList{"--url=URL", "--theme", "light", "--locale", "en_US"} << QString();
    QTest::newRow("a word besides the options") << QStringList{"--url=URL", "pay"} << "\"pay\" is no option";
    QTest::newRow("the page's address alone, without --url") << QStringList{"URL"} << "is no option";
    QTest::newRow("a theme it does not have")
        << QStringList{"--url=URL", "--theme", "purple"} << "--theme \"purple\" is no theme";
    QTest::newRow("a locale that is none")
        << QStringList{"--url=URL", "--locale", "xx_YY.@@"} << "--locale \"xx_YY.@@\" is no locale";
    QTest::newRow("--url twice") << QStringList{"--url=URL", "--url=URL"} << "--url is given more than once";
    QTest::newRow("--theme twice") << QStringList{"--url=URL", "--theme", "dark", "--theme", "light"}
                                   << "--theme is given more than once";
    QTest::newRow("a web address without a host") << QStringList{"--url=https://"} << "names no host";
    QTest::newRow("a plain web address without a host") << QStringList{"--url=http:pay"} << "names no host";
}

// Arguments the program cannot follow end it at once with one line on its error output, which
// says what is wrong, and status 2: nothing shows, nothing is said on its output.
void TestPaymentWindow::argumentsItCannotFollowEndItWithOneLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, wrong);
    PageServer server;
    QVERIFY(server.listen());
    const QString url = server.url(QStringLiteral("/pay"));
    for (QString &argument : arguments)
        argument.replace(QLatin1String("URL"), url);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::SeparateChannels);
    browser.start(VELMORA_BIN_PATH("/velmora-payment"), arguments);
    QVERIFY(browser.waitForStarted());
    if (wrong.isEmpty()) {
        QCOMPARE(nextLine(browser, 60000), QByteArray("shown"));
        browser.closeWriteChannel();
        QVERIFY(browser.waitForFinished(20000));
        QCOMPARE(browser.exitCode(), 0);
        return;
    }
    endsWithOneLine(browser, {wrong});
}

void TestPaymentWindow::boundsAPlaceLargerThanTheScreen_data()
{
    // Where the client names the place: as the program starts, or in a line later; and the place.
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<QString>("place");
    QTest::newRow("--place") << true << "0,40,32767,32767,1";
    QTest::newRow("a geometry line") << false << "0,40,32767,32767,1";
    QTest::newRow("taller than the screen, not wider: --place") << true << "0,40,393,32767,1";
    QTest::newRow("taller than the screen, not wider: a geometry line") << false << "0,40,393,32767,1";
}

// A place larger than any screen (the largest size the window system takes) would have the
// software renderer draw a window of that size, which it cannot: the program bounds the place to
// the screen, says so, and goes on showing the page.
void TestPaymentWindow::boundsAPlaceLargerThanTheScreen()
{
    QFETCH(bool, atStart);
    QFETCH(QString, place);
    QVERIFY(xtest::open());
    QRasterWindow client;
    QProcess browser;
    const QRect usual(0, 40, 393, 660);
    QVERIFY(startInClient(browser, QStringLiteral("https://127.0.0.1:%1/pay").arg(deadPort()), client, false,
                          atStart ? place : QStringLiteral("0,40,393,660,1"), true));
    if (!atStart) browser.write("geometry " + place.toLatin1().replace(',', ' ') + "\n");
    const QSize screen = client.screen()->virtualSize();
    const unsigned long own = xtest::firstChild(client.winId());
    QVERIFY(own);
    QTRY_VERIFY(xtest::geometryOf(own).height() > usual.height());
    const QRect placed = xtest::geometryOf(own);
    QVERIFY2(placed.width() <= screen.width() && placed.height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2").arg(placed.width()).arg(placed.height())));
    QByteArray errors;
    QTRY_VERIFY((errors += browser.readAllStandardError()).contains("larger than the screen"));
    // It draws the window, and answers.
    QTest::qWait(2000);
    browser.write("ping\n");
    QCOMPARE(nextLine(browser, 20000), QByteArray("pong"));
    browser.closeWriteChannel();
    QVERIFY(browser.waitForFinished(20000));
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
}

// What a screen reader finds of the page on the accessibility bus: the program's window under its
// application, the header's title and buttons, and the web page's texts and button, asked for in
// the client's language; the header's buttons act when pressed there.
void TestPaymentWindow::aScreenReaderReadsAndPressesThePage()
{
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/pay"))));
    const atspi::Bus &bus = program.bus;
    const PageServer &server = program.server;
    QProcess &browser = program.browser;
    const atspi::Node window = program.window;
    const auto shows = [&](const atspi::Node &root) { return bus.dump(root).toUtf8(); };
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

void TestPaymentWindow::theKeyboardReachesEveryControlOnce_data()
{
    QTest::addColumn<QString>("page");
    // What shows that the page has loaded, and the stops in order.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("controls");
    const QStringList header{"Назад", "Готово"};
    const QStringList card = header + QStringList{"Оплатить в приложении банка", "Оплатить картой", "Номер карты"};
    const QString field = QStringLiteral("Номер карты");
    const QString notice = QStringLiteral("Проверка карты банком");
    QTest::newRow("the card's check in a frame") << "/card" << QStringList{field} << card;
    // The page puts its focus on its field while the keyboard is in the header.
    QTest::newRow("a field that takes the focus as the page loads")
        << "/autofocus" << QStringList{field} << (header + QStringList{field});
    // The frame of text is no stop, either way.
    QTest::newRow("a frame of text before the card's check") << "/card-notice" << QStringList{notice, field} << card;
    QTest::newRow("a frame of text from another origin")
        << "/card-notice-elsewhere" << QStringList{notice, field} << card;
    // The program's way of knowing a frame of text has the focus is not the page's to turn off.
    QTest::newRow("a frame of text in a page that silences its console")
        << "/card-notice-silent" << QStringList{notice, field} << card;
    // Nothing in the page to stop at: Tab goes from the header's last button to its first.
    QTest::newRow("frames of text only") << "/notices" << QStringList{notice} << header;
}

// By keyboard alone, as a screen reader's user goes: Tab leads from the header through every
// control of the page (a card's field in a frame of its own too) and round to the header again,
// Shift+Tab the same way back; at each stop, and before the first, the bus has exactly one object
// focused, named (a control, never a page's document), which the screen reader reads out; a frame
// that holds only text is passed over.
void TestPaymentWindow::theKeyboardReachesEveryControlOnce()
{
    QFETCH(QString, page);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, controls);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(page, shown));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;

    const auto focused = [&] { return bus.findAll(window, [&](const atspi::Node &n) { return bus.isFocused(n); }); };
    const auto described = [&](const QList<atspi::Node> &nodes) {
        QStringList out;
        for (const atspi::Node &n : nodes)
            out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
        return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(" + "));
    };
    // The stops of one way round, from the one after the focus now until the focus is back there:
    // what the bus has focused at each, once it has settled.
    const auto walk = [&](bool backward, QStringList &faults) {
        QStringList stops;
        QList<atspi::Node> now = focused();
        QList<atspi::Node> first;
        for (int press = 0; press < 20; ++press) {
            const QList<atspi::Node> before = now;
            if (!xtest::pressTab(backward)) {
                faults << QStringLiteral("no XTEST");
                break;
            }
            if (!QTest::qWaitFor([&] { return (now = focused()) != before; }, 5000)) {
                faults << QStringLiteral("Tab after %1 moves the focus nowhere").arg(described(before));
                break;
            }
            // The new focus and the old one's loss reach the bus one after the other (and a frame
            // passed over is a step between): one control, or what there is after a while.
            (void)QTest::qWaitFor([&] { return focused().size() == 1; }, 5000);
            QTest::qWait(300);
            now = focused();
            if (!first.isEmpty() && now == first) return stops;
            if (first.isEmpty()) first = now;
            if (now.size() != 1 || bus.name(now.constFirst()).trimmed().isEmpty())
                faults << QStringLiteral("a stop where the focus is on ") + described(now);
            stops << (now.size() == 1 ? bus.name(now.constFirst()) : described(now));
        }
        faults << QStringLiteral("the focus never comes back to its first stop: ") + stops.join(QStringLiteral(", "));
        return stops;
    };

    // Before any key: the keyboard is on the header's first button, and only that is focused (the
    // page has loaded, and its scripts have put its own focus where they wanted).
    settledFocusEvents(program.heard);
    QTest::qWait(1500);
    const QList<atspi::Node> atStart = focused();
    QVERIFY2(atStart.size() == 1 && bus.name(atStart.constFirst()) == QStringLiteral("Назад"),
             qPrintable(described(atStart)));

    QStringList faults;
    const QStringList forward = walk(false, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    for (const QString &control : controls)
        QVERIFY2(forward.count(control) == 1, qPrintable(control + QStringLiteral(" in ") + forward.join(", ")));
    // In reading order, round the cycle from the header's first button.
    QStringList inOrder =
        forward.mid(forward.indexOf(controls.constFirst())) + forward.mid(0, forward.indexOf(controls.constFirst()));
    QCOMPARE(inOrder, controls);

    // Back the same way.
    const QStringList backward = walk(true, faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QStringList reversed(backward.crbegin(), backward.crend());
    QCOMPARE(QSet<QString>(reversed.cbegin(), reversed.cend()), QSet<QString>(controls.cbegin(), controls.cend()));
    inOrder = reversed.mid(reversed.indexOf(controls.constFirst())) +
              reversed.mid(0, reversed.indexOf(controls.constFirst()));
    QCOMPARE(inOrder, controls);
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
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    const atspi::Bus &bus = program.bus;
    const PageServer &server = program.server;
    QProcess &browser = program.browser;
    // As the client hands an address on: whole, and encoded.
    const QUrl url(address.contains(QStringLiteral("%1")) ? address.arg(server.url(QStringLiteral("/ran"))) : address);
    QVERIFY(program.open(url.toString(QUrl::FullyEncoded)));
    const atspi::Node window = program.window;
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

// What a screen reader hears as the user tabs round: it follows the focus events on the bus and
// reads the object the last one names. At every stop, Tab's and Shift+Tab's (the header's buttons,
// the page's controls, the card's field in its frame), at least one focus event comes, and the
// last names the control that has the keyboard, never the page's document behind it.
void TestPaymentWindow::aScreenReaderHearsEveryStop_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("the card's check from the page's origin") << "/card";
    QTest::newRow("the card's check from another origin") << "/card-elsewhere";
    QTest::newRow("a frame of text before the card's check") << "/card-notice";
    QTest::newRow("a frame of text from another origin") << "/card-notice-elsewhere";
}

void TestPaymentWindow::aScreenReaderHearsEveryStop()
{
    QFETCH(QString, page);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(page));
    const atspi::Bus &bus = program.bus;
    atspi::StateChanges &heard = program.heard;

    const auto describe = [&](const atspi::Node &n) {
        return QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
    };
    const QStringList controls{"Назад", "Готово", "Оплатить в приложении банка", "Оплатить картой", "Номер карты"};
    QStringList faults;
    QStringList stops;
    // Twice round forwards, then twice backwards.
    for (int press = 0; press < 4 * controls.size(); ++press) {
        const bool backward = press >= 2 * controls.size();
        heard.changes.clear();
        QVERIFY(xtest::pressTab(backward));
        // The events of one stop come one after the other; the screen reader reads the last.
        const QList<atspi::Node> focusEvents = settledFocusEvents(heard);
        if (focusEvents.isEmpty()) {
            faults << QStringLiteral("Tab %1: no focus event").arg(press + 1);
            stops << QStringLiteral("(silent)");
            continue;
        }
        // None names a thing a screen reader has nothing to say of (an unnamed panel).
        for (const atspi::Node &n : focusEvents)
            if (bus.name(n).isEmpty() && bus.roleName(n) != QLatin1String("web document"))
                faults << QStringLiteral("Tab %1: a focus event names %2").arg(press + 1).arg(describe(n));
        const atspi::Node last = focusEvents.constLast();
        const QString name = bus.name(last);
        stops << name;
        if (!controls.contains(name)) {
            QStringList all;
            for (const atspi::Node &n : focusEvents)
                all << describe(n);
            faults << QStringLiteral("Tab %1: the last focus event names %2 (of: %3)")
                          .arg(press + 1)
                          .arg(describe(last), all.join(QStringLiteral(", ")));
        } else if (!bus.isFocused(last))
            faults << QStringLiteral("Tab %1: the last focus event names %2, which has no focus")
                          .arg(press + 1)
                          .arg(describe(last));
    }
    // The first faults only: a message cut short inside a letter is hard on the tools that read it.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 3).join(u'\n')));
    for (const QString &control : controls)
        QVERIFY2(stops.count(control) == 4,
                 qPrintable(control + QStringLiteral(" in ") + stops.join(QStringLiteral(", "))));
}

void TestPaymentWindow::aFrameOfTextFocusedOtherwiseKeepsTheFocus_data()
{
    QTest::addColumn<QString>("page");
    // "click", "Return" or nothing (the page does it by itself).
    QTest::addColumn<QString>("user");
    QTest::newRow("a click into its text") << "/card-notice"
                                           << "click";
    // The card's button, pressed by Return, puts the focus in the notice's frame.
    QTest::newRow("the page's script, on a key") << "/card-notice"
                                                 << "Return";
    // The user's last key was the Tab to the card's button, two seconds before.
    QTest::newRow("the page's script, a while after a Tab") << "/card-notice-later"
                                                            << "";
}

// A frame that holds only text and gets the focus otherwise than by Tab (a click into it, the
// page's script on a key other than Tab or by itself a while after a Tab), even right after a
// Tab, keeps it: the frame is passed over only when Tab brings the focus to it. The next Tab goes
// on from there, to the card's field after it.
void TestPaymentWindow::aFrameOfTextFocusedOtherwiseKeepsTheFocus()
{
    QFETCH(QString, page);
    QFETCH(QString, user);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    const QString notice = QStringLiteral("Проверка карты банком");
    QVERIFY(program.openPage(page, {notice, QStringLiteral("Номер карты")}));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    const std::optional<atspi::Node> payByCard = showingButton(bus, window, QStringLiteral("Оплатить картой"));
    const std::optional<atspi::Node> field = bus.find(window, QStringLiteral("Номер карты"));
    const std::optional<atspi::Node> text = bus.findContaining(window, notice);
    QVERIFY2(payByCard && field && text, shows().constData());

    // By Tab to the button before the frame.
    QVERIFY2(tabTo(program, *payByCard, 6), shows().constData());

    if (user == QLatin1String("click")) {
        const QRect place = bus.extents(*text);
        QVERIFY2(!place.isEmpty(), shows().constData());
        QVERIFY(xtest::click(place.center()));
    } else if (user == QLatin1String("Return")) {
        QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    }
    // The button loses the focus to the frame, and nothing takes it from there.
    QTRY_VERIFY_WITH_TIMEOUT(!bus.isFocused(*payByCard), 10'000);
    QTest::qWait(1000);
    QVERIFY2(!bus.isFocused(*field), "the focus went on from the frame to the card's field");
    // The frame's document is the one object focused on the bus.
    QCOMPARE(focusedOnTheBus(bus, window), QStringList{QStringLiteral("web document ''")});

    program.heard.changes.clear();
    QVERIFY(xtest::pressTab(false));
    const QList<atspi::Node> events = settledFocusEvents(program.heard);
    QVERIFY(!events.isEmpty());
    QCOMPARE(bus.name(events.constLast()), QStringLiteral("Номер карты"));
    QVERIFY(bus.isFocused(*field));
}

// The client's Quit key (Ctrl+Q) works whatever has the keyboard in the program: the header's
// buttons, the page's controls, the card's field in its frame. The program hands it to the client
// each time, and neither the page nor the header takes it.
void TestPaymentWindow::theClientsQuitKeyPassesWhateverHasTheFocus()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(QStringLiteral("/card")));
    QProcess &browser = program.browser;
    // Round the header and the page's controls, the card's field included.
    for (int stop = 0; stop < 6; ++stop) {
        QVERIFY(xtest::pressControlKey(0x71 /* q */));
        QCOMPARE(nextLine(browser, 20000), QByteArray("key Ctrl+Q"));
        QVERIFY(xtest::pressTab(false));
        QTest::qWait(200);
    }
    QCOMPARE(browser.state(), QProcess::Running);
}

void TestPaymentWindow::goesThroughTheClientsProxy_data()
{
    QTest::addColumn<QString>("host");
    // A name only the proxy knows: the page is there only through it.
    QTest::newRow("a host on the network") << "pay.velmora.test";
    // As the client's calls to a service on this machine go (the engine's own rule would connect
    // directly).
    QTest::newRow("a host on loopback") << "127.0.0.1";
}

// With a proxy in the environment, as the client's own calls take it (https_proxy), the page
// goes through it: the proxy is asked for the page's host.
void TestPaymentWindow::goesThroughTheClientsProxy()
{
    QFETCH(QString, host);
    QVERIFY(xtest::open());
    ConnectProxy proxy;
    const quint16 port = deadPort();
    proxy.route(QStringLiteral("pay.velmora.test"), QStringLiteral("127.0.0.1"));
    qputenv("https_proxy", proxy.url().toLatin1());
    const auto unset = qScopeGuard([] { qunsetenv("https_proxy"); });
    QRasterWindow client;
    QProcess browser;
    const auto end = qScopeGuard([&] {
        browser.closeWriteChannel();
        browser.waitForFinished(20000);
    });
    QVERIFY(startInClient(browser, QStringLiteral("https://%1:%2/pay").arg(host).arg(port), client));
    QTRY_VERIFY_WITH_TIMEOUT(!proxy.log().isEmpty(), 30'000);
    QCOMPARE(proxy.log().constFirst(), QStringLiteral("%1:%2").arg(host).arg(port));
}

void TestPaymentWindow::readsTheHttpProxyAsTheClientDoes_data()
{
    // The environment as the client is started with ("PROXY" is the proxy's address).
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("http_proxy") << QStringList{"http_proxy=PROXY"} << true;
    // The client's transport leaves an upper-case HTTP_PROXY alone.
    QTest::newRow("HTTP_PROXY") << QStringList{"HTTP_PROXY=PROXY"} << false;
    // A host the exceptions name goes directly, whichever case names them.
    QTest::newRow("no_proxy") << QStringList{"http_proxy=PROXY", "no_proxy=127.0.0.1"} << false;
    QTest::newRow("NO_PROXY") << QStringList{"http_proxy=PROXY", "NO_PROXY=127.0.0.1"} << false;
    QTest::newRow("NO_PROXY naming another host")
        << QStringList{"http_proxy=PROXY", "NO_PROXY=pay.velmora.test"} << true;
}

// A plain http page (here on loopback, which goes through a proxy as the client's calls do) with
// the proxy for http named in the environment: through it for http_proxy, directly for HTTP_PROXY
// and for a host no_proxy or NO_PROXY names.
void TestPaymentWindow::readsTheHttpProxyAsTheClientDoes()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, proxied);
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
        while (QTcpSocket *socket = proxy.nextPendingConnection()) {
            ++connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    // Only what the row names.
    const QList<QByteArray> names{"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
    QHash<QByteArray, QByteArray> before;
    for (const QByteArray &name : names) {
        if (qEnvironmentVariableIsSet(name.constData())) before.insert(name, qgetenv(name.constData()));
        qunsetenv(name.constData());
    }
    const auto restore = qScopeGuard([&] {
        for (const QByteArray &name : names)
            before.contains(name) ? qputenv(name.constData(), before.value(name)) : qunsetenv(name.constData());
    });
    for (const QString &assignment : environment) {
        const QString value = assignment.section(u'=', 1).replace(
            QStringLiteral("PROXY"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()));
        qputenv(assignment.section(u'=', 0, 0).toLatin1().constData(), value.toLatin1());
    }
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/pay"))));
    if (proxied) {
        QTRY_VERIFY_WITH_TIMEOUT(connections > 0, 30'000);
        QVERIFY(program.server.paths.isEmpty());
    } else {
        const auto through = [&] { return QStringLiteral("%1 through the proxy").arg(connections).toUtf8(); };
        QTRY_VERIFY2_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Оплата подписки")),
                                  through().constData(), 30'000);
        QCOMPARE(connections, 0);
    }
}

// A page that puts the focus on a field of its own as it loads, while the keyboard is in the
// header: the screen reader is not sent to the page's field, the header keeps it, on the bus too.
void TestPaymentWindow::thePageTakesNoFocusFromTheHeader()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(QStringLiteral("/autofocus")));
    const atspi::Bus &bus = program.bus;
    // The page has moved its focus to its field.
    QTRY_VERIFY_WITH_TIMEOUT(program.server.paths.contains(QStringLiteral("/focused")), 10'000);
    QStringList events;
    for (const atspi::Node &n : settledFocusEvents(program.heard))
        events << bus.name(n);
    QVERIFY(!events.isEmpty());
    QVERIFY2(events.constLast() == QStringLiteral("Назад") && !events.contains(QStringLiteral("Номер карты")),
             qPrintable(events.join(QStringLiteral(", "))));
    // Nor does the bus call the field focused: the header's button is the one object that is.
    QCOMPARE(focusedOnTheBus(bus, program.window), QStringList{QStringLiteral("push button 'Назад'")});
}

// A page that does not load: the error card covers the engine's own error page, which is then
// neither on the bus nor a Tab stop; the card's message is an alert, announced as it shows.
void TestPaymentWindow::theErrorCardCoversThePage()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(QStringLiteral("http://127.0.0.1:%1/pay").arg(deadPort())));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    std::optional<atspi::Node> message;
    QTRY_VERIFY2_WITH_TIMEOUT((message = bus.findContaining(window, QStringLiteral("Не удалось открыть оплату"))) &&
                                  bus.isShowing(*message),
                              shows().constData(), 30'000);
    // With its code, which support asks for.
    QCOMPARE(bus.roleName(*message), QStringLiteral("alert message"));
    QVERIFY2(bus.name(*message).contains(QStringLiteral("Код: WEB-")), qPrintable(bus.name(*message)));
    QTRY_VERIFY_WITH_TIMEOUT(program.heard.heard(*message, QStringLiteral("showing"), true), 10'000);

    // Round the header's and the card's buttons twice, and nowhere else.
    const QStringList controls{"Назад", "Готово", "Повторить", "Закрыть"};
    QStringList stops;
    for (int press = 0; press < 2 * controls.size(); ++press) {
        program.heard.changes.clear();
        QVERIFY(xtest::pressTab(false));
        const QList<atspi::Node> events = settledFocusEvents(program.heard);
        stops << (events.isEmpty()
                      ? QStringLiteral("(silent)")
                      : QStringLiteral("%1 '%2'").arg(bus.roleName(events.constLast()), bus.name(events.constLast())));
    }
    for (const QString &control : controls)
        QVERIFY2(stops.count(QStringLiteral("push button '%1'").arg(control)) == 2,
                 qPrintable(stops.join(QStringLiteral(", "))));

    // The engine's error page (a document named by the address, its text and its button) is not
    // on the bus.
    const QList<atspi::Node> page = bus.findAll(window, [&](const atspi::Node &n) {
        return bus.roleName(n).startsWith(QStringLiteral("document")) ||
               bus.name(n).contains(QStringLiteral("127.0.0.1"));
    });
    QVERIFY2(page.isEmpty(), shows().constData());
}

void TestPaymentWindow::thePageIsOnTheBusWhereItIsDrawn_data()
{
    QTest::addColumn<QRect>("place");
    QTest::addColumn<double>("scale");
    QTest::newRow("at the client's own size") << QRect(0, 40, 393, 660) << 1.0;
    // A smaller client window scales its canvas, and the page with it.
    QTest::newRow("scaled down") << QRect(0, 36, 352, 590) << 352.0 / 393;
}

// A screen reader's highlight and a magnifier go where the bus says an object is: the program's
// window, its header's title, the page's document, its controls and the card's frame lie where they
// are drawn, at the client's scale (the header is 60 points high, its title 16 points in from
// either side; the frame is 300 by 80 CSS pixels, its border 2, after the body's margin of 8), and
// the page starts right under the header. They follow the window wherever it goes: after the
// client's window moves on the screen, after the program's window moves inside it, and after the
// client's canvas changes its scale.
void TestPaymentWindow::thePageIsOnTheBusWhereItIsDrawn()
{
    QFETCH(QRect, place);
    QFETCH(double, scale);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/card")), QStringLiteral("%1,%2,%3,%4,%5")
                                                                          .arg(place.x())
                                                                          .arg(place.y())
                                                                          .arg(place.width())
                                                                          .arg(place.height())
                                                                          .arg(scale, 0, 'g', 10)));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    QTRY_VERIFY2_WITH_TIMEOUT(bus.find(window, QStringLiteral("Номер карты")), shows().constData(), 30'000);

    const std::optional<atspi::Node> pageNode =
        bus.find(window, QStringLiteral("Оплата"), QStringLiteral("web document"));
    const std::optional<atspi::Node> frameNode =
        bus.find(window, QStringLiteral("Проверка карты"), QStringLiteral("web document"));
    const std::optional<atspi::Node> titleNode = bus.find(window, QStringLiteral("Детали"));
    const std::optional<atspi::Node> payNode =
        showingButton(bus, window, QStringLiteral("Оплатить в приложении банка"));
    QVERIFY2(pageNode && frameNode && titleNode && payNode, shows().constData());

    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const auto near = [](int a, double b) { return qAbs(a - b) <= 2; };
    // What is not where it is drawn, with the program's window at `at` in the client's window;
    // nothing when all is.
    const auto misplaced = [&](const QRect &at, double scale) {
        const QRect drawn(program.client.mapToGlobal(at.topLeft()), at.size());
        const QRect own = bus.extents(window);
        const QRect title = bus.extents(*titleNode);
        const QRect page = bus.extents(*pageNode);
        const QRect frame = bus.extents(*frameNode);
        const QRect button = bus.extents(*payNode);
        QStringList faults;
        if (own != drawn) faults << QStringLiteral("the window");
        // The title, as the header draws it.
        if (!near(title.left(), drawn.left() + 16 * scale) || !near(title.width(), drawn.width() - 32 * scale) ||
            !near(title.top(), drawn.top() + 14 * scale) || !near(title.height(), 36 * scale))
            faults << QStringLiteral("the title");
        // The page fills the window under the header, from the header's bottom edge.
        if (page.left() != drawn.left() || page.right() != drawn.right() || page.bottom() != drawn.bottom() ||
            qAbs(page.top() - (drawn.top() + qRound(60 * scale))) > 1)
            faults << QStringLiteral("the page");
        // The page's controls and its frame inside it, at the page's scale.
        if (!page.contains(button) || !near(button.left(), drawn.left() + 8 * scale))
            faults << QStringLiteral("the button");
        if (!page.contains(frame) || !near(frame.left(), drawn.left() + 10 * scale) ||
            !near(frame.width(), 300 * scale) || !near(frame.height(), 80 * scale) || frame.top() <= button.bottom())
            faults << QStringLiteral("the frame");
        if (faults.isEmpty()) return QString();
        return faults.join(QStringLiteral(", ")) +
               QStringLiteral(" misplaced: drawn %1; window %2, title %3, page %4, frame %5, button %6")
                   .arg(text(drawn), text(own), text(title), text(page), text(frame), text(button));
    };
    // The boxes settle where they are drawn (each move is answered once the window system has
    // told the program of it).
    const auto settles = [&](const QRect &at, double scale) {
        QString faults;
        (void)QTest::qWaitFor([&] { return (faults = misplaced(at, scale)).isEmpty(); }, 10'000);
        return faults;
    };
    // With VELMORA_TEST_SHOTS=DIR, the client's window with the program in it, dark and light.
    if (const QString dir = qEnvironmentVariable("VELMORA_TEST_SHOTS"); !dir.isEmpty()) {
        for (const char *theme : {"dark", "light"}) {
            program.browser.write(QByteArray("theme ") + theme + "\n");
            QTest::qWait(1000);
            const QRect area(program.client.mapToGlobal(QPoint()), program.client.size());
            const QPixmap shot =
                program.client.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            QVERIFY(shot.save(
                QStringLiteral("%1/payment-program-%2-%3.png")
                    .arg(dir, QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'), QLatin1String(theme))));
        }
    }

    QString faults = settles(place, scale);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));

    // The client's window moves on the screen, the program's window with it.
    const QPoint moved(500, 120);
    program.client.setPosition(moved);
    QTRY_COMPARE(program.client.mapToGlobal(QPoint()), moved);
    faults = settles(place, scale);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after the client's window moved: ") + faults));

    // The program's window moves inside the client's (the sheet slides), at the same size.
    const QRect lower = place.translated(0, -20);
    program.browser.write(QStringLiteral("geometry %1 %2 %3 %4 %5\n")
                              .arg(lower.x())
                              .arg(lower.y())
                              .arg(lower.width())
                              .arg(lower.height())
                              .arg(scale, 0, 'g', 10)
                              .toLatin1());
    QTRY_COMPARE(xtest::geometryOf(xtest::firstChild(program.client.winId())), lower);
    faults = settles(lower, scale);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after the program's window moved: ") + faults));

    // And once more the client's, back to where it was.
    program.client.setPosition(QPoint(0, 0));
    QTRY_COMPARE(program.client.mapToGlobal(QPoint()), QPoint(0, 0));
    faults = settles(lower, scale);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after the client's window moved back: ") + faults));

    // The client's window changes size, and its canvas's scale with it (the other row's).
    const bool wasScaled = scale != 1.0;
    const QRect resized = wasScaled ? QRect(0, 40, 393, 660) : QRect(0, 36, 352, 590);
    const double rescaled = wasScaled ? 1.0 : 352.0 / 393;
    program.browser.write(QStringLiteral("geometry %1 %2 %3 %4 %5\n")
                              .arg(resized.x())
                              .arg(resized.y())
                              .arg(resized.width())
                              .arg(resized.height())
                              .arg(rescaled, 0, 'g', 10)
                              .toLatin1());
    QTRY_COMPARE(xtest::geometryOf(xtest::firstChild(program.client.winId())), resized);
    faults = settles(resized, rescaled);
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after the scale changed: ") + faults));
}

// The program's window moves inside the client's (the sheet slides) while the program's own dialog
// has taken the page away: once the dialog is answered, the page is on the bus where it is drawn,
// at the window's new place (the engine hears of the move when the page comes back).
void TestPaymentWindow::thePageFollowsAMoveMadeUnderADialog()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/bank"))));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    std::optional<atspi::Node> link;
    QTRY_VERIFY2_WITH_TIMEOUT((link = bus.find(window, QStringLiteral("Открыть банк"))), shows().constData(), 30'000);
    // The link's place in the program's window.
    const auto linkInWindow = [&] { return bus.extents(*link).topLeft() - bus.extents(window).topLeft(); };
    QTRY_VERIFY(!bus.extents(*link).isEmpty());
    const QPoint before = linkInWindow();

    QVERIFY(xtest::click(bus.extents(*link).center()));
    std::optional<atspi::Node> title;
    QTRY_VERIFY2_WITH_TIMEOUT((title = bus.find(window, QStringLiteral("Приложение банка не установлено"))) &&
                                  bus.isShowing(*title),
                              shows().constData(), 10'000);
    const unsigned long own = xtest::firstChild(program.client.winId());
    program.browser.write("geometry 0 20 393 660 1\n");
    QTRY_COMPARE(xtest::geometryOf(own), QRect(0, 20, 393, 660));
    const std::optional<atspi::Node> understood = showingButton(bus, window, QStringLiteral("Понятно"));
    QVERIFY2(understood, shows().constData());
    QVERIFY(bus.press(*understood));
    QTRY_VERIFY_WITH_TIMEOUT(!bus.isShowing(*title), 10'000);
    const QPoint drawn = program.client.mapToGlobal(QPoint(0, 20));
    QTRY_COMPARE(bus.extents(window).topLeft(), drawn);
    QTRY_COMPARE_WITH_TIMEOUT(linkInWindow(), before, 10'000);
}

// With the keyboard in the page (the card's field), the client's Escape is still the client's,
// and after the client has hidden the program (for a dialog of its own) and given it the keyboard
// again, the keys go on into the field. A click on the header takes the keyboard out of the page:
// given back after that, it stays in the header.
void TestPaymentWindow::theKeyboardStaysInThePage()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(QStringLiteral("/card")));
    const atspi::Bus &bus = program.bus;
    const std::optional<atspi::Node> field = bus.find(program.window, QStringLiteral("Номер карты"));
    QVERIFY(field);
    QVERIFY(tabTo(program, *field));
    QVERIFY(xtest::pressKey(0x34 /* 4 */, false));
    QTRY_COMPARE(bus.text(*field), QStringLiteral("4"));

    QVERIFY(xtest::pressEscape());
    QCOMPARE(nextLine(program.browser, 20000), QByteArray("escape"));

    program.browser.write("hide\n");
    QTRY_COMPARE(xtest::inputFocus(), program.client.winId());
    program.browser.write("geometry 0 40 393 660 1\nfocus\n");
    QTRY_VERIFY(xtest::inputFocus() != program.client.winId());
    QTest::qWait(300);
    QVERIFY(xtest::pressKey(0x32 /* 2 */, false));
    QTRY_COMPARE(bus.text(*field), QStringLiteral("42"));
    // Back in the field, which is the one object focused on the bus.
    const QStringList onField{QStringLiteral("text 'Номер карты'")};
    QCOMPARE(focusedOnTheBus(bus, program.window), onField);

    const std::optional<atspi::Node> title = bus.find(program.window, QStringLiteral("Детали"));
    QVERIFY(title);
    QVERIFY(xtest::click(bus.extents(*title).center()));
    QTest::qWait(500);
    // Out of the page, the field is no longer focused on the bus (whatever the engine keeps).
    QVERIFY2(!focusedOnTheBus(bus, program.window).contains(onField.constFirst()),
             qPrintable(focusedOnTheBus(bus, program.window).join(u',')));
    program.browser.write("hide\n");
    QTRY_COMPARE(xtest::inputFocus(), program.client.winId());
    program.browser.write("geometry 0 40 393 660 1\nfocus\n");
    QTRY_VERIFY(xtest::inputFocus() != program.client.winId());
    QTest::qWait(300);
    QVERIFY(xtest::pressKey(0x31 /* 1 */, false));
    QTest::qWait(500);
    QCOMPARE(bus.text(*field), QStringLiteral("42"));
}

// Shift+Tab from the header's first button goes into the page, to its last control (a link after
// the card's frame from another origin): the focus events name the link, and only the link (none
// for the card frame's unnamed document on the way, which a reader would start to read), every
// time (the
// engine's events for the page's documents and for the link come in no fixed order, so the way in
// is walked many times: fifty entries, a dozen of them after a walk on through the page), and the
// link is then the one object focused on the bus.
void TestPaymentWindow::enteringThePageBackwardsNamesItsLastControl()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/card-link"), {QStringLiteral("Номер карты"), QStringLiteral("Условия")}));
    const atspi::Bus &bus = program.bus;
    const std::optional<atspi::Node> back = showingButton(bus, program.window, QStringLiteral("Назад"));
    QVERIFY(back);
    QVERIFY(tabTo(program, *back));
    // The name the last focus event named, and all of them (role and name each); with `only`, the
    // name only when every focus event named that one object (none before it for a document).
    const auto lastNamed = [&](bool only = false) {
        const QList<atspi::Node> events = settledFocusEvents(program.heard);
        QStringList out;
        for (const atspi::Node &n : events)
            out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
        const bool one =
            std::all_of(events.begin(), events.end(), [&](const atspi::Node &n) { return n == events.constLast(); });
        return std::make_pair(events.isEmpty() || (only && !one) ? QString() : bus.name(events.constLast()),
                              out.join(u','));
    };
    // Each round goes into the page backwards, on through the card's field and the page's first
    // control, out to the header and round to its first button again: the engine's focus is left
    // elsewhere in the page each time the keyboard comes in.
    QStringList faults;
    const QStringList onwards{"Номер карты", "Оплатить картой", "Готово", "Назад"};
    for (int round = 1; round <= 12; ++round) {
        program.heard.changes.clear();
        QVERIFY(xtest::pressTab(true));
        const auto [into, heardInto] = lastNamed(true);
        if (into != QStringLiteral("Условия оплаты"))
            faults << QStringLiteral("round %1, Shift+Tab into the page: %2").arg(round).arg(heardInto);
        for (const QString &stop : onwards) {
            program.heard.changes.clear();
            QVERIFY(xtest::pressTab(true));
            const auto [at, heardAt] = lastNamed();
            if (at != stop) faults << QStringLiteral("round %1, Shift+Tab to %2: %3").arg(round).arg(stop, heardAt);
        }
    }
    // Straight in and out again: Shift+Tab to the link, Tab past it round to the header's first
    // button. After each, that one object is named last and is the one focused on the bus.
    const auto step = [&](int entry, bool backward, const QString &name, const QString &role) {
        program.heard.changes.clear();
        if (!xtest::pressTab(backward)) return false;
        const auto [named, heard] = lastNamed(backward);
        const QString key = backward ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab");
        if (named != name)
            faults << QStringLiteral("entry %1, %2 to %3: %4").arg(QString::number(entry), key, name, heard);
        if (const QStringList now = focusedOnTheBus(bus, program.window);
            now != QStringList{QStringLiteral("%1 '%2'").arg(role, name)})
            faults << QStringLiteral("entry %1, focused on %2: %3").arg(entry).arg(name, now.join(u','));
        return true;
    };
    for (int entry = 13; entry <= 50; ++entry) {
        QVERIFY(step(entry, true, QStringLiteral("Условия оплаты"), QStringLiteral("link")));
        QVERIFY(step(entry, false, QStringLiteral("Назад"), QStringLiteral("push button")));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestPaymentWindow::theProgramsDialogIsOverThePage_data()
{
    // How the dialog is answered.
    QTest::addColumn<QString>("answer");
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Return on its title") << "return";
    QTest::newRow("its button pressed on the bus") << "press";
    QTest::newRow("its button clicked") << "click";
    QTest::newRow("Space on its button") << "space";
}

// The program's own dialog ("Приложение банка не установлено", after a link to a bank's
// application this machine has none for) is drawn over the page, not hidden under the page's
// window; the page is back when the dialog is answered. (The page is white, the dark dialog is
// not.) The keyboard goes back into the page, to the link that opened the dialog: a screen reader
// hears it named, and the next Tab goes on to the page's control after it.
void TestPaymentWindow::theProgramsDialogIsOverThePage()
{
    QFETCH(QString, answer);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/bank"))));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const auto shows = [&] { return bus.dump(window).toUtf8(); };
    std::optional<atspi::Node> link;
    QTRY_VERIFY2_WITH_TIMEOUT((link = bus.find(window, QStringLiteral("Открыть банк"))), shows().constData(), 30'000);
    const unsigned long own = xtest::firstChild(program.client.winId());
    QTRY_COMPARE(xtest::inputFocus(), own);
    const auto drawnAt = [&](const QPoint &at) {
        return program.client.screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0).lightness();
    };
    const QPoint inPage = bus.extents(*link).center() + QPoint(0, 60);
    QTRY_VERIFY(drawnAt(inPage) > 200);

    const auto names = [&](const QList<atspi::Node> &events) {
        QStringList out;
        for (const atspi::Node &n : events)
            out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
        return out.join(QStringLiteral(", "));
    };

    // To the link by keyboard, and Return on it.
    QVERIFY(tabTo(program, *link));
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    std::optional<atspi::Node> title;
    QTRY_VERIFY2_WITH_TIMEOUT((title = bus.find(window, QStringLiteral("Приложение банка не установлено"))) &&
                                  bus.isShowing(*title),
                              shows().constData(), 10'000);
    // The dialog is heard once, on its title: nothing before it that the title would cut off.
    const QList<atspi::Node> opening = settledFocusEvents(program.heard);
    QVERIFY2(opening.size() == 1 && bus.roleName(opening.constFirst()) == QStringLiteral("heading") &&
                 bus.name(opening.constFirst()) == QStringLiteral("Приложение банка не установлено"),
             qPrintable(QStringLiteral("as the dialog came: ") + names(opening)));
    // While it is open, its title is the one object focused: not the link under it, nor the page.
    const QStringList onTitle{QStringLiteral("heading 'Приложение банка не установлено'")};
    QCOMPARE(focusedOnTheBus(bus, window), onTitle);
    QTest::qWait(500);
    QVERIFY2(drawnAt(bus.extents(*title).center() + QPoint(0, 40)) < 100,
             qPrintable(QString::number(drawnAt(bus.extents(*title).center() + QPoint(0, 40)))));
    // Nothing of it is compiled as it comes: neither the blur effects' module nor Qt's run-time
    // shader compiler is loaded. (A card drawn with shaders compiled then held the program's
    // window for 4 to 43 s on a busy machine, with the software renderer, while a screen reader
    // waited for the dialog.)
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.browser.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(!mapped.contains("GraphicalEffects"));
    QVERIFY(!mapped.contains("libQt6ShaderTools"));

    const std::optional<atspi::Node> understood = showingButton(bus, window, QStringLiteral("Понятно"));
    QVERIFY2(understood, shows().constData());
    program.heard.changes.clear();
    if (answer == QLatin1String("escape"))
        QVERIFY(xtest::pressEscape());
    else if (answer == QLatin1String("return"))
        QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    else if (answer == QLatin1String("click"))
        QVERIFY(xtest::click(bus.extents(*understood).center()));
    else if (answer == QLatin1String("space")) {
        QVERIFY(tabTo(program, *understood));
        QVERIFY(xtest::pressKey(0x20 /* space */, false));
    } else
        QVERIFY(bus.press(*understood));
    QTRY_VERIFY(drawnAt(inPage) > 200);

    // As it goes, the link is heard, once: no unnamed node (the dialog that has gone) before it,
    // nor the button a click pressed (gone with the dialog as a reader asks about it).
    QList<atspi::Node> events = settledFocusEvents(program.heard);
    QVERIFY2(events == QList<atspi::Node>{*link}, qPrintable(QStringLiteral("after the dialog: ") + names(events)));
    // And the link is the one object focused, the page's documents and the dialog's button not.
    QCOMPARE(focusedOnTheBus(bus, window), QStringList{QStringLiteral("link 'Открыть банк'")});
    // Escape is the page's again: the program says nothing of the dialog's (but that the user
    // works in it).
    QByteArray said = program.browser.readAllStandardOutput();
    said.replace("active\n", "");
    QVERIFY2(said.isEmpty(), said.constData());

    program.heard.changes.clear();
    QVERIFY(xtest::pressTab(false));
    events = settledFocusEvents(program.heard);
    QVERIFY2(!events.isEmpty() && bus.name(events.constLast()) == QStringLiteral("Оплатить картой"),
             qPrintable(QStringLiteral("Tab after the dialog: ") + names(events)));
}

// A reader holds the page's objects as the page follows a link: asked about afterwards, each
// answers that it has gone, as the engine's own do, and the program warns of none of them (an
// object of the program's that outlived the engine's answered as an invalid one, and Qt warned
// of every question).
void TestPaymentWindow::thePagesObjectsGoWithThePage()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/card-link"), {QStringLiteral("Номер карты"), QStringLiteral("Условия")}));
    const atspi::Bus &bus = program.bus;
    const auto everything = [&] { return bus.findAll(program.window, [](const atspi::Node &) { return true; }); };
    const QList<atspi::Node> before = everything();
    const std::optional<atspi::Node> link =
        bus.find(program.window, QStringLiteral("Условия оплаты"), QStringLiteral("link"));
    QVERIFY(link);
    QVERIFY(tabTo(program, *link));
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    QTRY_VERIFY2_WITH_TIMEOUT(bus.find(program.window, QStringLiteral("Оплата подписки")).has_value(),
                              qPrintable(bus.dump(program.window) + program.log()), 30'000);
    const QList<atspi::Node> after = everything();
    QList<atspi::Node> left;
    for (const atspi::Node &n : before)
        if (!after.contains(n)) left << n;
    QVERIFY2(left.contains(*link), qPrintable(bus.dump(program.window)));
    // A reader reviewing what it held: a few questions about each.
    QStringList faults;
    for (int round = 0; round < 3; ++round)
        for (const atspi::Node &n : std::as_const(left))
            if (bus.answers(n) || !bus.name(n).isEmpty() || bus.isShowing(n))
                faults << QStringLiteral("%1 answers as '%2'").arg(n.path, bus.name(n));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    // (The program's errors come through a pipe: a last question's warning is there once the
    // page's own question has been answered.)
    const std::optional<atspi::Node> heading = bus.find(program.window, QStringLiteral("Оплата подписки"));
    QVERIFY(heading && bus.answers(*heading));
    QTest::qWait(200);
    const QString log = program.log();
    QVERIFY2(!log.contains(QStringLiteral("Accessible invalid")),
             qPrintable(QStringLiteral("%1 warnings, the first: %2")
                            .arg(log.count(QStringLiteral("Accessible invalid")))
                            .arg(log.section(QStringLiteral("Accessible invalid"), 1, 1).left(200))));
}

void TestPaymentWindow::aWindowsReturnNamesTheControlWithTheKeyboard_data()
{
    QTest::addColumn<bool>("clicked");
    QTest::newRow("the field reached by Tab") << false;
    // The window's own focus stays where the window opened it, on the header's title.
    QTest::newRow("the field clicked") << true;
}

// With the keyboard in the page's field, the window loses the keyboard to another window and gets
// it back as the client gives it: a reader is told of the field (the focus events name it and only
// it), and the program's window is marked active, with the keyboard in the page as before.
void TestPaymentWindow::aWindowsReturnNamesTheControlWithTheKeyboard()
{
    QFETCH(bool, clicked);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.bus.listenToWindows());
    QVERIFY(program.openCardPage(QStringLiteral("/card")));
    const atspi::Bus &bus = program.bus;
    const std::optional<atspi::Node> field = bus.find(program.window, QStringLiteral("Номер карты"));
    QVERIFY(field);
    if (clicked) {
        QVERIFY(xtest::click(bus.extents(*field).center()));
        QTRY_VERIFY(bus.isFocused(*field));
    } else {
        QVERIFY(tabTo(program, *field));
    }
    QTRY_VERIFY2(bus.isActive(program.window), "the window with the keyboard in its page is not marked active");
    const auto names = [&](const QList<atspi::Node> &events) {
        QStringList out;
        for (const atspi::Node &n : events)
            out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
        return out.join(QStringLiteral(", "));
    };
    QRasterWindow elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
    for (int round = 1; round <= 3; ++round) {
        xtest::setInputFocus(elsewhere.winId());
        QTRY_COMPARE(xtest::inputFocus(), elsewhere.winId());
        QTRY_VERIFY2(!bus.isActive(program.window), qPrintable(QStringLiteral("round %1, away").arg(round)));
        program.heard.changes.clear();
        program.browser.write("focus\n");
        QTRY_VERIFY(xtest::inputFocus() != elsewhere.winId());
        const QList<atspi::Node> events = settledFocusEvents(program.heard);
        QVERIFY2(!events.isEmpty() &&
                     std::all_of(events.begin(), events.end(), [&](const atspi::Node &n) { return n == *field; }),
                 qPrintable(QStringLiteral("round %1, back in the window: %2").arg(round).arg(names(events))));
        QVERIFY2(program.heard.heard(program.window, QStringLiteral("active"), true),
                 qPrintable(QStringLiteral("round %1: the window was not told active").arg(round)));
        // Once: the window's return is one activation, whichever of its windows takes the keyboard.
        QCOMPARE(activations(bus, program.heard), QStringList{QStringLiteral("Оплата")});
        QVERIFY(bus.isActive(program.window));
        QCOMPARE(focusedOnTheBus(bus, program.window), QStringList{QStringLiteral("text 'Номер карты'")});
        QVERIFY(xtest::pressKey(0x34 /* 4 */, false));
        QTRY_COMPARE(bus.text(*field), QString(round, u'4'));
    }
}

// The desktop as the program meets it, in a folder put first on PATH: a recorder in place of
// xdg-open, which notes each address it is given (and the descriptors it has open, and prints a
// line of the program's own protocol, as an application started that way may), and an xdg-mime
// that names an application for every scheme, or for none: the desktop entry "bank.desktop",
// whose name is "Приложение-стенд" in Russian (first in the desktop's data folders).
struct RecordingDesktop {
    QTemporaryDir dir;
    QByteArray path = qgetenv("PATH");
    QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    // The question the program asks before it opens the entry's application.
    static QString question() { return QStringLiteral("Открыть приложение «Приложение-стенд»?"); }

    bool install(bool applications)
    {
        const auto tool = [&](const QString &name, const QByteArray &body) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n" + body + "\n") > 0 &&
                   file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        };
        const QByteArray opened = dir.filePath(QStringLiteral("opened")).toUtf8();
        const QByteArray fds = dir.filePath(QStringLiteral("descriptors")).toUtf8();
        // The descriptors are listed by the program the script becomes (its own listing of
        // them open as 3).
        if (!tool(QStringLiteral("xdg-open"), "printf '%s\\n' \"$1\" >> '" + opened +
                                                  "'\necho completed\necho completed >&2\nexec ls /proc/self/fd > '" +
                                                  fds + "'"))
            return false;
        // (xdg-mime query default x-scheme-handler/SCHEME: the type is its third word.) An xmpp:
        // link has an application of its own.
        if (!tool(QStringLiteral("xdg-mime"),
                  "printf '%s\\n' \"$3\" >> '" + dir.filePath(QStringLiteral("asked")).toUtf8() + "'\n" +
                      (applications ? "case \"$3\" in *xmpp) echo chat.desktop ;; *) echo bank.desktop ;; esac"
                                    : "exit 0")))
            return false;
        qputenv("PATH", dir.path().toUtf8() + ':' + path);
        if (!QDir(dir.path()).mkpath(QStringLiteral("data/applications"))) return false;
        QFile entry(dir.filePath(QStringLiteral("data/applications/bank.desktop")));
        if (!entry.open(QIODevice::WriteOnly) ||
            entry.write("[Desktop Entry]\nType=Application\nName=Stand-in\nName[ru]=Приложение-стенд\n"
                        "Exec=true %u\n") <= 0)
            return false;
        QFile chat(dir.filePath(QStringLiteral("data/applications/chat.desktop")));
        if (!chat.open(QIODevice::WriteOnly) ||
            chat.write("[Desktop Entry]\nType=Application\nName=Chat\nName[ru]=Чат-стенд\nExec=true %u\n") <= 0)
            return false;
        qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("data")).toUtf8() + ':' +
                                     (dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs));
        return true;
    }
    ~RecordingDesktop()
    {
        qputenv("PATH", path);
        if (dataDirs.isEmpty())
            qunsetenv("XDG_DATA_DIRS");
        else
            qputenv("XDG_DATA_DIRS", dataDirs);
    }
    QStringList handedOn() const { return lines(QStringLiteral("opened")); }
    // The types the desktop was asked about, in order.
    QStringList asked() const { return lines(QStringLiteral("asked")); }
    // The descriptors the last application started had open.
    QStringList descriptors() const { return lines(QStringLiteral("descriptors")); }

private:
    QStringList lines(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
};

// The program's question whether to open the stand-in desktop's application, while it is up: its
// card on the bus, named with its question.
std::optional<atspi::Node> questionUp(const ProgramOnTheBus &program)
{
    const QList<atspi::Node> found = program.bus.findAll(program.window, [&](const atspi::Node &n) {
        return program.bus.roleName(n) == QLatin1String("dialog") &&
               program.bus.name(n) == RecordingDesktop::question() && program.bus.isShowing(n);
    });
    return found.isEmpty() ? std::nullopt : std::optional<atspi::Node>(found.constFirst());
}

// Answers the question up with its button `title` ("Открыть", "Отмена"), clicked (or reached by
// Tab and pressed with Return, `byKeyboard`) once the question has been up longer than it takes
// no input.
bool answerQuestion(ProgramOnTheBus &program, const QString &title, bool byKeyboard = false)
{
    if (!QTest::qWaitFor([&] { return questionUp(program).has_value(); }, 10'000)) {
        qWarning("no question:\n%s", qPrintable(program.bus.dump(program.window)));
        return false;
    }
    // (The question takes no input in its first second on screen: on the program's variant for
    // tests, its clock goes with the real one meanwhile.)
    if (program.onTestClock) {
        for (int half = 0; half < 3; ++half) {
            if (!program.clock.advance(std::chrono::milliseconds(500))) return false;
            QTest::qWait(500);
        }
    } else {
        QTest::qWait(1500);
    }
    const std::optional<atspi::Node> button = showingButton(program.bus, program.window, title);
    if (!button) return false;
    if (!byKeyboard) return xtest::click(program.bus.extents(*button).center());
    return tabTo(program, *button, 4) && xtest::pressKey(0xff0d /* Return */, false);
}

// The program (on a page served while `server.polled`, its log kept, on a desktop with an
// application for every scheme) sent on to /spend, whose link into an application off the
// program's list spends a key or click of the user's left in the page before: true once the
// program asks about that link (the page it goes to next takes the question away).
bool spendWhatTheUserLeft(ProgramOnTheBus &program)
{
    const qsizetype before = program.log().size();
    if (!program.goOn(QStringLiteral("/spend"), {})) return false;
    const QString asked = QStringLiteral("asks the user whether to open a link to standin:");
    if (QTest::qWaitFor([&] { return program.log().mid(before).contains(asked); }, 10'000)) return true;
    qWarning("no question on the page between two cases:\n%s", qPrintable(program.log().mid(before)));
    return false;
}

// The program on a case's page: opened on it for the first case, moved on to it once what the
// user left is spent for each later one.
bool openCase(ProgramOnTheBus &program, bool first, const QString &path, const QStringList &shown)
{
    if (first) return program.openPage(path, shown);
    return spendWhatTheUserLeft(program) && program.goOn(path, shown);
}

// Another application's window: it counts the keys it gets.
class OtherApplication : public QRasterWindow {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

void TestPaymentWindow::theKeyboardStaysInTheApplicationTheUserWentTo_data()
{
    QTest::addColumn<QString>("path");
    // Whether the desktop has an application for every scheme (else none: a bank's link opens nothing).
    QTest::addColumn<bool>("applications");
    // What shows in the program meanwhile: the question, the bank's notice or the error card.
    QTest::addColumn<QString>("shows");
    // Whether the user went to another application before it showed: from the program ("app"),
    // or from the client's window while the program was hidden under the client's dialog
    // ("client"); empty where the user stayed.
    QTest::addColumn<QString>("away");
    const auto step = [](const char *to) {
        return QStringLiteral("/step?after=6000&to=") + QString::fromLatin1(QUrl::toPercentEncoding(to));
    };
    for (const bool away : {true, false}) {
        const char *where = away ? ", the user in another application" : ", the user in the program";
        const QString app = away ? QStringLiteral("app") : QString();
        QTest::addRow("the page asks about an application%s", where)
            << step("mosh://pay.velmora.test") << true << "question" << app;
        QTest::addRow("a bank's link nothing takes%s", where)
            << step("bank100000000111://pay") << false << "notice" << app;
        QTest::addRow("the page stops coming%s", where) << "/stall?at=head" << false << "card" << app;
    }
    QTest::newRow("the page asks about an application, the user gone from the client's window")
        << step("mosh://pay.velmora.test") << true << "question"
        << "client";
}

// The user clicks into the page and goes to another application; the page then asks about an
// application, hands on a bank's link nothing takes (the bank's notice), or stops coming (the error
// card). The keyboard stays in the other application, whose keys are its own, until the user comes
// back (the window manager activating the client's window): then the program has it, and Return
// answers what it shows. A user who stayed in the program has the keyboard on what it shows.
void TestPaymentWindow::theKeyboardStaysInTheApplicationTheUserWentTo()
{
    QFETCH(QString, path);
    QFETCH(bool, applications);
    QFETCH(QString, shows);
    QFETCH(QString, away);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(applications));
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(path)));
    const atspi::Bus &bus = program.bus;
    const unsigned long own = xtest::firstChild(program.client.winId());
    const auto inProgram = [&] {
        const unsigned long focus = xtest::inputFocus();
        return focus == own || xtest::parentOf(focus) == own;
    };
    QTRY_VERIFY_WITH_TIMEOUT(inProgram(), 10'000);
    // Into the page.
    const QRect window = bus.extents(program.window);
    QVERIFY(xtest::click(window.topLeft() + QPoint(window.width() / 2, window.height() * 3 / 4)));
    QTRY_VERIFY(xtest::inputFocus() != own && inProgram());
    OtherApplication other;
    if (!away.isEmpty()) {
        // (The client's dialog over the page: the program hides, the client's window has the
        // keyboard, and the user goes from there.)
        if (away == QLatin1String("client")) {
            program.browser.write("hide\n");
            QTRY_COMPARE(xtest::inputFocus(), program.client.winId());
        }
        other.setGeometry(600, 100, 300, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        xtest::setInputFocus(other.winId());
        QTRY_COMPARE(xtest::inputFocus(), other.winId());
        // The client's dialog goes; its window is not active: it says nothing of the keyboard.
        if (away == QLatin1String("client")) program.browser.write("geometry 0 40 393 660 1\n");
    }
    const auto shown = [&] {
        if (shows == QLatin1String("question")) return questionUp(program).has_value();
        if (shows == QLatin1String("card")) return !cardMessage(bus, program.window).isEmpty();
        const std::optional<atspi::Node> notice =
            bus.findContaining(program.window, QStringLiteral("Приложение банка не установлено"));
        return notice && bus.isShowing(*notice);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(bus.dump(program.window)), 30'000);
    QTest::qWait(1500);
    if (!away.isEmpty()) {
        QCOMPARE(xtest::inputFocus(), other.winId());
        for (const unsigned long key : {0x31ul /* 1 */, 0x32ul, 0x33ul})
            QVERIFY(xtest::pressKey(key, false));
        QTRY_COMPARE(other.keys, 3);
        QVERIFY(shown());
        // Back in the client's window.
        program.browser.write("focus\n");
    }
    QTRY_VERIFY(inProgram());
    if (shows == QLatin1String("card")) return;
    // Return answers what shows ("Отмена", "Понятно"), and nothing opens.
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    QTRY_VERIFY_WITH_TIMEOUT(!shown(), 5000);
    QCOMPARE(desktop.handedOn(), QStringList());
}

// On a busy machine the program handles the user's click into the page only after the user has
// gone on to another application: the keyboard stays in that application, and comes back to the
// program when the user does. (The program is stopped meanwhile, as a loaded machine would hold
// it: the click and the keyboard's move wait in its queue, in the order the user made them.)
void TestPaymentWindow::aClickHandledAfterTheUserLeftLeavesTheKeyboardWhereTheUserWent()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openCardPage(QStringLiteral("/card")));
    const unsigned long own = xtest::firstChild(program.client.winId());
    const auto inProgram = [&] {
        const unsigned long focus = xtest::inputFocus();
        return focus == own || xtest::parentOf(focus) == own;
    };
    const QRect window = program.bus.extents(program.window);
    OtherApplication other;
    other.setGeometry(600, 100, 300, 200);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // (Its next use of the window is said again.)
    program.browser.write("ping\n");
    QCOMPARE(nextLine(program.browser, 10'000), QByteArray("pong"));
    const auto pid = pid_t(program.browser.processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    QVERIFY(xtest::click(window.topLeft() + QPoint(window.width() / 2, window.height() * 3 / 4)));
    QTest::qWait(200);
    xtest::setInputFocus(other.winId());
    QTRY_COMPARE(xtest::inputFocus(), other.winId());
    resume.dismiss();
    QCOMPARE(::kill(pid, SIGCONT), 0);
    // The click handled ("active"), and the turn it was handled in over (the answer to a ping).
    QCOMPARE(nextLine(program.browser, 30'000, true), QByteArray("active"));
    program.browser.write("ping\n");
    QCOMPARE(nextLine(program.browser, 10'000), QByteArray("pong"));
    QTest::qWait(1000);
    QCOMPARE(xtest::inputFocus(), other.winId());
    for (const unsigned long key : {0x31ul /* 1 */, 0x32ul, 0x33ul})
        QVERIFY(xtest::pressKey(key, false));
    QTRY_COMPARE(other.keys, 3);
    // Back in the client's window: the program has the keyboard again.
    program.browser.write("focus\n");
    QTRY_VERIFY(inProgram());
}

void TestPaymentPageRules::aPageHandsOnOnceInTenSecondsAndTheUserOncePerInput_data()
{
    QTest::addColumn<QString>("page");
    // The control the user clicks, and then presses Return on, and the address it hands on;
    // whether Return on it hands one on (as a click does).
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("byReturn");
    QTest::newRow("a link to a bank's application, clicked by script") << "/script-link"
                                                                       << "Открыть банк"
                                                                       << "bank100000000111://pay" << true;
    QTest::newRow("a form for tg:, sent by script") << "/script-form"
                                                    << "Открыть Telegram"
                                                    << "tg://resolve?domain=velmora" << true;
    QTest::newRow("the address set by script, for the default browser")
        << "/script-address"
        << "Открыть сайт банка"
        << "https://bank.velmora.test/pay?dv_ext=1" << false;
    QTest::newRow("a bank's link in a frame from another origin, clicked by its script")
        << "/framed-link"
        << "Открыть банк"
        << "bank100000000111://pay" << false;
}

// A page whose script clicks a link, sends a form or sets its address every 100 ms hands one on
// as it loads and then no more than one in 10 s; the log says what was held back (the scheme and
// host, not the rest). The user's own clicks in the page hand one on each besides; no other key
// than Return does: the Tabs that take the keyboard to the control give nothing, nor does the
// client's Quit key pressed there (the program takes it, the page never sees it); Return on the
// control hands on one link into an application as a click does, never one for the default
// browser or a frame's (where the keyboard is, the page decides), and the user's click on it hands
// the address on at once. What the
// program starts that way has no descriptor of the program's but three that lead nowhere, and what
// it prints reaches no one.
void TestPaymentPageRules::aPageHandsOnOnceInTenSecondsAndTheUserOncePerInput()
{
    QFETCH(QString, page);
    QFETCH(QString, control);
    QFETCH(QString, address);
    QFETCH(bool, byReturn);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    // The script's tries, each noted as it is made.
    const auto tries = [](ProgramOnTheBus &program) { return program.server.paths.count(QStringLiteral("/tick")); };

    ProgramOnTheBus program;
    program.keepLog = true;
    // The program's clock stands until the test moves it.
    program.onTestClock = true;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(page, {control}));
    const std::optional<atspi::Node> target = program.bus.find(program.window, control);
    QVERIFY(target);
    // The page's own step, as it loads.
    QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), QStringList{address}, 20'000);
    // What was started has the three standard descriptors and no other; its "completed" went
    // nowhere (neither to the client nor to the program's log).
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.descriptors().isEmpty(), 10'000);
    QCOMPARE(desktop.descriptors(), (QStringList{"0", "1", "2", "3"}));
    QVERIFY2(!program.log().contains(QStringLiteral("completed")), qPrintable(program.log()));
    // Then nothing for the rest of the 10 s, however often the page tries (the user's key and
    // click in the program's header are not in the page); the log says what was held back.
    const std::optional<atspi::Node> title = program.bus.find(program.window, QStringLiteral("Детали"));
    QVERIFY(title);
    QVERIFY(xtest::pressKey(0x61 /* a */, false));
    QVERIFY(xtest::click(program.bus.extents(*title).center()));
    // (The clock just short of 10 s after the first, the page trying meanwhile; checked once it
    // has tried 30 times more: the recorder notes a link a little after the program handed it on.)
    QVERIFY(program.clock.advance(std::chrono::milliseconds(9999)));
    const int before = tries(program);
    QTRY_VERIFY_WITH_TIMEOUT(tries(program) >= before + 30, 20'000);
    QVERIFY2(tries(program) >= before + 20, qPrintable(QStringLiteral("%1 tries").arg(tries(program) - before)));
    QCOMPARE(desktop.handedOn(), QStringList{address});
    // The first held back is told, the rest are counted (not a line each).
    QVERIFY2(program.log().count(QStringLiteral("held back a link to ")) == 1, qPrintable(program.log()));
    QVERIFY2(!program.log().contains(QStringLiteral("dv_ext")) && !program.log().contains(QStringLiteral("domain=")),
             qPrintable(program.log()));
    QVERIFY(!program.browser.readAllStandardOutput().contains("completed"));

    // By Tab from the header, through the page's first control, to the control; then the page's
    // next own step (10 s after the one before: the clock moved past it), right after which the
    // next is 10 s away (the clock stands from then on).
    QVERIFY(tabTo(program, *target));
    const qsizetype tabbed = desktop.handedOn().size();
    QVERIFY(program.clock.advance(std::chrono::milliseconds(2)));
    QTRY_VERIFY_WITH_TIMEOUT(desktop.handedOn().size() > tabbed, 20'000);
    // ... and the count of those held back meanwhile is told once it goes.
    QTRY_VERIFY2_WITH_TIMEOUT(program.log().count(QStringLiteral("links the page asked for by itself were held back "
                                                                 "in all")) == 1,
                              qPrintable(program.log()), 5000);
    // Ctrl+Q in the page is the client's, not the page's.
    const qsizetype handed = desktop.handedOn().size();
    QVERIFY(xtest::pressControlKey(0x71 /* q */));
    QCOMPARE(nextLine(program.browser, 20000), QByteArray("key Ctrl+Q"));
    QTest::qWait(1500);
    QCOMPARE(desktop.handedOn().size(), handed);
    // Return on it: one more for a link into an application, as a click would; none else.
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    QTest::qWait(1500);
    QCOMPARE(desktop.handedOn().size(), handed + (byReturn ? 1 : 0));
    // A click on it: one more at once.
    QVERIFY(xtest::click(program.bus.extents(*target).center()));
    QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn().size(), handed + (byReturn ? 2 : 1), 3000);
    for (const QString &each : desktop.handedOn())
        QCOMPARE(each, address);
    QCOMPARE(program.browser.state(), QProcess::Running);
}

void TestPaymentPageRules::everyStepOfThePageLeavesIt_data()
{
    // The first address: a path on the page server, or a whole address.
    QTest::addColumn<QString>("path");
    // The address handed on (empty: the first address itself), and whether the desktop has an
    // application for it; without one, the program says the bank's application is missing.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("installed");
    const QString bank = QStringLiteral("bank100000000111://pay");
    for (const bool frame : {false, true}) {
        for (const int after : {0, 500, 6000, 12000}) {
            QTest::addRow("%s, %d ms after it loaded", frame ? "a frame" : "the page", after)
                << QStringLiteral("/step?after=%1&frame=%2&to=%3").arg(after).arg(int(frame)).arg(bank) << bank << true;
        }
    }
    // (The decision comes before the address loads: nothing needs to answer there.)
    QTest::newRow("the first address asks for the default browser")
        << QStringLiteral("https://127.0.0.1:%1/pay?dv_ext=1").arg(deadPort()) << QString() << true;
    QTest::newRow("a plain-http first address asks for the default browser") << "/pay?dv_ext=1" << QString() << true;
    QTest::newRow("the first address is redirected to a bank's application")
        << "/redirect?to=bank100000000111://pay" << bank << true;
    QTest::newRow("and no application takes it") << "/redirect?to=bank100000000111://pay" << bank << false;
    QTest::newRow("a frame's step, and no application takes it")
        << QStringLiteral("/step?after=500&frame=1&to=%1").arg(bank) << bank << false;
}

// The provider's own steps, with no key or click of the user's in the page (the user's last was
// "Продолжить" in the client's window): from the page and from a frame, as it loads and long
// after, to a bank's application, and the first address itself asking for the default browser
// or redirected to a bank's application. Each is handed to the system, or, where no application
// takes a bank's link, the program says so ("Код: PAY-BANK"); the page stays.
void TestPaymentPageRules::everyStepOfThePageLeavesIt()
{
    QFETCH(QString, path);
    QFETCH(QString, address);
    QFETCH(bool, installed);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(installed));
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    const QString first = path.startsWith(QLatin1String("https:")) ? path : program.server.url(path);
    QVERIFY(program.open(first));
    const QString expected = address.isEmpty() ? first : address;
    if (installed) {
        QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), QStringList{expected}, 30'000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Код: PAY-BANK")), 30'000);
        QVERIFY(program.bus.findContaining(program.window, QStringLiteral("Приложение банка не установлено")));
        QCOMPARE(desktop.handedOn(), QStringList());
    }
    QCOMPARE(program.browser.state(), QProcess::Running);
}

// A page that takes the focus back to its frame of text whenever the control after the frame gets
// it: the user's Tab passes the frame over once, the page takes the focus back, and there it
// stays. The program does not go on sending Tabs (the control after the frame is focused once),
// and it and the engine are idle.
void TestPaymentPageRules::aPageCannotKeepTheProgramTabbing()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/notice-trap"), {QStringLiteral("Проверка карты банком")}));
    const std::optional<atspi::Node> bank =
        showingButton(program.bus, program.window, QStringLiteral("Оплатить в приложении банка"));
    QVERIFY(bank);
    QVERIFY(tabTo(program, *bank));
    const auto moved = [&] { return program.server.paths.count(QStringLiteral("/moved")); };
    QCOMPARE(moved(), 0);

    QVERIFY(xtest::pressTab(false));
    QTRY_VERIFY_WITH_TIMEOUT(moved() > 0, 10'000);
    const std::chrono::milliseconds before = cpuOfProcessTree(program.browser.processId());
    QTest::qWait(3000);
    const std::chrono::milliseconds spent = cpuOfProcessTree(program.browser.processId()) - before;
    QCOMPARE(moved(), 1);
    QVERIFY2(spent < std::chrono::milliseconds(600),
             qPrintable(QStringLiteral("%1 ms of CPU in 3 s").arg(spent.count())));
}

// The page asks for a permission on the user's click (some are asked for only then): the program
// refuses it at once, so the page hears "no" and goes on, rather than waiting for an answer that
// never comes. Each kind is asked for once, in one program: a page between two makes the next a
// page of its own (its kind only in its fragment).
void TestPaymentPageRules::everyPermissionIsRefusedAtOnce()
{
    QVERIFY(xtest::open());
    // A camera and a microphone for the engine (with none, it answers before it asks).
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --use-fake-device-for-media-stream");
    const auto restore = qScopeGuard([&] { qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags); });
    ProgramOnTheBus program;
    program.server.polled = true;
    QVERIFY(program.ready());
    // (Full screen last: its answer is known not to come, which ends the test, and the program
    // with it.)
    const QStringList kinds{"geolocation", "notifications", "camera",    "microphone",
                            "screen",      "pointer",       "clipboard", "fullscreen"};
    for (const QString &kind : kinds) {
        const QByteArray name = kind.toUtf8();
        const char *const n = name.constData();
        const QString page = QStringLiteral("/permission#") + kind;
        if (kind == kinds.constFirst()) {
            QVERIFY2(program.openPage(page, {QStringLiteral("Разрешить")}), n);
        } else {
            QVERIFY2(program.goOn(QStringLiteral("/pay"), {QStringLiteral("Оплата подписки")}), n);
            QVERIFY2(program.goOn(page, {QStringLiteral("Разрешить")}), n);
        }
        const std::optional<atspi::Node> ask = showingButton(program.bus, program.window, QStringLiteral("Разрешить"));
        QVERIFY2(ask, n);
        const QString answered = QStringLiteral("/answer/%1/").arg(kind);
        const auto answers = [&] {
            QStringList out;
            for (const QString &path : std::as_const(program.server.paths))
                if (path.startsWith(answered)) out << path.mid(answered.size());
            return out;
        };
        QVERIFY2(xtest::click(program.bus.extents(*ask).center()), n);
        // (Not a QTRY: the full-screen answer, known not to come, would have it wait twice its
        // time again before it failed.)
        const bool anyAnswer = QTest::qWaitFor([&] { return !answers().isEmpty(); }, 10'000);
        if (kind == QLatin1String("fullscreen")) {
            // The page's request left the program as it was: running, and it ends by itself (status
            // 0, not terminated) when its input closes. Its end is bounded by the test's own limit
            // only: the program quits as it reads the end of its input, and what follows is the
            // system taking down its memory on whichever of its threads ends last, in turns that
            // busy cores share with everything else (beside them it took a few times its 20-60 ms
            // on quiet ones); the client's grace before it terminates a program is for one that
            // does not end by itself.
            QCOMPARE(program.browser.state(), QProcess::Running);
            program.browser.closeWriteChannel();
            QVERIFY2(program.browser.waitForFinished(-1), "the program outlived its input after full screen");
            QCOMPARE(program.browser.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.browser.exitCode(), 0);
            // The view never goes to full screen (no one accepts the request), but Qt WebEngine 6.4
            // tells the page nothing of a request that is not accepted, nor of one rejected.
            QEXPECT_FAIL("", "Qt WebEngine 6.4 leaves full screen unanswered", Abort);
        }
        QVERIFY2(anyAnswer, n);
        QVERIFY2(answers() == QStringList{QStringLiteral("refused")}, qPrintable(kind + u' ' + answers().join(u' ')));
    }
}

// A file the user clicks to save is not saved (no one accepts the download, and the engine drops
// it), a pop-up the page's script opens by itself opens nothing, and a link for a new window the
// user clicks opens in the program's own view.
void TestPaymentPageRules::downloadsAndNewWindowsStayInTheProgram()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/elsewhere"), {QStringLiteral("Скачать чек")}));
    const QStringList &paths = program.server.paths;
    QTRY_VERIFY_WITH_TIMEOUT(paths.contains(QStringLiteral("/tried")), 10'000);
    QVERIFY2(!paths.contains(QStringLiteral("/popup")), qPrintable(paths.join(u' ')));

    const std::optional<atspi::Node> receipt = program.bus.find(program.window, QStringLiteral("Скачать чек"));
    QVERIFY(receipt);
    QVERIFY(xtest::click(program.bus.extents(*receipt).center()));
    QTRY_VERIFY_WITH_TIMEOUT(paths.contains(QStringLiteral("/receipt")), 10'000);
    // The engine would write the file (and its partial file first) in the user's downloads.
    QTest::qWait(2000);
    const QDir downloads(QDir::home().filePath(QStringLiteral("Downloads")));
    QVERIFY2(downloads.isEmpty(), qPrintable(downloads.entryList(QDir::Files).join(u' ')));

    const std::optional<atspi::Node> next = program.bus.find(program.window, QStringLiteral("Новая оплата"));
    QVERIFY(next);
    QVERIFY(xtest::click(program.bus.extents(*next).center()));
    QTRY_VERIFY_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Оплата подписки")), 20'000);
}

void TestPaymentPageRules::theUsersPressStaysWithTheFrameItWentTo_data()
{
    // What a frame from another origin tries every 30 ms, and whether it is handed on (once, as
    // the page loads: the page's own step).
    QTest::addColumn<QString>("flood");
    QTest::addColumn<bool>("handed");
    // Whether the frame dresses each try as the user's input (forge=1 of /flood-frame).
    QTest::addColumn<bool>("forged");
    QTest::newRow("a frame sending itself to tg:") << "tg://resolve?domain=velmora" << true << false;
    QTest::newRow("a frame sending itself to tel:") << "tel:+70000000000" << false << false;
    QTest::newRow("a frame sending itself to tg: as if the user pressed there")
        << "tg://resolve?domain=velmora" << true << true;
}

// The user presses the page's own bank link (held down as a hand does) while a frame from
// another origin keeps sending itself elsewhere: the press is the page's, the frame cannot spend
// it, and the bank's link is handed on. (The user's click on a frame's own link, which that frame
// spends, is in aPageHandsOnOnceInTenSecondsAndTheUserOncePerInput.)
void TestPaymentPageRules::theUsersPressStaysWithTheFrameItWentTo()
{
    QFETCH(QString, flood);
    QFETCH(bool, handed);
    QFETCH(bool, forged);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    const QString path = QStringLiteral("/flood-frame?to=") + QString::fromLatin1(QUrl::toPercentEncoding(flood)) +
                         (forged ? QStringLiteral("&forge=1") : QString());
    QVERIFY(program.openPage(path, {QStringLiteral("Открыть банк"), QStringLiteral("Виджет")}));
    const std::optional<atspi::Node> link = program.bus.find(program.window, QStringLiteral("Открыть банк"));
    QVERIFY(link);
    if (handed)
        QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), QStringList{flood}, 10'000);
    else
        QTest::qWait(500);
    QElapsedTimer pressed;
    pressed.start();
    QVERIFY(xtest::click(program.bus.extents(*link).center(), 150));
    const QString bank = QStringLiteral("bank100000000111://pay");
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.handedOn().contains(bank),
                              qPrintable(desktop.handedOn().join(u' ') + u'\n' + program.log()), 5000);
    // Nothing more of the frame's than its own step (checked while its next is not due yet).
    if (pressed.elapsed() < 5000) QCOMPARE(desktop.handedOn().count(flood), handed ? 1 : 0);
}

void TestPaymentPageRules::noStepOfTheProvidersFlowIsLost_data()
{
    QTest::addColumn<QString>("path");
    // Whether the desktop has an application for the bank's link.
    QTest::addColumn<bool>("installed");
    // The page's control the user clicks once the first step is seen ("" for none).
    QTest::addColumn<QString>("click");
    QTest::addColumn<QStringList>("handedOn");
    // Whether the program says the bank's application is missing.
    QTest::addColumn<bool>("missing");
    const QString bank = QStringLiteral("bank100000000111://pay");
    const QString tg = QStringLiteral("tg://resolve?domain=velmora");
    const QString site = QStringLiteral("https://bank.velmora.test/pay?dv_ext=1");
    const auto encoded = [](const QString &address) { return QString::fromLatin1(QUrl::toPercentEncoding(address)); };
    QTest::newRow("a step as it loads, and one 6 s after the user's click")
        << QStringLiteral("/again?to=%1&then=%2").arg(encoded(bank), encoded(tg)) << true
        << QStringLiteral("Оплатить ещё раз") << QStringList{bank, tg} << false;
    QTest::newRow("a bank's link nothing takes, then the bank's site 3 s later")
        << QStringLiteral("/step?after=0&to=%1&then=%2&thenAfter=3000").arg(encoded(bank), encoded(site)) << false
        << QString() << QStringList{site} << true;
}

// The provider's flow takes a step of its own after the user's click, long after the page's own
// step at load, or falls back to the bank's site when no application took the bank's link: each
// step is handed on (a hand-off that opened nothing spends nothing, and the user's click counts
// for the page's next step, however late it comes).
void TestPaymentPageRules::noStepOfTheProvidersFlowIsLost()
{
    QFETCH(QString, path);
    QFETCH(bool, installed);
    QFETCH(QString, click);
    QFETCH(QStringList, handedOn);
    QFETCH(bool, missing);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(installed));
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    // (A page whose first step raises the program's notice is covered by it as it loads.)
    if (click.isEmpty())
        QVERIFY(program.open(program.server.url(path)));
    else
        QVERIFY(program.openPage(path, {click}));
    if (!click.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), handedOn.mid(0, 1), 10'000);
        const std::optional<atspi::Node> control = showingButton(program.bus, program.window, click);
        QVERIFY(control);
        QVERIFY(xtest::click(program.bus.extents(*control).center()));
        QTRY_VERIFY_WITH_TIMEOUT(program.server.paths.contains(QStringLiteral("/again-asked")), 5000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), handedOn, 15'000);
    if (missing) {
        QTRY_VERIFY_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Код: PAY-BANK")), 10'000);
    } else {
        QVERIFY(!program.bus.findContaining(program.window, QStringLiteral("Код: PAY-BANK")));
    }
    QCOMPARE(program.browser.state(), QProcess::Running);
}

// A page that sends itself every 100 ms to an address of a scheme the link opener refuses (no
// bank's, no messenger's) raises no "Приложение банка не установлено": nothing is handed on, and
// the log says the link was refused. The desktop has no application for anything. (A refused link
// spends nothing and starts no time: the schemes go through one program, each page sending it on
// to the next, which is answered half a second late as on a busy machine: the page left keeps
// sending itself meanwhile.)
void TestPaymentPageRules::aSchemeTheOpenerRefusesRaisesNothing()
{
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(false));
    ProgramOnTheBus program;
    program.keepLog = true;
    program.server.polled = true;
    program.server.sentLateBy = std::chrono::milliseconds(500);
    QVERIFY(program.ready());
    const QStringList addresses{"smb://files.velmora.test/share", "ms-settings:privacy", "vbscript:msgbox(1)"};
    for (const QString &address : addresses) {
        const QByteArray name = address.toUtf8();
        const char *const n = name.constData();
        const QString page = QStringLiteral("/every?to=") + QString::fromLatin1(QUrl::toPercentEncoding(address));
        qsizetype logged = 0;
        const auto ticks = [&] { return program.server.paths.count(QStringLiteral("/tick")); };
        qsizetype before = ticks();
        if (address == addresses.constFirst()) {
            QVERIFY2(program.openAskingPage(page), n);
        } else {
            logged = program.log().size();
            QVERIFY2(program.goOn(page, {QStringLiteral("Переход")}), n);
            // (The ticks of the page before are not this one's.)
            before = ticks();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(ticks() >= before + 30, n, 20'000);
        QVERIFY2(!program.bus.findContaining(program.window, QStringLiteral("Приложение банка не установлено")),
                 qPrintable(address + u'\n' + program.bus.dump(program.window)));
        QVERIFY2(desktop.handedOn().isEmpty(), qPrintable(address + u'\n' + desktop.handedOn().join(u' ')));
        const QString scheme = address.left(address.indexOf(u':'));
        QVERIFY2(program.log().mid(logged).contains(QStringLiteral("refused a link to %1:").arg(scheme)),
                 qPrintable(address + u'\n' + program.log().mid(logged)));
        QVERIFY2(program.browser.state() == QProcess::Running, n);
    }
}

// The desktop's portal that opens links, on the test's session bus: it notes each address and
// the window it is told a chooser belongs to.
class PortalStandin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~PortalStandin() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    QStringList opened;
    // It takes each call and never answers, as a portal that hangs.
    bool silent = false;

public slots:
    QDBusObjectPath OpenURI(const QString &parentWindow, const QString &uri, const QVariantMap &,
                            const QDBusMessage &call)
    {
        opened << parentWindow + u' ' + uri;
        if (silent) call.setDelayedReply(true);
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
    }
};

// Where the session has the desktop's portal, the user's bank link goes there, with the client's
// window as the one a chooser the portal shows belongs to.
void TestPaymentPageRules::linksGoToTheDesktopsPortalForTheWindow()
{
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    PortalStandin portal;
    QVERIFY(portal.start());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/bank"), {QStringLiteral("Открыть банк")}));
    const std::optional<atspi::Node> link = program.bus.find(program.window, QStringLiteral("Открыть банк"));
    QVERIFY(link);
    QVERIFY(xtest::click(program.bus.extents(*link).center()));
    const QString expected =
        QStringLiteral("x11:%1 bank100000000111://pay").arg(QString::number(program.client.winId(), 16));
    QTRY_COMPARE_WITH_TIMEOUT(portal.opened, QStringList{expected}, 10'000);
    QCOMPARE(desktop.handedOn(), QStringList());
}

// A key is never the user's press for handing a link on, wherever the keyboard is and however it
// got there: a frame from another origin (or a frame in it) that the page moves the keyboard into
// as the user's Tab leaves the card field (from the field's blur, focusout or change handler) gets
// the digits the user types next, and its link to an application off the program's list goes
// nowhere on them. (The user's own flows beside it: anApplicationOffTheListOpensOnTheUsersWord.)
// The cases go through one program, each page sending it on to the next, with a page between two
// that spends whatever the user left in the last (see aKeyThePageMovesOpensNothingUnasked).
void TestPaymentPageRules::aKeyIsNeverThePressForALink()
{
    struct Case {
        QString name;
        QString path;
        // What the user does: types a card's number in the page's field, Tabs on and types four
        // digits more ("keys"); Tabs to the page's card field, types there and presses Return
        // ("page"); clicks the frame's field and types there ("frame").
        QString how;
    };
    QList<Case> cases;
    // The page's own card field clicks the page's link on each key: a key is no press in the page
    // either. (First, on the program as it opens: it is reached by Tab from the header, which the
    // page hears nothing of; the others start with a click.)
    cases.append({QStringLiteral("the page clicks its link on each key in its card field, Return too"),
                  QStringLiteral("/keys?on=none&own=1"), QStringLiteral("page")});
    for (const char *depth : {"", "&depth=2"}) {
        for (const char *on : {"blur", "focusout", "change"}) {
            cases.append({QStringLiteral("the card field's %1 takes the keyboard to a frame%2")
                              .arg(QLatin1String(on), QLatin1String(*depth ? " in a frame" : "")),
                          QStringLiteral("/keys?on=%1%2").arg(QLatin1String(on), QLatin1String(depth)),
                          QStringLiteral("keys")});
        }
    }
    // The user's own click into the frame is a press there, but the frame's link is off the
    // program's list: it waits for the user's word like any other.
    cases.append({QStringLiteral("the user clicks into the frame's field and types"), QStringLiteral("/keys?on=none"),
                  QStringLiteral("frame")});

    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    ProgramOnTheBus program;
    program.keepLog = true;
    program.server.polled = true;
    QVERIFY(program.ready());
    const QStringList shown{QStringLiteral("Номер карты"), QStringLiteral("Код виджета")};
    const QStringList &paths = program.server.paths;
    for (const Case &c : cases) {
        const QByteArray name = c.name.toUtf8();
        const char *const n = name.constData();
        QVERIFY2(openCase(program, &c == &cases.constFirst(), c.path, shown), n);
        const qsizetype logged = program.log().size();
        const qsizetype ticks = paths.count(QStringLiteral("/tick"));
        const qsizetype inFrame = paths.count(QStringLiteral("/in-frame"));
        const atspi::Bus &bus = program.bus;
        const std::optional<atspi::Node> target =
            bus.find(program.window,
                     c.how == QLatin1String("frame") ? QStringLiteral("Код виджета") : QStringLiteral("Номер карты"));
        QVERIFY2(target, n);
        const auto type = [n](int digits) {
            for (int key = 0; key < digits; ++key) {
                QVERIFY2(xtest::pressKey(0x34 /* 4 */, false), n);
                QTest::qWait(200);
            }
        };
        if (c.how == QLatin1String("page")) {
            // (By Tab: a click would be a press in the page.)
            QVERIFY2(tabTo(program, *target), n);
        } else {
            QVERIFY2(xtest::click(bus.extents(*target).center()), n);
        }
        if (c.how == QLatin1String("keys")) {
            type(4);
            QVERIFY2(xtest::pressTab(false), n);
            QTRY_VERIFY2_WITH_TIMEOUT(paths.count(QStringLiteral("/in-frame")) > inFrame, n, 10'000);
        }
        type(4);
        if (c.how == QLatin1String("page")) QVERIFY2(xtest::pressKey(0xff0d /* Return */, false), n);
        // The frame (or the page's own field) got the keys. (Its first try brings the program's
        // question, which takes the keyboard.)
        QTRY_VERIFY2_WITH_TIMEOUT(paths.count(QStringLiteral("/tick")) > ticks, n, 10'000);
        QTest::qWait(2500);
        QVERIFY2(desktop.handedOn().isEmpty(),
                 qPrintable(c.name + u'\n' + desktop.handedOn().join(u' ') + u'\n' + program.log().mid(logged)));
    }
}

// A page that sends itself to another bank's scheme at each try, every 100 ms, with no key or click
// of the user's, gets the desktop asked (xdg-mime) once in 10 s, whatever the scheme; the program
// answers the client meanwhile.
void TestPaymentPageRules::aPageTakingAnotherSchemeAtEachTryIsCheckedOnceInTenSeconds()
{
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(false));
    ProgramOnTheBus program;
    program.keepLog = true;
    // The program's clock stands until the test moves it.
    program.onTestClock = true;
    QVERIFY(program.ready());
    // The page's first try finds no application and the notice says so. (Not waited for by the
    // page's text: the notice's dialog over the page takes that off the bus, and on a busy machine
    // it may come before the test looks.)
    QVERIFY(program.open(program.server.url(QStringLiteral("/rotate"))));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop.asked().isEmpty(), 30'000);
    QTRY_VERIFY_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Код: PAY-BANK")), 8000);
    // The clock just short of 10 s after the first, the page trying meanwhile.
    QVERIFY(program.clock.advance(std::chrono::milliseconds(9999)));
    const auto ticks = [&] { return program.server.paths.count(QStringLiteral("/tick")); };
    const int before = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() >= before + 40, 20'000);
    QVERIFY2(ticks() >= before + 30, qPrintable(QStringLiteral("%1 tries").arg(ticks() - before)));
    QVERIFY2(desktop.asked().size() == 1, qPrintable(desktop.asked().join(u' ')));
    program.browser.write("ping\n");
    QCOMPARE(nextLine(program.browser, 20000), QByteArray("pong"));
    // Past the 10 s: the page's next try is checked, and then none until 10 s after it (to 12 s
    // after the first, the page trying meanwhile).
    QVERIFY(program.clock.advance(std::chrono::milliseconds(2)));
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.asked().size() == 2, qPrintable(desktop.asked().join(u' ')), 10'000);
    QVERIFY(program.clock.advance(std::chrono::milliseconds(1999)));
    const int past = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() >= past + 20, 20'000);
    QVERIFY2(desktop.asked().size() <= 2, qPrintable(desktop.asked().join(u' ')));
    QVERIFY2(program.log().count(QStringLiteral("nothing opened a link")) <= 1, qPrintable(program.log()));
    QCOMPARE(desktop.handedOn(), QStringList());
    QCOMPARE(program.browser.state(), QProcess::Running);
}

// A bank's link whose scheme the program knows nothing of, pressed by the user or asked for by
// the page itself: where the desktop has an application for it, the program asks, and hands it
// to the system on the user's "Открыть"; otherwise it says that the bank's application is
// missing, without a question. A link of a scheme that never leaves goes nowhere and says
// nothing.
// The cases of one desktop go through one program, each page sending it on to the next, with a
// page between two that spends whatever the user left in the last (see
// aKeyThePageMovesOpensNothingUnasked); the page's own step is the last (what it hands on starts
// the page's own spacing).
void TestPaymentPageRules::aBankLinkOfAnyOtherSchemeGoesOrSaysSo()
{
    struct Case {
        QString name;
        QString address;
        // Whether it is handed on, and whether the program says the bank's application is missing.
        bool handed = false;
        bool missing = false;
        // Whether the user presses it (else the page sends itself there every 100 ms).
        bool pressed = true;
    };
    // Whether the desktop has an application for it, and the cases with that desktop.
    const QList<std::pair<bool, QList<Case>>> desktops{
        {true,
         {{QStringLiteral("a bank's scheme, an application for it"), QStringLiteral("vtbpay://pay"), true, false, true},
          {QStringLiteral("a share, which never leaves"), QStringLiteral("smb://files.velmora.test/share"), false,
           false, true},
          {QStringLiteral("a bank's scheme the page sends itself to"), QStringLiteral("vtbpay://pay"), true, false,
           false}}},
        {false,
         {{QStringLiteral("a bank's scheme, no application"), QStringLiteral("raiffeisen://pay"), false, true, true}}},
    };
    QVERIFY(xtest::open());
    for (const auto &[installed, cases] : desktops) {
        RecordingDesktop desktop;
        QVERIFY(desktop.install(installed));
        ProgramOnTheBus program;
        program.keepLog = true;
        program.server.polled = true;
        QVERIFY(program.ready());
        for (const Case &c : cases) {
            const QByteArray name = c.name.toUtf8();
            const char *const n = name.constData();
            const QString to = QString::fromLatin1(QUrl::toPercentEncoding(c.address));
            const QString page = c.pressed ? QStringLiteral("/link?to=") + to : QStringLiteral("/every?to=") + to;
            const bool first = &c == &cases.constFirst();
            if (!first) {
                QVERIFY2(spendWhatTheUserLeft(program), n);
            }
            const qsizetype handedBefore = desktop.handedOn().size();
            const auto handedNow = [&] { return desktop.handedOn().mid(handedBefore); };
            if (c.pressed) {
                if (first)
                    QVERIFY2(program.openPage(page, {QStringLiteral("Открыть банк")}), n);
                else
                    QVERIFY2(program.goOn(page, {QStringLiteral("Открыть банк")}), n);
                const std::optional<atspi::Node> link =
                    program.bus.find(program.window, QStringLiteral("Открыть банк"));
                QVERIFY2(link, n);
                QVERIFY2(xtest::click(program.bus.extents(*link).center()), n);
            } else if (first) {
                QVERIFY2(program.openAskingPage(page), n);
            } else {
                // (Its text, or the question it already brought up over it.)
                QVERIFY2(program.goOn(page, {}), n);
                QVERIFY2(program.waitForAnyOf({QStringLiteral("Переход"), QStringLiteral("Открыть приложение")}), n);
            }
            if (c.handed) {
                QTest::qWait(1000);
                QVERIFY2(handedNow().isEmpty(), qPrintable(c.name + u'\n' + handedNow().join(u' ')));
                QVERIFY2(answerQuestion(program, QStringLiteral("Открыть")), n);
                QTRY_VERIFY2_WITH_TIMEOUT(handedNow() == QStringList{c.address},
                                          qPrintable(c.name + u'\n' + handedNow().join(u' ')), 10'000);
            }
            if (c.missing)
                QTRY_VERIFY2_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Код: PAY-BANK")),
                                          n, 10'000);
            else
                QTest::qWait(2000);
            QVERIFY2(program.bus.findContaining(program.window, QStringLiteral("Приложение банка не установлено"))
                             .has_value() == c.missing,
                     n);
            if (!c.handed) QVERIFY2(handedNow().isEmpty(), qPrintable(c.name + u'\n' + handedNow().join(u' ')));
            QVERIFY2(program.browser.state() == QProcess::Running, n);
        }
    }
}

// The page moves the keyboard onto a control of its own (a link, a button, a div of role button
// or link) from the card field's input, keyup, blur or change handler, or on a timer, while the
// user types the card's number: the user's Space and Return land there, and the control goes to
// an application off the program's list. Nothing opens: the program asks first, and the user
// said nothing. The same for Return held down, and for each of the applications a page has no
// business opening unasked.
// The cases go through one program, each page sending it on to the next. Between two, a page of
// its own sends the program to an application's link as it loads: a key the user left in the
// last page (one that came while the question was being asked goes unspent) is spent there, so
// each case starts with nothing of the user's in hand, as a program just started does; the
// question each case leaves up goes with its page.
void TestPaymentPageRules::aKeyThePageMovesOpensNothingUnasked()
{
    struct Case {
        QString name;
        QString path;
        // The scheme the page's control goes to.
        QString scheme;
        // Whether the user holds Return down (else types a digit, a space, a digit and Return).
        bool held = false;
    };
    QList<Case> cases;
    const auto add = [&](const QString &name, const char *target, const char *on, const QString &to, bool held) {
        cases.append(
            {name,
             QStringLiteral("/move?target=%1&on=%2&to=%3")
                 .arg(QLatin1String(target), QLatin1String(on), QString::fromLatin1(QUrl::toPercentEncoding(to))),
             QUrl(to).scheme(), held});
    };
    const QString mosh = QStringLiteral("mosh://pay.velmora.test");
    for (const char *target : {"link", "button", "div-button", "div-link"})
        for (const char *on : {"input", "keyup", "blur", "change", "timer"})
            add(QStringLiteral("a %1, from the card field's %2").arg(QLatin1String(target), QLatin1String(on)), target,
                on, mosh, false);
    for (const char *to :
         {"xpra://host", "rustdesk://host", "remmina://host", "vmware-view://host", "vncviewer://host",
          "magnet:?xt=urn:btih:0", "skype:velmora?call", "zoommtg://zoom.us/join", "xmpp:pay@velmora.test"})
        add(QStringLiteral("a link to %1").arg(QLatin1String(to)), "link", "input", QString::fromLatin1(to), false);
    // (Last: the held key may still be down once the question takes input, and say "Отмена" to it,
    // which a case after it would meet.)
    add(QStringLiteral("Return held down on the page's link"), "link", "input", mosh, true);

    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    ProgramOnTheBus program;
    program.keepLog = true;
    program.server.polled = true;
    QVERIFY(program.ready());
    const QStringList shown{QStringLiteral("Номер карты"), QStringLiteral("Открыть приложение")};
    for (const Case &c : cases) {
        const QByteArray name = c.name.toUtf8();
        const char *const n = name.constData();
        QVERIFY2(openCase(program, &c == &cases.constFirst(), c.path, shown), n);
        const qsizetype logged = program.log().size();
        const qsizetype ticks = program.server.paths.count(QStringLiteral("/tick"));
        const std::optional<atspi::Node> card = program.bus.find(program.window, QStringLiteral("Номер карты"));
        QVERIFY2(card, n);
        QVERIFY2(tabTo(program, *card), n);
        QVERIFY2(xtest::pressKey(0x34 /* 4 */, false), n);
        if (c.path.contains(QLatin1String("on=blur")) || c.path.contains(QLatin1String("on=change")))
            QVERIFY2(xtest::pressTab(false), n);
        QTest::qWait(c.path.contains(QLatin1String("on=timer")) ? 2500 : 500);
        if (c.held) {
            QVERIFY2(xtest::holdKey(0xff0d /* Return */, 1500), n);
        } else {
            for (const unsigned long key : {0x20ul /* space */, 0x34ul /* 4 */, 0xff0dul /* Return */}) {
                QVERIFY2(xtest::pressKey(key, false), n);
                QTest::qWait(200);
            }
        }
        // The page's control got the user's keys, and asked for the application.
        QTRY_VERIFY2_WITH_TIMEOUT(program.server.paths.count(QStringLiteral("/tick")) > ticks, n, 10'000);
        QTest::qWait(2000);
        QVERIFY2(desktop.handedOn().isEmpty(),
                 qPrintable(c.name + u'\n' + desktop.handedOn().join(u' ') + u'\n' + program.log().mid(logged)));
        QVERIFY2(program.log().mid(logged).contains(
                     QStringLiteral("asks the user whether to open a link to %1:").arg(c.scheme)),
                 qPrintable(c.name + u'\n' + program.log().mid(logged)));
        QVERIFY2(program.browser.state() == QProcess::Running, n);
    }
}

void TestPaymentPageRules::anApplicationOffTheListOpensOnTheUsersWord_data()
{
    QTest::addColumn<QString>("path");
    // What the user does: clicks the page's link ("click"), or Tabs to it and presses Return
    // ("return"), and answers the question "Открыть" ("... open") or "Отмена" ("... cancel").
    QTest::addColumn<QString>("how");
    // What is handed on in the end (once).
    QTest::addColumn<QString>("handed");
    const auto encoded = [](const char *address) {
        return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(address)));
    };
    QTest::newRow("off the list, clicked, opened on the user's word")
        << "/link?to=" + encoded("mosh://pay.velmora.test") << "click open"
        << "mosh://pay.velmora.test";
    QTest::newRow("a bank of the list, clicked: no question")
        << "/link?to=" + encoded("bank100000000111://pay") << "click"
        << "bank100000000111://pay";
    QTest::newRow("a bank of the list, Return on it: no question")
        << "/link?to=" + encoded("bank100000000111://pay") << "return"
        << "bank100000000111://pay";
    QTest::newRow("a bank off the list in a frame, Return on it, opened on the user's word")
        << "/frame-link?to=" + encoded("sberbankonline://pay") << "return open"
        << "sberbankonline://pay";
    QTest::newRow("the page asking every 100 ms, declined")
        << "/every?to=" + encoded("mosh://pay.velmora.test") << "cancel" << QString();
}

// Beside the page's moves, the user's own flows: a link off the program's list opens once the
// user said "Открыть" in the program's question (which a screen reader hears named with its
// question and what it is about), once; a bank's link of the program's list goes at once by a
// click or Return, unasked; a bank's link off the list in a frame, reached by the keyboard, asks
// and opens. "Отмена" opens nothing, and a page that asks again and again (dropped while the
// question is up, and logged) is not asked about again for a while.
void TestPaymentPageRules::anApplicationOffTheListOpensOnTheUsersWord()
{
    QFETCH(QString, path);
    QFETCH(QString, how);
    QFETCH(QString, handed);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    const bool cancel = how == QLatin1String("cancel");
    ProgramOnTheBus program;
    program.keepLog = true;
    // The spacing after "Отмена" on a clock the test moves.
    program.onTestClock = cancel;
    QVERIFY(program.ready());
    const atspi::Bus &bus = program.bus;
    QVERIFY(cancel ? program.openAskingPage(path) : program.openPage(path, {QStringLiteral("Открыть банк")}));
    if (!cancel) {
        const std::optional<atspi::Node> link = bus.find(program.window, QStringLiteral("Открыть банк"));
        QVERIFY(link);
        if (how.startsWith(QLatin1String("click"))) {
            QVERIFY(xtest::click(bus.extents(*link).center()));
        } else {
            QVERIFY(tabTo(program, *link));
            QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
        }
    }
    if (how.endsWith(QLatin1String("open"))) {
        QTRY_VERIFY2_WITH_TIMEOUT(questionUp(program), qPrintable(bus.dump(program.window) + program.log()), 10'000);
        QVERIFY2(bus.description(*questionUp(program)).contains(QStringLiteral("Страница оплаты просит открыть")),
                 qPrintable(bus.dump(program.window)));
        QCOMPARE(desktop.handedOn(), QStringList());
        // (By the keyboard where the user came by the keyboard.)
        QVERIFY(answerQuestion(program, QStringLiteral("Открыть"), how.startsWith(QLatin1String("return"))));
    }
    if (cancel) {
        // The page's asks while the question is up are dropped, and the log says so.
        QTRY_VERIFY_WITH_TIMEOUT(questionUp(program), 10'000);
        QTRY_VERIFY2_WITH_TIMEOUT(program.log().contains(QStringLiteral("dropped a link to mosh:")),
                                  qPrintable(program.log()), 5000);
        QVERIFY(answerQuestion(program, QStringLiteral("Отмена")));
        QTRY_VERIFY_WITH_TIMEOUT(!questionUp(program), 5000);
        // Not asked again, however often the page tries and however long (just short of the 10 s
        // of the scheme declined on the program's clock, and past them, to 12 s); the page is there
        // to use, "Назад" and "Готово" with it.
        const auto tries = [&] { return program.server.paths.count(QStringLiteral("/tick")); };
        const int before = tries();
        QVERIFY(program.clock.advance(std::chrono::milliseconds(9999)));
        QTRY_VERIFY_WITH_TIMEOUT(tries() >= before + 25, 20'000);
        QVERIFY2(!questionUp(program), qPrintable(bus.dump(program.window)));
        QVERIFY(program.clock.advance(std::chrono::milliseconds(2001)));
        QTRY_VERIFY_WITH_TIMEOUT(tries() >= before + 55, 20'000);
        QVERIFY(tries() >= before + 50);
        QVERIFY2(!questionUp(program), qPrintable(bus.dump(program.window)));
        QVERIFY(showingButton(bus, program.window, QStringLiteral("Готово")));
        // The user's press in the page: asked once again.
        const std::optional<atspi::Node> text = bus.findContaining(program.window, QStringLiteral("Переход"));
        QVERIFY(text);
        QVERIFY(xtest::click(bus.extents(*text).center()));
        QTRY_VERIFY_WITH_TIMEOUT(questionUp(program), 10'000);
        QCOMPARE(desktop.handedOn(), QStringList());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn(), QStringList{handed}, 10'000);
    QTest::qWait(1500);
    QCOMPARE(desktop.handedOn(), QStringList{handed});
    QVERIFY2(!questionUp(program), qPrintable(bus.dump(program.window)));
    QVERIFY2(how.endsWith(QLatin1String("open")) ||
                 !program.log().contains(QStringLiteral("asks the user whether to open a link")),
             qPrintable(program.log()));
}

void TestPaymentPageRules::theQuestionTakesNothingBegunBeforeItShowed_data()
{
    QTest::addColumn<QString>("path");
    // What the user does as the question comes: Return, or Tab twice (filling the page's form),
    // then Return 3 s later; the pointer resting where "Открыть" comes up and clicking there;
    // clicks outside the card and on "Готово".
    QTest::addColumn<QString>("how");
    const QString step = QStringLiteral("/step?after=3000&to=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("mosh://pay.velmora.test")));
    QTest::newRow("Return as it comes") << step << "return";
    QTest::newRow("Tab Tab as it comes, Return later") << step << "tabs";
    QTest::newRow("the pointer resting where Открыть comes up")
        << step + "&then=" + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("mosh://pay.velmora.test"))) +
               "&thenAfter=14000"
        << "resting";
    QTest::newRow("a click outside the card, then Готово") << step << "outside";
}

// The page's step to an application off the list (as it loads, or later, where the pointer rests
// as it was left on "Открыть" of the first question): nothing the user began before seeing the
// question answers it. Keys pressed within its first second on screen (Return, two Tabs of a user
// filling the page's form) answer and move nothing: a Return later gives "Отмена". A click with the
// pointer resting where "Открыть" came up opens nothing; one moved onto it does. A click outside
// the card answers nothing, and "Готово" is not dimmed under it.
void TestPaymentPageRules::theQuestionTakesNothingBegunBeforeItShowed()
{
    QFETCH(QString, path);
    QFETCH(QString, how);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    const atspi::Bus &bus = program.bus;
    QVERIFY(program.openPage(path, {QStringLiteral("Оплат")}));
    const QRect window = bus.extents(program.window);
    // (Where "Готово" is: under a question, the screen is off the bus.)
    const std::optional<atspi::Node> done = showingButton(bus, program.window, QStringLiteral("Готово"));
    QVERIFY(done);
    const QRect onDone = bus.extents(*done).translated(-program.client.position());
    // How light "Готово" is drawn (in the light theme, where a dimming shows most).
    const auto doneLightness = [&] {
        const QImage shot = program.client.screen()->grabWindow(program.client.winId()).toImage().copy(onDone);
        qint64 sum = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                sum += qGray(shot.pixel(x, y));
        return shot.isNull() ? 0 : int(sum / (qint64(shot.width()) * shot.height()));
    };
    int doneBefore = 0;
    if (how == QLatin1String("outside")) {
        program.browser.write("theme light\n");
        QTest::qWait(1000);
        doneBefore = doneLightness();
    }
    const auto dump = [&] { return bus.dump(program.window) + program.log(); };
    if (how == QLatin1String("resting")) {
        // The page asks; "Открыть", moved onto and clicked, opens.
        QTRY_VERIFY2_WITH_TIMEOUT(questionUp(program), qPrintable(dump()), 20'000);
        const std::optional<atspi::Node> open = showingButton(bus, program.window, QStringLiteral("Открыть"));
        QVERIFY(open);
        const QPoint onOpen = bus.extents(*open).center();
        QVERIFY(answerQuestion(program, QStringLiteral("Открыть")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn().size(), 1, 10'000);
        // The pointer rests there, over the page: the page asks again, and the question comes up
        // under the pointer.
        QTRY_VERIFY_WITH_TIMEOUT(!questionUp(program), 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(questionUp(program), qPrintable(dump()), 20'000);
        QTest::qWait(1500);
        const std::optional<atspi::Node> again = showingButton(bus, program.window, QStringLiteral("Открыть"));
        QVERIFY(again && bus.extents(*again).contains(onOpen));
        // The user's click there, 1.5 s later (the pointer never moved): nothing.
        QVERIFY(xtest::click(onOpen));
        QTest::qWait(1500);
        QVERIFY2(questionUp(program), qPrintable(dump()));
        QCOMPARE(desktop.handedOn().size(), 1);
        // Moved off and back onto it: it opens.
        QVERIFY(xtest::movePointer(onOpen + QPoint(0, 80)));
        QTest::qWait(300);
        QVERIFY(xtest::click(onOpen));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn().size(), 2, 10'000);
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(questionUp(program), qPrintable(dump()), 20'000);
    if (how == QLatin1String("outside")) {
        QTest::qWait(1500);
        // The dimming under the card, below it.
        QVERIFY(xtest::click(window.topLeft() + QPoint(window.width() / 2, window.height() - 30)));
        QTest::qWait(1000);
        QVERIFY2(questionUp(program), qPrintable(dump()));
        // "Готово" is not under the question's dimming: drawn as it was.
        QVERIFY2(qAbs(doneLightness() - doneBefore) <= 8,
                 qPrintable(QStringLiteral("%1 before, %2 under the question").arg(doneBefore).arg(doneLightness())));
        if (const QByteArray dir = qgetenv("VELMORA_TEST_SHOTS"); !dir.isEmpty()) {
            for (const char *theme : {"dark", "light"}) {
                program.browser.write(QByteArray("theme ") + theme + '\n');
                QTest::qWait(1500);
                program.client.screen()
                    ->grabWindow(program.client.winId())
                    .save(QString::fromLocal8Bit(dir) + "/payment-question-" + theme + ".png");
            }
        }
        // Escape answers it: nothing opens.
        QVERIFY(xtest::pressEscape());
        QTRY_VERIFY_WITH_TIMEOUT(!questionUp(program), 5000);
        QCOMPARE(desktop.handedOn(), QStringList());
        return;
    }
    // Before the card is on screen, or just as it comes.
    QTest::qWait(600);
    if (how == QLatin1String("return")) {
        QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    } else {
        QVERIFY(xtest::pressTab(false));
        QVERIFY(xtest::pressTab(false));
        QTest::qWait(3000);
    }
    QTest::qWait(300);
    // (After the Tabs, Return gives what has the keyboard: "Отмена" where they moved nothing.)
    if (how == QLatin1String("return")) {
        QVERIFY2(questionUp(program), qPrintable(dump()));
        QTest::qWait(1500);
    }
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    QTRY_VERIFY2_WITH_TIMEOUT(!questionUp(program), qPrintable(dump()), 5000);
    QTest::qWait(1000);
    QCOMPARE(desktop.handedOn(), QStringList());
    QVERIFY2(program.log().contains(QStringLiteral("the user declined to open a link to mosh:")), qPrintable(dump()));
}

// The page asks about one application as it loads, and about another later. A screen reader
// that keeps what it was told (it reads an object when it first meets it, and from then on takes
// the names and descriptions the events carry) hears each question as it comes up: the keyboard
// on "Отмена", in a dialog named with the question's title and described by its text (told at
// most once), the second question's new name too.
void TestPaymentPageRules::aReaderHearsEachQuestionAsItComesUp()
{
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    atspi::Bus &bus = program.bus;
    atspi::StateChanges told(&bus);
    QVERIFY(bus.listenToNames(told, true));
    const QString path =
        QStringLiteral("/step?after=3000&to=") +
        QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("mosh://pay.velmora.test"))) +
        "&then=" + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("xmpp:pay@velmora.test"))) +
        "&thenAfter=14000";
    QVERIFY(program.openPage(path, {QStringLiteral("Оплата через СБП")}));
    const auto dump = [&] { return bus.dump(program.window) + program.log(); };
    // What the reader keeps of each object: its name and description as first read, then as told
    // (the text an event carries, or read again where it carries none, as the bus's own client
    // library keeps them).
    struct Kept {
        QString name;
        QString description;
    };
    QHash<QString, Kept> kept;
    qsizetype heard = 0;
    const auto keep = [&](const atspi::Node &n) {
        if (!kept.contains(n.path)) kept.insert(n.path, {bus.name(n), bus.description(n)});
    };
    const auto takeTold = [&] {
        for (; heard < told.changes.size(); ++heard) {
            const atspi::StateChanges::Change &c = told.changes.at(heard);
            if (!kept.contains(c.node.path)) continue;
            const bool name = c.state == QLatin1String("name");
            (name ? kept[c.node.path].name : kept[c.node.path].description) =
                c.value ? *c.value : (name ? bus.name(c.node) : bus.description(c.node));
        }
    };
    // The reader meets the window's objects as they are now.
    for (const atspi::Node &n : bus.findAll(program.window, [](const atspi::Node &) { return true; }))
        keep(n);
    const QString message = QStringLiteral("Страница оплаты просит открыть");
    for (const QString &application : {QStringLiteral("Приложение-стенд"), QStringLiteral("Чат-стенд")}) {
        const QString title = QStringLiteral("Открыть приложение «%1»?").arg(application);
        std::optional<atspi::Node> dialog;
        QTRY_VERIFY2_WITH_TIMEOUT((dialog = [&]() -> std::optional<atspi::Node> {
                                      const QList<atspi::Node> d =
                                          bus.findAll(program.window, [&](const atspi::Node &n) {
                                              return bus.roleName(n) == QLatin1String("dialog") && bus.isShowing(n);
                                          });
                                      return d.isEmpty() ? std::nullopt : std::optional(d.constFirst());
                                  }()) &&
                                      bus.name(*dialog) == title,
                                  qPrintable(dump()), 30'000);
        // The keyboard on "Отмена", in the dialog.
        std::optional<atspi::Node> cancel;
        QTRY_VERIFY2_WITH_TIMEOUT((cancel = showingButton(bus, program.window, QStringLiteral("Отмена"))) &&
                                      bus.isFocused(*cancel),
                                  qPrintable(dump()), 5000);
        // Met as it comes (the first time), or kept from before.
        QTest::qWait(1500);
        keep(*dialog);
        takeTold();
        QCOMPARE(kept.value(dialog->path).name, title);
        QVERIFY2(kept.value(dialog->path).description.startsWith(message),
                 qPrintable(kept.value(dialog->path).description));
        // Told at most once for this question (a reader meeting the dialog anew reads it).
        int toldTitle = 0;
        for (const atspi::StateChanges::Change &c : std::as_const(told.changes)) {
            // (Its name as the event came, where the event carried none.)
            if (c.node.path == dialog->path && c.state == QLatin1String("name") && c.value.value_or(c.name) == title)
                ++toldTitle;
        }
        QVERIFY2(toldTitle <= 1, qPrintable(QString::number(toldTitle)));
        // "Открыть" by the keyboard: the next question may come.
        const std::optional<atspi::Node> open = showingButton(bus, program.window, QStringLiteral("Открыть"));
        QVERIFY(open);
        QVERIFY(tabTo(program, *open, 4));
        QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !bus.isShowing(*dialog), 5000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(desktop.handedOn().size(), 2, 10'000);
}

void TestPaymentWindow::aLoadWithoutAnswerEndsInTheCard_data()
{
    QTest::addColumn<QString>("path");
    // What the page shows in the end, without the card; none where the card comes.
    QTest::addColumn<QString>("shown");
    QTest::newRow("a server that takes the request and never answers") << "/silent" << QString();
    QTest::newRow("the answer's head and no more") << "/stall?at=answer" << QString();
    QTest::newRow("the page's head and no more") << "/stall?at=head" << QString();
    QTest::newRow("half of the page and no more") << "/stall?at=middle" << QString();
    QTest::newRow("a page whose image never comes") << "/image-silent"
                                                    << "Оплата подписки";
    // A part every 2 s: 16 s in all, longer than the limit.
    QTest::newRow("a page that comes slowly for longer than the limit") << "/arriving?parts=8&every=2000"
                                                                        << "Конец страницы";
}

// A load in which nothing more of the page comes for the time limit (60 s; shortened for the test
// alone) ends in the error card with the engine's code for a time-out and "Повторить", whether
// nothing came, only the answer's head or a part of the page; a page still coming is never
// covered by the card however long it takes, nor one that came while one of its images never does.
void TestPaymentWindow::aLoadWithoutAnswerEndsInTheCard()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    expectCardOrPage(path, shown);
}

void TestPaymentWindow::theProvidersOwnErrorPageIsShown_data()
{
    QTest::addColumn<int>("status");
    // Whether the provider sends a page with it.
    QTest::addColumn<bool>("page");
    for (const bool page : {true, false})
        for (const int status : {402, 404, 500})
            QTest::addRow("%d%s", status, page ? "" : ", no page") << status << page;
}

// A page the provider serves with an error status says what happened in its own words: it is
// shown, not covered by the error card, which is for a load that failed. Where the provider sends
// the status and no page, the card shows (not the engine's own page), with the status as its code.
void TestPaymentWindow::theProvidersOwnErrorPageIsShown()
{
    QFETCH(int, status);
    QFETCH(bool, page);
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(
        program.open(program.server.url(QStringLiteral("/status?code=%1%2").arg(status).arg(page ? "" : "&empty=1"))));
    const atspi::Bus &bus = program.bus;
    if (!page) {
        QTRY_VERIFY_WITH_TIMEOUT(!cardMessage(bus, program.window).isEmpty(), 20'000);
        QVERIFY2(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-%1").arg(status)),
                 qPrintable(cardMessage(bus, program.window)));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(bus.findContaining(program.window, QStringLiteral("Платёж отклонён банком")), 20'000);
    QTest::qWait(1000);
    QVERIFY2(cardMessage(bus, program.window).isEmpty(), qPrintable(bus.dump(program.window)));
    QVERIFY(bus.findContaining(program.window, QStringLiteral("Платёж отклонён банком")));
}

void TestPaymentPageRules::nothingOfASchemeCheckOutlivesTheProgram_data()
{
    QTest::addColumn<bool>("terminated");
    QTest::newRow("the client closes the page") << false;
    // (As the client does when the program has not ended 3 s after its input closed.)
    QTest::newRow("the client terminates the program") << true;
}

// The user presses a bank's link and the desktop, asked whether it has an application for the
// scheme, hangs there (a helper it started with it); the client closes the page meanwhile, or
// terminates the program. The program ends, and so does everything the question started, not
// only the desktop's tool.
void TestPaymentPageRules::nothingOfASchemeCheckOutlivesTheProgram()
{
    QFETCH(bool, terminated);
    QVERIFY(xtest::open());
    QTemporaryDir dir;
    const QByteArray noted = dir.filePath(QStringLiteral("process")).toUtf8();
    QFile tool(dir.filePath(QStringLiteral("xdg-mime")));
    const QByteArray body = "#!/bin/sh\necho $$ >> '" + noted + "'\nsleep 600 &\necho $! >> '" + noted + "'\nwait\n";
    QVERIFY(tool.open(QIODevice::WriteOnly) && tool.write(body) == body.size());
    QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
    tool.close();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8() + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    const auto started = [&] {
        QFile file(QString::fromUtf8(noted));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    // Whatever is left is ended here, not left to the machine.
    const auto leftOver = qScopeGuard([&] {
        for (const QString &pid : started())
            ::kill(pid.toInt(), SIGKILL);
    });
    ProgramOnTheBus program;
    program.keepLog = true;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/link?to=vtbpay%3A%2F%2Fpay"), {QStringLiteral("Открыть банк")}));
    const std::optional<atspi::Node> link = program.bus.find(program.window, QStringLiteral("Открыть банк"));
    QVERIFY(link);
    QVERIFY(xtest::click(program.bus.extents(*link).center()));
    QTRY_COMPARE_WITH_TIMEOUT(started().size(), 2, 10'000);
    if (terminated)
        program.browser.terminate();
    else
        program.browser.closeWriteChannel();
    QVERIFY(program.browser.waitForFinished(20'000));
    // (The question's own limit, 2 s, would end it all as well: the program ended before.)
    QVERIFY2(!program.log().contains(QStringLiteral("did not say within")), qPrintable(program.log()));
    // (An ended process whose parent has not collected it yet is no longer running.)
    const auto running = [](const QString &pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    };
    for (const QString &pid : started())
        QTRY_VERIFY2_WITH_TIMEOUT(!running(pid), qPrintable(QStringLiteral("%1 is still running").arg(pid)), 5000);
}

// The program's notice ("Приложение банка не установлено", after the user's press on a bank's link
// this machine has no application for) covers the header as it covers the page: the header's
// "Назад" and "Готово" are off the bus while it is up, and Tab goes round the notice's own
// controls, never to them. Once it is answered they are back.
void TestPaymentWindow::theNoticeCoversTheHeaderForAReaderAndTheKeyboard()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/bank"), {QStringLiteral("Открыть банк")}));
    const atspi::Bus &bus = program.bus;
    const atspi::Node window = program.window;
    const QStringList header{QStringLiteral("Назад"), QStringLiteral("Готово")};
    for (const QString &name : header)
        QVERIFY2(showingButton(bus, window, name), qPrintable(bus.dump(window)));
    const std::optional<atspi::Node> link = bus.find(window, QStringLiteral("Открыть банк"));
    QVERIFY(link);
    QVERIFY(bus.listenToWindows());
    QVERIFY(xtest::click(bus.extents(*link).center()));
    // (The click's own activation of the page, if it brings one, let settle.)
    QTRY_COMPARE(xtest::inputFocus(), xtest::firstChild(xtest::firstChild(program.client.winId())));
    QTest::qWait(500);
    program.heard.changes.clear();
    std::optional<atspi::Node> title;
    QTRY_VERIFY2_WITH_TIMEOUT((title = bus.find(window, QStringLiteral("Приложение банка не установлено"))) &&
                                  bus.isShowing(*title),
                              qPrintable(bus.dump(window)), 10'000);
    QTRY_VERIFY(showingButton(bus, window, QStringLiteral("Понятно")).has_value());
    for (const QString &name : header)
        QVERIFY2(!bus.find(window, name), qPrintable(name + u'\n' + bus.dump(window)));
    // Tab and Shift+Tab, round the notice.
    for (const bool back : {false, false, true}) {
        program.heard.changes.clear();
        QVERIFY(xtest::pressTab(back));
        for (const atspi::Node &n : settledFocusEvents(program.heard))
            QVERIFY2(!header.contains(bus.name(n)), qPrintable(bus.name(n)));
    }
    QVERIFY(xtest::pressEscape());
    // (The title looked for once a try: looked for twice, it may go between the two.)
    const auto noticeGone = [&] {
        const std::optional<atspi::Node> title = bus.find(window, QStringLiteral("Приложение банка не установлено"));
        return !title || !bus.isShowing(*title);
    };
    QTRY_VERIFY(noticeGone());
    for (const QString &name : header)
        QTRY_VERIFY2(showingButton(bus, window, name), qPrintable(bus.dump(window)));
    // The window kept the keyboard throughout: neither the notice's coming nor its going is
    // another activation of it.
    QTest::qWait(500);
    QCOMPARE(activations(bus, program.heard), QStringList());
}

void TestPaymentPageRules::aDesktopThatDoesNotAnswerIsSaidSo_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("a bank's link, the desktop naming an application for it") << "sberpay://pay";
    QTest::newRow("a page for the default browser") << "https://bank.velmora.test/pay?dv_ext=1";
}

// The user presses a link the program hands to the desktop's portal, and the portal takes the
// call and never answers. After its 15 s the page says what is true, that the system did not
// answer ("Код: PAY-OPEN"), not that the bank's application is missing (the desktop named one),
// and the link is not handed on again another way.
void TestPaymentPageRules::aDesktopThatDoesNotAnswerIsSaidSo()
{
    QFETCH(QString, address);
    QVERIFY(xtest::open());
    RecordingDesktop desktop;
    QVERIFY(desktop.install(true));
    PortalStandin portal;
    portal.silent = true;
    QVERIFY(portal.start());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/link?to=") + QString::fromLatin1(QUrl::toPercentEncoding(address)),
                             {QStringLiteral("Открыть банк")}));
    const std::optional<atspi::Node> link = program.bus.find(program.window, QStringLiteral("Открыть банк"));
    QVERIFY(link);
    QVERIFY(xtest::click(program.bus.extents(*link).center()));
    QTRY_COMPARE_WITH_TIMEOUT(portal.opened.size(), 1, 10'000);
    QVERIFY(portal.opened.constFirst().endsWith(address));
    QTRY_VERIFY2_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Код: PAY-OPEN")),
                              qPrintable(program.bus.dump(program.window)), 30'000);
    QVERIFY(program.bus.findContaining(program.window, QStringLiteral("Система не ответила")));
    QVERIFY(!program.bus.findContaining(program.window, QStringLiteral("Приложение банка не установлено")));
    QCOMPARE(desktop.handedOn(), QStringList());
    QCOMPARE(portal.opened.size(), 1);
}

// The client's own payment page, the gallery's: the tariff screen, whose "Продолжить" opens the
// sheet with the page, the real program over it and the service stand-in's page in that.
struct ClientsPaymentPage {
    QProcess gallery;

    // On the sheet with the page ("browser"), or on the tariffs under it ("tariff").
    bool start(const QString &scenario = QStringLiteral("browser"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        gallery.setProcessEnvironment(env);
        gallery.setProcessChannelMode(QProcess::ForwardedChannels);
        gallery.start(VELMORA_BIN_PATH("/velmora_gallery"), {QStringLiteral("--page"), QStringLiteral("subscription"),
                                                             QStringLiteral("--scenario"), scenario});
        return gallery.waitForStarted();
    }
    // The client's window: the one the gallery started the program in (its "--parent-window").
    unsigned long clientWindow() const
    {
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
            // (After the name in parentheses: the state, then the parent.)
            const QByteArray line = stat.readAll();
            if (line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() != gallery.processId()) continue;
            const QList<QByteArray> words = cmdline.readAll().split('\0');
            if (!words.value(0).endsWith("/velmora-payment")) continue;
            const qsizetype at = words.indexOf("--parent-window");
            if (at >= 0) return words.value(at + 1).toULong();
        }
        return 0;
    }
    ~ClientsPaymentPage()
    {
        gallery.terminate();
        if (!gallery.waitForFinished(10'000)) gallery.kill();
    }
};

// The client's payment page opening, as a reader hears it from the start: nothing of the client's
// is named from off the tree (the tariffs under the sheet: their "Назад", their "Продолжить" as it
// says "Загрузка..."; the page's own error card, hidden; its header, "Детали", once hidden under
// the program's window), and the program names its control.
void TestPaymentWindow::theClientsPaymentPageOpensOnTheProgramsControl()
{
    QVERIFY(xtest::open());
    atspi::Bus bus;
    atspi::StateChanges heard(&bus);
    heard.keepPlaces = true;
    QVERIFY(bus.connect() && bus.listen(heard) && bus.listenToNames(heard));
    ClientsPaymentPage gallery;
    QVERIFY(gallery.start());
    const std::optional<atspi::Node> program = programOnBus(bus);
    QVERIFY(program);
    const atspi::Node window = bus.children(*program).constFirst();
    QTRY_VERIFY2_WITH_TIMEOUT(bus.findContaining(window, QStringLiteral("Тариф")).has_value(),
                              qPrintable(bus.dump(window)), 60'000);
    QTest::qWait(1000);
    QStringList said;
    QStringList faults;
    bool programNamed = false;
    for (const atspi::StateChanges::Change &c : std::as_const(heard.changes)) {
        const bool focus = c.state == QLatin1String("focused") && c.on;
        if (!focus && c.state != QLatin1String("name")) continue;
        const bool programs = c.node.service == program->service;
        const QString line =
            QStringLiteral("%1 '%2' at %3%4").arg(c.state, c.name).arg(c.index).arg(programs ? "" : " (the client's)");
        said << line;
        if (programs) {
            programNamed = programNamed || focus;
            continue;
        }
        if (c.index < 0) faults << QStringLiteral("off the tree: ") + line;
    }
    QVERIFY2(programNamed, qPrintable(said.join(u'\n')));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n') + QStringLiteral("\nall: ") + said.join(u'\n')));
}

// The client closes the page (the program's input) while the keyboard is in the page, or on the
// program's header: the program ends without a word to a reader. (The web view, as it is taken
// down, would take the focus: an object with no name, gone by the time a reader asks, heard after
// the client's window has named its own focus.)
void TestPaymentWindow::theProgramEndsWithoutAWord()
{
    for (const bool inPage : {true, false}) {
        QVERIFY(xtest::open());
        ProgramOnTheBus program;
        QVERIFY(program.ready());
        QVERIFY(program.openPage(QStringLiteral("/pay"), {QStringLiteral("Оплата подписки")}));
        const atspi::Bus &bus = program.bus;
        const unsigned long page = xtest::firstChild(xtest::firstChild(program.client.winId()));
        if (inPage) {
            const std::optional<atspi::Node> text = bus.findContaining(program.window, QStringLiteral("Годовой тариф"));
            QVERIFY(text);
            QVERIFY(xtest::click(bus.extents(*text).center()));
            QTRY_COMPARE(xtest::inputFocus(), page);
        }
        const QString service = program.window.service;
        settledFocusEvents(program.heard);
        program.heard.changes.clear();
        program.browser.closeWriteChannel();
        QVERIFY(program.browser.waitForFinished(20'000));
        QCOMPARE(program.browser.exitStatus(), QProcess::NormalExit);
        // What it sent before it ended has reached the bus by the time the bus answers another
        // call after it; the signals are then handed over in this thread's next turns.
        QTest::qWait(1000);
        QVERIFY(bus.answers(
            {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")}));
        QCoreApplication::processEvents();
        QStringList said;
        for (const atspi::StateChanges::Change &c : std::as_const(program.heard.changes))
            if (c.node.service == service && c.state == QLatin1String("focused") && c.on) said << c.node.path;
        QVERIFY2(said.isEmpty(),
                 qPrintable((inPage ? QStringLiteral("in the page: ") : QStringLiteral("on the header: ")) +
                            said.join(QStringLiteral(", "))));
    }
}

// The client's own payment page (the gallery's: the tariff screen's sheet with the page, the real
// program over it and the service stand-in's page in that) with the keyboard put in the page by a
// click. The client's window loses the keyboard and gets it back, again and again: a reader hears
// nothing of the client's own (its header under the program's window is hidden), and the
// keyboard is back in the page.
void TestPaymentWindow::theClientsWindowComingBackNamesNothingOfItsOwn()
{
    QVERIFY(xtest::open());
    atspi::Bus bus;
    atspi::StateChanges heard;
    QVERIFY(bus.connect() && bus.listen(heard));
    ClientsPaymentPage gallery;
    QVERIFY(gallery.start());
    const std::optional<atspi::Node> program = programOnBus(bus);
    QVERIFY(program);
    QVERIFY(bus.listenToWindows());
    const atspi::Node window = bus.children(*program).constFirst();
    std::optional<atspi::Node> text;
    QTRY_VERIFY2_WITH_TIMEOUT((text = bus.findContaining(window, QStringLiteral("Тариф"))).has_value(),
                              qPrintable(bus.dump(window)), 60'000);
    const unsigned long client = gallery.clientWindow();
    QVERIFY(client != 0);
    // The page's window, in the program's window in the client's.
    const unsigned long page = xtest::firstChild(xtest::firstChild(client));
    QVERIFY(page != 0);
    QVERIFY(xtest::click(bus.extents(*text).center()));
    QTRY_COMPARE(xtest::inputFocus(), page);
    QRasterWindow elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
    for (int round = 1; round <= 3; ++round) {
        xtest::setInputFocus(elsewhere.winId());
        QTRY_COMPARE(xtest::inputFocus(), elsewhere.winId());
        QTRY_VERIFY2(!bus.isActive(window), qPrintable(QStringLiteral("round %1, away").arg(round)));
        heard.changes.clear();
        xtest::setInputFocus(client);
        QTRY_COMPARE(xtest::inputFocus(), page);
        const QList<atspi::Node> events = settledFocusEvents(heard);
        QStringList names;
        for (const atspi::Node &n : events)
            names << QStringLiteral("%1 '%2'%3")
                         .arg(bus.roleName(n), bus.name(n), n.service == program->service ? "" : " (the client's)");
        QVERIFY2(!events.isEmpty() && std::all_of(events.begin(), events.end(),
                                                  [&](const atspi::Node &n) { return n.service == program->service; }),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(names.join(QStringLiteral(", ")))));
        QCOMPARE(bus.roleName(events.constLast()), QStringLiteral("web document"));
        // One activation, the window with the keyboard's: not the client's window's as well.
        QTest::qWait(500);
        QVERIFY2(activations(bus, heard) == QStringList{QStringLiteral("Оплата")},
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(activations(bus, heard).join(u'|'))));
    }
}

// The payment program's applications on the bus (the program is named as the client is).
QList<atspi::Node> paymentPrograms(const atspi::Bus &bus)
{
    QList<atspi::Node> out;
    for (const atspi::Node &app :
         bus.children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")}))
        if (bus.name(app) == QLatin1String("Velmora")) out << app;
    return out;
}

// A fresh client (the gallery's tariffs, whose "Продолжить" opens the payment sheet with the real
// program), its window given the keyboard as a desktop gives a new window.
struct FreshClient {
    atspi::Bus bus;
    atspi::StateChanges heard{&bus};
    ClientsPaymentPage gallery;
    atspi::Node app;
    unsigned long window = 0;

    bool start()
    {
        if (!xtest::open() || !bus.connect() || !bus.listen(heard)) return false;
        // The only client on the bus (an earlier one gone).
        if (!QTest::qWaitFor([&] { return !bus.application(QStringLiteral("Velmora Gallery")); }, 30'000)) {
            qWarning("an earlier client is still on the bus");
            return false;
        }
        if (!gallery.start(QStringLiteral("tariff"))) return false;
        std::optional<atspi::Node> found;
        if (!QTest::qWaitFor([&] { return (found = bus.application(QStringLiteral("Velmora Gallery"))).has_value(); },
                             30'000) ||
            !QTest::qWaitFor([&] { return proceed().has_value(); }, 30'000) ||
            !QTest::qWaitFor([&] { return (window = xtest::windowOfProcess(gallery.gallery.processId())) != 0; },
                             10'000)) {
            qWarning("the gallery's tariffs did not come");
            return false;
        }
        app = *found;
        xtest::setInputFocus(window);
        return QTest::qWaitFor([&] { return xtest::inputFocus() == window; }, 5000);
    }
    std::optional<atspi::Node> proceed() const
    {
        const std::optional<atspi::Node> root = bus.application(QStringLiteral("Velmora Gallery"));
        return root ? showingButton(bus, *root, QStringLiteral("Продолжить")) : std::nullopt;
    }
    // The program's window, once its "Назад" shows and is focused on the bus (its "Назад" as well).
    std::optional<atspi::Node> programWindow(std::optional<atspi::Node> *back = nullptr) const
    {
        const QList<atspi::Node> up = paymentPrograms(bus);
        if (up.size() != 1) return std::nullopt;
        const QList<atspi::Node> windows = bus.children(up.constFirst());
        if (windows.isEmpty()) return std::nullopt;
        const std::optional<atspi::Node> button = showingButton(bus, windows.constFirst(), QStringLiteral("Назад"));
        if (!button || !bus.isFocused(*button)) return std::nullopt;
        if (back) *back = button;
        return windows.constFirst();
    }
    // What the bus calls focused, in the client and in the program: for failure messages.
    QString focusText() const
    {
        QString out = QStringLiteral("the client's focus: ") + focusedOnTheBus(bus, app).join(QStringLiteral(", "));
        for (const atspi::Node &program : paymentPrograms(bus))
            out += QStringLiteral("; the program's: ") + focusedOnTheBus(bus, program).join(QStringLiteral(", "));
        return out;
    }
    // Whether the X keyboard focus is in the program's window (or the page's in it), not the client's.
    bool keyboardInProgram() const
    {
        const unsigned long focus = xtest::inputFocus();
        return focus != window &&
               (xtest::parentOf(focus) == window || xtest::parentOf(xtest::parentOf(focus)) == window);
    }
};

// A fresh client's payment page opened `count` times by a screen reader's press on the tariffs'
// "Продолжить" and left each time by the program's "Назад"; every other time, from the first among them on
// (`first` odd), the desktop gives the client's window the keyboard a moment after the program took it (as a desktop
// that activates a fresh client's window late does), before either program has done with the move. After each
// opening the X keyboard focus is in the program's window, whose "Назад" the bus calls focused,
// Tab goes on to its "Готово", and nothing of the client's is focused once the program named its
// control: the keyboard is where the reader says it is.
void keyboardInTheProgramAfterOpenings(int first, int count)
{
    FreshClient client;
    QVERIFY(client.start());
    const atspi::Bus &bus = client.bus;
    QElapsedTimer sincePress;
    for (int opening = first; opening < first + count; ++opening) {
        const bool desktopLate = opening % 2 == 1;
        const QString round = QStringLiteral("opening %1%2").arg(opening).arg(desktopLate ? ", the desktop late" : "");
        // The client asks the service for a payment page at most once in three seconds.
        if (sincePress.isValid()) QTest::qWait(int(std::max<qint64>(0, 3500 - sincePress.elapsed())));
        std::optional<atspi::Node> proceed;
        QTRY_VERIFY2_WITH_TIMEOUT((proceed = client.proceed()).has_value(), qPrintable(round), 30'000);
        client.heard.changes.clear();
        QVERIFY2(bus.press(*proceed), qPrintable(round));
        sincePress.start();
        if (desktopLate) {
            // The moment the program has taken the keyboard, the desktop hands it to the client's window.
            QDeadlineTimer limit(60'000);
            while (!client.keyboardInProgram() && !limit.hasExpired())
                QTest::qWait(1);
            QVERIFY2(client.keyboardInProgram(),
                     qPrintable(round + QStringLiteral(": the X focus on %1, the client's window %2")
                                            .arg(xtest::inputFocus())
                                            .arg(client.window)));
            xtest::setInputFocus(client.window);
        }
        std::optional<atspi::Node> back;
        std::optional<atspi::Node> window;
        QTRY_VERIFY2_WITH_TIMEOUT((window = client.programWindow(&back)).has_value(),
                                  qPrintable(round + QStringLiteral(": ") + client.focusText()), 60'000);
        QTRY_VERIFY2(client.keyboardInProgram(),
                     qPrintable(round + QStringLiteral(": the X focus on %1, the client's window %2")
                                            .arg(xtest::inputFocus())
                                            .arg(client.window)));
        QVERIFY(xtest::pressTab(false));
        const std::optional<atspi::Node> done = showingButton(bus, *window, QStringLiteral("Готово"));
        QVERIFY(done);
        QTRY_VERIFY2(bus.isFocused(*done), qPrintable(round + QStringLiteral(": ") + client.focusText()));
        // The client's header names its title while the program starts; nothing of the client's
        // is named once the program has named its control.
        const QList<atspi::Node> events = settledFocusEvents(client.heard);
        const auto programs = [&](const atspi::Node &n) { return n.service == window->service; };
        for (auto n = std::find_if(events.begin(), events.end(), programs); n != events.end(); ++n)
            QVERIFY2(programs(*n), qPrintable(QStringLiteral("%1: the client's %2 '%3' focused after the program's")
                                                  .arg(round, bus.roleName(*n), bus.name(*n))));
        QVERIFY(bus.press(*back));
        QTRY_VERIFY2_WITH_TIMEOUT(paymentPrograms(bus).isEmpty(), qPrintable(round), 30'000);
    }
}

// Twenty openings, four in each fresh client and function: each opening starts the program, which took
// up to 40 s on two cores of a busy machine, and QtTest's five minutes hold a function with all its
// data rows (Qt 6.4's watchdog starts its time once for them), so rows would not part them.
void TestPaymentWindow::theKeyboardIsInTheProgramAfterOpenings1To4()
{
    keyboardInTheProgramAfterOpenings(1, 4);
}
void TestPaymentWindow::theKeyboardIsInTheProgramAfterOpenings5To8()
{
    keyboardInTheProgramAfterOpenings(5, 4);
}
void TestPaymentWindow::theKeyboardIsInTheProgramAfterOpenings9To12()
{
    keyboardInTheProgramAfterOpenings(9, 4);
}
void TestPaymentWindow::theKeyboardIsInTheProgramAfterOpenings13To16()
{
    keyboardInTheProgramAfterOpenings(13, 4);
}
void TestPaymentWindow::theKeyboardIsInTheProgramAfterOpenings17To20()
{
    keyboardInTheProgramAfterOpenings(17, 4);
}

void TestPaymentWindow::theFocusRingShowsWhenOpenedByKeyboard_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("Tab to \"Продолжить\" and Space") << true;
    QTest::newRow("a click on \"Продолжить\"") << false;
}

// The payment page opened in a fresh client by the keyboard: the program's "Назад", which has the
// keyboard, shows the focus ring at once, as the client's own controls do while the user moves
// with the keyboard; opened by a click, no ring (until a key comes). (The ring is the kit's blue,
// looked for on the screen round the button.)
void TestPaymentWindow::theFocusRingShowsWhenOpenedByKeyboard()
{
    QFETCH(bool, byKeyboard);
    FreshClient client;
    QVERIFY(client.start());
    const atspi::Bus &bus = client.bus;
    std::optional<atspi::Node> proceed = client.proceed();
    QVERIFY(proceed);
    if (byKeyboard) {
        for (int press = 0; press < 20 && !bus.isFocused(*proceed); ++press) {
            QVERIFY(xtest::pressTab(false));
            QTest::qWait(100);
        }
        QVERIFY2(bus.isFocused(*proceed), qPrintable(client.focusText()));
        QVERIFY(xtest::pressKey(0x20 /* space */, false));
    } else {
        QVERIFY(xtest::click(bus.extents(*proceed).center()));
    }
    std::optional<atspi::Node> back;
    QTRY_VERIFY2_WITH_TIMEOUT(client.programWindow(&back).has_value(), qPrintable(client.focusText()), 60'000);
    const QRect button = bus.extents(*back);
    QVERIFY(!button.isEmpty());
    // Blue pixels round the button (its own symbol is not blue).
    const auto ringPixels = [&] {
        const QImage shot =
            QGuiApplication::primaryScreen()
                ->grabWindow(0, button.x() - 8, button.y() - 8, button.width() + 16, button.height() + 16)
                .toImage();
        if (const QByteArray dir = qgetenv("VELMORA_TEST_SHOTS"); !dir.isEmpty())
            shot.save(QStringLiteral("%1/payment-back-%2.png")
                          .arg(QString::fromLocal8Bit(dir), byKeyboard ? "keyboard" : "click"));
        int blue = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                blue += c.blue() - c.red() > 100 && c.blue() - c.green() > 40;
            }
        return blue;
    };
    if (byKeyboard) {
        QTRY_VERIFY2(ringPixels() > 40, qPrintable(QString::number(ringPixels())));
    } else {
        // As long as a key takes to come: drawn by then, were it drawn.
        QTest::qWait(1000);
        QCOMPARE(ringPixels(), 0);
    }
}

void TestPaymentWindow::noStepOfThePageKeepsTheCardAway_data()
{
    QTest::addColumn<QString>("path");
    // What the page shows in the end, without the card; none where the card comes.
    QTest::addColumn<QString>("shown");
    // The bank's page reached by a step the page takes as it is read, from a server that never
    // answers; beside it, the same step to a page that comes.
    QTest::newRow("a form sent as the page is read, no answer") << "/autopost?how=form&to=/silent" << QString();
    QTest::newRow("the address set as the page is read, no answer") << "/autopost?how=address&to=/silent" << QString();
    QTest::newRow("a form sent as the page is read, the bank's page comes") << "/autopost?how=form&to=/pay"
                                                                            << "Годовой тариф";
    // A page coming a part a second for 30 s whose script goes on at 5 s.
    QTest::newRow("a step while the page still comes, no answer")
        << "/arriving?parts=30&every=1000&go=5000&to=/silent" << QString();
    // 13 redirects, each 1.5 s after its request: 20 s in all, each hop well within the limit.
    QTest::newRow("a redirect chain longer than the limit") << "/hops?n=13&every=1500"
                                                            << "Годовой тариф";
}

// The load's limit is the navigation's the engine is on: a step taken as the page is read (a form
// sent, the address set: the provider's way to the bank's page) to a server that never answers
// ends in the card within the limit, whatever the first page still says of itself; a redirect
// chain whose hops each come within the limit is not cut.
void TestPaymentWindow::noStepOfThePageKeepsTheCardAway()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    expectCardOrPage(path, shown);
}

void TestPaymentWindow::noScriptOfThePageKeepsTheCardAway_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    // Half a page and no more, whatever its script does meanwhile.
    QTest::newRow("a request whose answer the page never reads") << "/stall?at=middle&script=fetch" << QString();
    QTest::newRow("a \"readystatechange\" of the page's own") << "/stall?at=middle&script=forge" << QString();
    QTest::newRow("a countdown drawn anew as the last node") << "/stall?at=middle&script=countdown" << QString();
    QTest::newRow("a comment added every second") << "/stall?at=middle&script=comment" << QString();
    QTest::newRow("a countdown whose line gets shorter") << "/stall?at=middle&script=shorter" << QString();
    // Beside them, a page that comes a line of its text every 2 s, or a form's hidden field (no
    // text), longer than the limit.
    QTest::newRow("a page whose text comes slowly") << "/arriving?parts=8&every=2000&as=text"
                                                    << "Конец страницы";
    QTest::newRow("a page whose fields come slowly") << "/arriving?parts=8&every=2000&as=field"
                                                     << "Конец страницы";
    // A whole page whose image never comes, and whose script keeps "readystatechange" from
    // everyone else.
    QTest::newRow("a page that stops \"readystatechange\"") << "/image-silent?stop=1"
                                                            << "Оплата подписки";
}

// Nothing the page's script does steers the limit: a request the page never reads keeps no card
// away, nor does an event of the page's own, a countdown (redrawn, or one whose line gets shorter:
// its text changes, but never grows past what it was) or a comment (while a page whose text
// comes slowly is not cut); a whole page whose script stops the events there are is not covered.
void TestPaymentWindow::noScriptOfThePageKeepsTheCardAway()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    expectCardOrPage(path, shown);
}

void TestPaymentWindow::aStepUnderAPageStillLoadingEndsInTheCard_data()
{
    // The page opened, whose image never comes; the link or button the user clicks there (none: the
    // page takes its step by itself); the request the step makes; whether the card comes.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("card");
    const QString hung = QStringLiteral("/hung-receipt");
    QTest::newRow("the user's link, never answered") << hung << "Перейти в банк"
                                                     << "/silent?link=1" << true;
    QTest::newRow("a form sent by GET, never answered") << hung << "Найти платёж"
                                                        << "/silent?form=1" << true;
    QTest::newRow("the page's own step, never answered")
        << QStringLiteral("/autopost?how=address&image=1&to=") +
               QString::fromLatin1(QUrl::toPercentEncoding("/silent?step=1"))
        << QString() << "/silent?step=1" << true;
    // The bank answers 20 s after the form came: past the limit, which has stopped the load.
    QTest::newRow("a 3-D Secure form, the bank answering after the limit")
        << QStringLiteral("/autopost?how=form&image=1&to=") +
               QString::fromLatin1(QUrl::toPercentEncoding("/late?after=20000"))
        << QString() << "/late?after=20000" << true;
    // The engine says nothing of an answer without content while the page still loads its image:
    // it cannot be told from a step never answered, and gets the card as well.
    QTest::newRow("a link answered 204") << hung << "Отметить оплату"
                                         << "/nocontent?code=204" << true;
    QTest::newRow("a link answered 205") << hung << "Сбросить форму"
                                         << "/nocontent?code=205" << true;
    // Beside them, a file to save: the engine asks to save it, and the page stays without the card.
    QTest::newRow("a receipt to save") << hung << "Скачать чек"
                                       << "/receipt" << false;
}

// A page whose one image never comes (the provider's counter pixel): a step from it that brings no
// page within the limit (the user's link, a form sent by GET, the page's own step, a 3-D Secure
// form whose bank answers too late) ends in the card "Код: WEB-7"; a file to save does not, and the
// page stays, for 14 s (the limit and more) after the click.
void TestPaymentWindow::aStepUnderAPageStillLoadingEndsInTheCard()
{
    QFETCH(QString, path);
    QFETCH(QString, control);
    QFETCH(QString, request);
    QFETCH(bool, card);
    using namespace std::chrono_literals;
    QVERIFY(xtest::open());
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    program.onTestClock = true;
    QVERIFY(program.ready());
    const atspi::Bus &bus = program.bus;
    if (control.isEmpty()) {
        QVERIFY(program.open(program.server.url(path)));
    } else {
        QVERIFY(program.openPage(path, {control}));
        const std::optional<atspi::Node> target = bus.find(program.window, control);
        QVERIFY(target);
        QVERIFY(xtest::click(bus.extents(*target).center()));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(program.server.paths.contains(request), qPrintable(program.server.paths.join(u' ')),
                              20'000);
    // The program's clock stood until then.
    if (card) {
        QVERIFY(clockToTheCard(program, 20'000));
        // And it stays, whatever the engine says of the stopped load (and the late bank's answer).
        QTest::qWait(2000);
        QVERIFY2(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-7")),
                 qPrintable(bus.dump(program.window)));
        QVERIFY(showingButton(bus, program.window, QStringLiteral("Повторить")));
        return;
    }
    // 14 s of the clock (the limit and more), twice as fast as the real one: the engine asks to save
    // the file in real time.
    while (program.clock.moved() < 14s) {
        QVERIFY2(cardMessage(bus, program.window).isEmpty(), qPrintable(bus.dump(program.window)));
        QVERIFY(secondGoesBy(program, 500ms));
    }
    QTest::qWait(1000);
    QVERIFY2(cardMessage(bus, program.window).isEmpty(), qPrintable(bus.dump(program.window)));
    QVERIFY(bus.findContaining(program.window, QStringLiteral("Оплата прошла")));
}

// The program on the page at `path` with the load's limit shortened to 10 s, once its card has come
// (on the program's variant for tests, whose clock goes four times as fast as the real one from
// its start until then).
bool openToTheCard(ProgramOnTheBus &program, const QString &path)
{
    program.onTestClock = true;
    if (!program.ready() || !program.open(program.server.url(path)) || !clockToTheCard(program, 30'000)) return false;
    return cardMessage(program.bus, program.window).contains(QStringLiteral("Код: WEB-7"));
}

void TestPaymentWindow::aPageThatComesAfterTheCardTakesItAway_data()
{
    // Where the stalled page's script sends it once the card is up.
    QTest::addColumn<QString>("to");
    QTest::newRow("the page's own next step") << "/pay";
    QTest::newRow("a redirect") << "/redirect?to=/pay";
}

// Half a page and no more: the card comes. The page's script then goes on to a page that comes
// whole (by itself, or through a redirect): the card goes, and the page is there.
void TestPaymentWindow::aPageThatComesAfterTheCardTakesItAway()
{
    QFETCH(QString, to);
    QVERIFY(xtest::open());
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    QVERIFY(openToTheCard(program, QStringLiteral("/stall?at=middle&script=later&to=") +
                                       QString::fromLatin1(QUrl::toPercentEncoding(to))));
    // (The card stays while nothing new comes.)
    QTest::qWait(2000);
    QVERIFY(!cardMessage(program.bus, program.window).isEmpty());
    program.server.goAhead = true;
    QTRY_VERIFY2_WITH_TIMEOUT(cardMessage(program.bus, program.window).isEmpty(),
                              qPrintable(program.bus.dump(program.window)), 20'000);
    QTRY_VERIFY_WITH_TIMEOUT(program.bus.findContaining(program.window, QStringLiteral("Годовой тариф")), 10'000);
}

void TestPaymentWindow::retryStartsFromWhatTheUserOrThePageChose_data()
{
    QTest::addColumn<QString>("path");
    // The request "Повторить" brings first, and one it must not bring.
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("never");
    const QString autopost = QStringLiteral("/autopost?how=form&to=/silent");
    QTest::newRow("a 3-D Secure form sent, the bank never answering")
        << autopost << QStringLiteral("GET ") + autopost << "GET /silent";
    const QString hops = QStringLiteral("/hops?n=3&every=500&to=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/stall?at=middle")));
    // (The chain leads to half a page again.)
    QTest::newRow("a redirect chain to half a page") << hops << QStringLiteral("GET ") + hops << QString();
}

// "Повторить" on the card starts the flow again from the address the user or the page chose to
// load by GET: after a form the page sent to a bank that never answered, the page that sends it
// (which sends the form again), not the bank's address without its form; after a redirect chain
// to a page that stalls, the chain's first address, not its last hop.
void TestPaymentWindow::retryStartsFromWhatTheUserOrThePageChose()
{
    QFETCH(QString, path);
    QFETCH(QString, again);
    QFETCH(QString, never);
    QVERIFY(xtest::open());
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    QVERIFY(openToTheCard(program, path));
    const QStringList &requests = program.server.requests;
    const qsizetype before = requests.size();
    const std::optional<atspi::Node> retry = showingButton(program.bus, program.window, QStringLiteral("Повторить"));
    QVERIFY(retry && program.bus.press(*retry));
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() > before, 10'000);
    QCOMPARE(requests.at(before), again);
    QTest::qWait(2000);
    QVERIFY2(never.isEmpty() || !requests.mid(before).contains(never), qPrintable(requests.mid(before).join(u'\n')));
}

// Back in the header to the page before, whose load then fails: "Повторить" on the card asks for
// that page again, not for the page the user left.
void TestPaymentWindow::retryAfterAStepBackAsksForThePageSteppedBackTo()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/then-fails"), {QStringLiteral("К оплате")}));
    const atspi::Bus &bus = program.bus;
    const std::optional<atspi::Node> link = bus.find(program.window, QStringLiteral("К оплате"));
    QVERIFY(link);
    QVERIFY(xtest::click(bus.extents(*link).center()));
    QTRY_VERIFY_WITH_TIMEOUT(showingButton(bus, program.window, QStringLiteral("Оплатить картой")), 20'000);
    const std::optional<atspi::Node> back = showingButton(bus, program.window, QStringLiteral("Назад"));
    QVERIFY(back && bus.press(*back));
    QTRY_VERIFY2_WITH_TIMEOUT(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-503")),
                              qPrintable(program.server.requests.join(u' ')), 20'000);
    const QStringList &requests = program.server.requests;
    const qsizetype before = requests.size();
    const std::optional<atspi::Node> retry = showingButton(bus, program.window, QStringLiteral("Повторить"));
    QVERIFY(retry && bus.press(*retry));
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() > before, 10'000);
    QCOMPARE(requests.at(before), QStringLiteral("GET /then-fails"));
    QTRY_VERIFY(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-503")));
    QVERIFY2(!requests.mid(before).contains(QStringLiteral("GET /card")), qPrintable(requests.mid(before).join(u' ')));
}

void TestPaymentWindow::onlyTypingInThePageKeepsTheCardAway_data()
{
    // Whether the user types in the page's field (a key a second), or clicks its text once.
    QTest::addColumn<bool>("typing");
    QTest::newRow("typing in its field") << true;
    QTest::newRow("a click on its text") << false;
}

// A single-page application whose document stays open, its text no longer growing: the user who
// Tabs into its field and types there, a key a second for longer than the limit, is not covered
// by the card; one who only clicks its text (a half page looks like one) gets the card at the limit.
void TestPaymentWindow::onlyTypingInThePageKeepsTheCardAway()
{
    QFETCH(bool, typing);
    using namespace std::chrono_literals;
    QVERIFY(xtest::open());
    const ShortLoadLimit limit;
    ProgramOnTheBus program;
    program.onTestClock = true;
    QVERIFY(program.ready());
    QVERIFY(program.openPage(QStringLiteral("/app"), {QStringLiteral("Сообщение")}));
    const atspi::Bus &bus = program.bus;
    if (!typing) {
        const std::optional<atspi::Node> text = bus.find(program.window, QStringLiteral("Чат с банком"));
        QVERIFY(text);
        QVERIFY(xtest::click(bus.extents(*text).center()));
        // (The clock stood since the program's start.)
        QVERIFY(clockToTheCard(program, 20'000));
        QVERIFY2(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-7")),
                 qPrintable(bus.dump(program.window)));
        return;
    }
    const std::optional<atspi::Node> field = bus.find(program.window, QStringLiteral("Сообщение"));
    QVERIFY(field);
    QVERIFY(tabTo(program, *field));
    // A key each second of the program's clock, which goes four times as fast as the real one.
    while (program.clock.moved() < 14s) {
        QVERIFY2(cardMessage(bus, program.window).isEmpty(), qPrintable(bus.dump(program.window)));
        QVERIFY(xtest::pressKey(0x61 /* a */, false));
        QVERIFY(secondGoesBy(program, 250ms));
    }
    QTest::qWait(1000);
    QVERIFY(cardMessage(bus, program.window).isEmpty());
}

// An empty 402 brings the card, which a screen reader hears once, with its code; and once more, with
// its code, after each "Повторить" that fails again.
void TestPaymentWindow::theCardIsAnnouncedOnceWithItsCode()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    atspi::StateChanges named(&program.bus);
    QVERIFY(program.bus.listen(named) && program.bus.listenToNames(named));
    QVERIFY(program.open(program.server.url(QStringLiteral("/status?code=402&empty=1"))));
    const atspi::Bus &bus = program.bus;
    std::optional<atspi::Node> message;
    // What a reader heard of the card's message: each time it was shown, and renamed while it
    // showed, by its name then.
    const auto heard = [&] {
        QStringList out;
        bool showing = false;
        for (const atspi::StateChanges::Change &c : named.changes) {
            if (!message || c.node != *message) continue;
            if (c.state == QLatin1String("showing")) showing = c.on;
            if ((c.state == QLatin1String("showing") && c.on) || (c.state == QLatin1String("name") && showing))
                out << c.state + u' ' + c.name;
        }
        return out;
    };
    const QStringList once{QStringLiteral("showing Не удалось открыть оплату. Код: WEB-402")};
    for (int round = 0; round < 3; ++round) {
        QTRY_VERIFY_WITH_TIMEOUT(
            (message = bus.findContaining(program.window, QStringLiteral("Не удалось открыть оплату"))) &&
                bus.isShowing(*message),
            20'000);
        QTest::qWait(1500);
        QVERIFY2(heard() == once, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(heard().join(u'|'))));
        named.changes.clear();
        const std::optional<atspi::Node> retry = showingButton(bus, program.window, QStringLiteral("Повторить"));
        QVERIFY(retry && bus.press(*retry));
        QTRY_VERIFY_WITH_TIMEOUT(program.server.paths.count(QStringLiteral("/status?code=402&empty=1")) == round + 2,
                                 20'000);
    }
}

// The card's "Повторить" pressed by keyboard, and the page comes: the keyboard is in the page (a
// reader hears of it), where the next Tab goes on to the page's first control, not back to the
// header's "Назад".
void TestPaymentWindow::theRetryPressedByKeyLeavesTheKeyboardInThePage()
{
    QVERIFY(xtest::open());
    ProgramOnTheBus program;
    QVERIFY(program.ready());
    QVERIFY(program.open(program.server.url(QStringLiteral("/fail-once"))));
    const atspi::Bus &bus = program.bus;
    QTRY_VERIFY_WITH_TIMEOUT(cardMessage(bus, program.window).contains(QStringLiteral("Код: WEB-503")), 20'000);
    const unsigned long own = xtest::firstChild(program.client.winId());
    QTRY_COMPARE(xtest::inputFocus(), own);
    const std::optional<atspi::Node> retry = showingButton(bus, program.window, QStringLiteral("Повторить"));
    QVERIFY(retry);
    QVERIFY2(tabTo(program, *retry), qPrintable(bus.dump(program.window)));
    QVERIFY(xtest::pressKey(0xff0d /* Return */, false));
    std::optional<atspi::Node> field;
    QTRY_VERIFY2_WITH_TIMEOUT((field = bus.find(program.window, QStringLiteral("Номер карты"))).has_value(),
                              qPrintable(bus.dump(program.window)), 30'000);
    const auto names = [&](const QList<atspi::Node> &events) {
        QStringList out;
        for (const atspi::Node &n : events)
            out << QStringLiteral("%1 '%2'").arg(bus.roleName(n), bus.name(n));
        return out.join(QStringLiteral(", "));
    };
    // The page has the keyboard, and the reader was told.
    const QList<atspi::Node> events = settledFocusEvents(program.heard);
    QVERIFY2(!events.isEmpty() && bus.roleName(events.constLast()) == QStringLiteral("web document"),
             qPrintable(QStringLiteral("after the retry: ") + names(events)));
    QCOMPARE(focusedOnTheBus(bus, program.window), QStringList{QStringLiteral("web document 'Оплата'")});
    // Tab goes on in the page.
    program.heard.changes.clear();
    QVERIFY(xtest::pressTab(false));
    const QList<atspi::Node> next = settledFocusEvents(program.heard);
    QVERIFY2(!next.isEmpty() && bus.name(next.constLast()) == QStringLiteral("Оплатить в приложении банка"),
             qPrintable(QStringLiteral("Tab after the retry: ") + names(next)));
}

// The program's window, keyboard and screen reader; with "--page-rules" first, the page rules.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    if (argc > 1 && qstrcmp(argv[1], "--page-rules") == 0) {
        argv[1] = argv[0];
        TestPaymentPageRules rules;
        return QTest::qExec(&rules, argc - 1, argv + 1);
    }
    TestPaymentWindow window;
    return QTest::qExec(&window, argc, argv);
}
#include "tst_paymentwindow.moc"
