#include "platform/http/networktransport.h"
#include "support/servicestandin.h"
#include "testing/manualclock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using namespace platform;
using namespace platform::http;
using namespace std::chrono_literals;

namespace {
// Runs a transfer to its end on the test's event loop.
Result run(Transport &transport, Request request, CancellationToken token = {})
{
    return QCoro::waitFor(transport.send(std::move(request), token));
}

Request get(const QString &url, Duration timeout = 10s)
{
    Request r;
    r.url = QUrl(url);
    r.timeout = timeout;
    return r;
}

// Wait limits on a manual clock that moves `step` each time the transport starts a wait over
// (when bytes moved): the outcome no longer depends on how busy the machine is.
class SteppingScheduler final : public Scheduler {
public:
    explicit SteppingScheduler(Duration step) : m_step(step) {}
    TimerId schedule(Duration delay, std::function<void()> fn) override
    {
        ++m_scheduled;
        return m_clock.schedule(delay, std::move(fn));
    }
    void cancel(TimerId id) override { m_clock.cancel(id); }

    Result run(Transport &transport, Request request)
    {
        std::optional<Result> result;
        auto waiter = [&]() -> QCoro::Task<> { result = co_await transport.send(std::move(request)); };
        auto task = waiter();
        int seen = 0;
        for (int i = 0; i < 2000 && !result; ++i) {
            QTest::qWait(5);
            if (m_scheduled == seen) continue;
            seen = m_scheduled;
            m_clock.advance(m_step);
            m_elapsed += m_step;
        }
        return result ? *result : Result(Error::other(QStringLiteral("did not finish")));
    }
    Duration elapsed() const { return m_elapsed; }

private:
    ManualClock m_clock;
    Duration m_step;
    Duration m_elapsed{0};
    int m_scheduled = 0;
};
} // namespace

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersOfAnyStatusArriveWithHeaders();
    void certificateProblemsHaveTheirCodes_data();
    void certificateProblemsHaveTheirCodes();
    void timeoutCancelAndLostConnection();
    void refusedConnectionAndBadUrls();
    void answerSizeLimit_data();
    void answerSizeLimit();
    void redirectsToAnotherOrigin();
    void bodySinkSeesTheBodyAsItArrives();

private:
    ServiceStandin m_standin;
};

void TestTransport::initTestCase()
{
    QVERIFY(m_standin.start());
}

void TestTransport::answersOfAnyStatusArriveWithHeaders()
{
    NetworkTransport transport({m_standin.caPath()});
    m_standin.command({{"cmd", "script"},
                       {"path", "/t"},
                       {"status", 503},
                       {"body", "busy"},
                       {"headers", QJsonObject{{"X-Test", "1"}}}});
    const Result busy = run(transport, get(m_standin.url("/t")));
    QVERIFY2(busy.ok(), qPrintable(busy.ok() ? QString() : busy.error().message));
    QCOMPARE(busy.response().status, 503);
    QCOMPARE(busy.response().body, QByteArray("busy"));
    QCOMPARE(busy.response().header("x-test"), QByteArray("1"));
    QVERIFY(busy.response().header("Date").has_value());

    // POST with a body reaches the server as sent.
    m_standin.script("/t", 200, "{}");
    Request post = get(m_standin.url("/t"));
    post.method = "POST";
    post.body = "{\"a\":1}";
    post.headers = {{"Content-Type", "application/json"}};
    const Result ok = run(transport, post);
    QVERIFY(ok.ok());
    QCOMPARE(ok.response().status, 200);
    QCOMPARE(m_standin.hits("/t"), 2);
}

void TestTransport::certificateProblemsHaveTheirCodes_data()
{
    QTest::addColumn<QString>("certMode");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<int>("code");
    QTest::newRow("unknown root") << "valid" << false << UrlError::ServerCertificateHasUnknownRoot;
    QTest::newRow("expired") << "expired" << true << UrlError::ServerCertificateHasBadDate;
    QTest::newRow("not yet valid") << "notyet" << true << UrlError::ServerCertificateNotYetValid;
    QTest::newRow("other host") << "wronghost" << true << UrlError::ServerCertificateUntrusted;
}

void TestTransport::certificateProblemsHaveTheirCodes()
{
    QFETCH(QString, certMode);
    QFETCH(bool, trustCa);
    QFETCH(int, code);
    QTemporaryDir dir;
    ServiceStandin standin;
    QVERIFY(standin.start({"--cert-mode", certMode, "--state-dir", dir.path()}));
    NetworkTransport transport({trustCa ? standin.caPath() : QString()});
    const Result r = run(transport, get(standin.url("/domain/manifest")));
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, code);
    QCOMPARE(standin.hits("/domain/manifest"), 0);
}

void TestTransport::timeoutCancelAndLostConnection()
{
    // The wait limit is for the next bytes: a slow but moving answer is not cut off, unless a
    // limit for the whole transfer is set. Each wait lasts 100 ms of the 150 ms limit.
    {
        SteppingScheduler steps(100ms);
        NetworkTransport stepped({m_standin.caPath(), &steps});
        m_standin.command(
            {{"cmd", "script"}, {"path", "/trickle"}, {"body", "0123456789"}, {"trickle_ms", 20}, {"times", 2}});
        const Result moving = steps.run(stepped, get(m_standin.url("/trickle"), 150ms));
        QVERIFY2(moving.ok(), qPrintable(moving.ok() ? QString() : moving.error().message));
        QCOMPARE(moving.response().body, QByteArray("0123456789"));
        QVERIFY(steps.elapsed() >= 300ms);
        Request limited = get(m_standin.url("/trickle"), 150ms);
        limited.totalTimeout = 200ms;
        QCOMPARE(steps.run(stepped, limited).error().code, UrlError::TimedOut);
    }

    NetworkTransport transport({m_standin.caPath()});

    m_standin.scriptHang("/slow", 2);
    const Result timedOut = run(transport, get(m_standin.url("/slow"), 150ms));
    QVERIFY(!timedOut.ok());
    QCOMPARE(timedOut.error().code, UrlError::TimedOut);

    CancellationSource source;
    QTimer::singleShot(50, [&] { source.cancel(); });
    const Result cancelled = run(transport, get(m_standin.url("/slow")), source.token());
    QVERIFY(!cancelled.ok());
    QCOMPARE(cancelled.error().code, UrlError::Cancelled);

    CancellationSource already;
    already.cancel();
    QCOMPARE(run(transport, get(m_standin.url("/slow")), already.token()).error().code, UrlError::Cancelled);

    // Dropped every time: the transport may retry a GET once on a reused connection.
    m_standin.scriptDrop("/drop");
    const Result dropped = run(transport, get(m_standin.url("/drop")));
    m_standin.clear();
    QVERIFY(!dropped.ok());
    QCOMPARE(dropped.error().code, UrlError::NetworkConnectionLost);
}

void TestTransport::refusedConnectionAndBadUrls()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    NetworkTransport transport;
    QCOMPARE(run(transport, get(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort))).error().code,
             UrlError::CannotConnectToHost);
    QCOMPARE(run(transport, get("ftp://127.0.0.1/x")).error().code, UrlError::UnsupportedURL);
    QCOMPARE(run(transport, get("not a url")).error().code, UrlError::BadURL);
}

void TestTransport::answerSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("declared");
    QTest::addColumn<int>("code"); // 0: the answer arrives
    QTest::newRow("at the limit") << qint64(64 * 1024) << true << 0;
    QTest::newRow("declared over the limit") << qint64(64 * 1024 + 1) << true << UrlError::DataLengthExceedsMaximum;
    QTest::newRow("undeclared over the limit") << qint64(64 * 1024 + 1) << false << UrlError::DataLengthExceedsMaximum;
    // Never read to its end: the transfer stops once the limit is passed.
    QTest::newRow("endless") << qint64(1) << false << UrlError::DataLengthExceedsMaximum;
}

void TestTransport::answerSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, declared);
    QFETCH(int, code);
    const qint64 padTo = size == 1 ? qint64(1) << 40 : size;
    m_standin.command(
        {{"cmd", "script"}, {"path", "/big"}, {"body", "{"}, {"pad_to", double(padTo)}, {"no_length", !declared}});
    NetworkTransport transport({m_standin.caPath()});
    Request request = get(m_standin.url("/big"));
    request.maxBodyBytes = 64 * 1024;
    const Result r = run(transport, request);
    m_standin.clear();
    if (code == 0) {
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().body.size(), size);
    } else {
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, code);
    }
}

void TestTransport::redirectsToAnotherOrigin()
{
    NetworkTransport transport({m_standin.caPath()});
    const QString elsewhere = QStringLiteral("https://localhost:%1/target").arg(QUrl(m_standin.origin()).port());
    for (const bool sameOriginOnly : {true, false}) {
        m_standin.command({{"cmd", "script"},
                           {"path", "/moved"},
                           {"status", 302},
                           {"headers", QJsonObject{{"Location", elsewhere}}}});
        m_standin.script("/target", 200, "arrived");
        Request request = get(m_standin.url("/moved"));
        request.method = "POST";
        request.body = "signed";
        request.sameOriginRedirectsOnly = sameOriginOnly;
        const Result r = run(transport, request);
        if (sameOriginOnly) {
            QVERIFY(!r.ok());
            QCOMPARE(r.error().code, UrlError::RedirectToNonExistentLocation);
            QCOMPARE(m_standin.hits("/target"), 0);
        } else {
            QVERIFY(r.ok()); // followed (the test CA covers both names, or the TLS check fails)
        }
        m_standin.clear();
    }

    // Within the origin a redirect is followed.
    m_standin.command({{"cmd", "script"},
                       {"path", "/moved"},
                       {"status", 302},
                       {"headers", QJsonObject{{"Location", m_standin.url("/target")}}}});
    m_standin.script("/target", 200, "arrived");
    Request same = get(m_standin.url("/moved"));
    same.sameOriginRedirectsOnly = true;
    const Result r = run(transport, same);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, QByteArray("arrived"));
    m_standin.clear();
}

void TestTransport::bodySinkSeesTheBodyAsItArrives()
{
    NetworkTransport transport({m_standin.caPath()});
    m_standin.command(
        {{"cmd", "script"}, {"path", "/trickle"}, {"body", "0123456789"}, {"trickle_ms", 40}, {"times", 2}});
    QByteArray seen;
    Request whole = get(m_standin.url("/trickle"), 1s);
    whole.bodySink = [&seen](QByteArrayView chunk) { seen += chunk; };
    const Result ok = run(transport, whole);
    QVERIFY(ok.ok());
    QCOMPARE(seen, QByteArray("0123456789"));
    QVERIFY(ok.response().body.isEmpty());

    // A transfer cut by its limit still hands over what came before.
    qint64 counted = 0;
    Request cut = get(m_standin.url("/trickle"), 1s);
    cut.totalTimeout = 220ms;
    cut.bodySink = [&counted](QByteArrayView chunk) { counted += chunk.size(); };
    QCOMPARE(run(transport, cut).error().code, UrlError::TimedOut);
    QVERIFY2(counted > 0 && counted < 10, qPrintable(QString::number(counted)));
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
