#include "curlcalls.h"
#include "sendrequest.h"
#include "platform/http/curlloop.h"
#include "platform/http/networktransport.h"
#include "platform/http/proxysettings.h"
#include "support/connectproxy.h"
#include "support/h2server.h"
#include "support/rawserver.h"
#include "support/servicestandin.h"
#include "support/silentport.h"
#include "support/socksproxy.h"
#include "support/trickleclock.h"
#include "testing/manualclock.h"
#include "testing/waitfor.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <sys/resource.h>
#include <ctime>
#include <stdexcept>
#include <zlib.h>

using namespace platform;
using namespace platform::http;
using namespace httptest;
using namespace std::chrono_literals;

namespace {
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
// The data compressed with zlib's deflate: in a gzip wrapper (window bits 15 + 16), a zlib
// wrapper (15) or none at all (-15).
QByteArray compressed(const QByteArray &data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gzip(const QByteArray &data)
{
    return compressed(data, 15 + 16);
}

QByteArray chunked(const QList<QByteArray> &chunks)
{
    QByteArray out;
    for (const QByteArray &c : chunks)
        out += QByteArray::number(c.size(), 16) + "\r\n" + c + "\r\n";
    return out + "0\r\n\r\n";
}

// The continuous time of a machine that may sleep: it moves only when told to.
class SleepingClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::nanoseconds continuous() const override { return m_continuous; }
    void sleep(Duration d) { m_continuous += d; }

private:
    std::chrono::nanoseconds m_continuous{std::chrono::hours(1)};
};

// Continuous time that moves `step` each time it is read, so that a wait limit runs out at a
// chosen reading, whatever the machine's speed.
class ReadingClock final : public Clock {
public:
    explicit ReadingClock(Duration step) : m_step(step) {}
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::nanoseconds continuous() const override { return m_continuous += m_step; }

private:
    Duration m_step;
    mutable std::chrono::nanoseconds m_continuous{std::chrono::hours(1)};
};

// What a refused answer may cost beyond its limit: libcurl's receive and decoding buffers and the
// connection's, a fixed amount whatever the speed of the connection.
constexpr long kReadAheadAllowanceKiB = 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Stands in for the desktop's proxy setting.
class DesktopProxy final : public QNetworkProxyFactory {
public:
    explicit DesktopProxy(quint16 port, QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy)
        : m_port(port), m_type(type)
    {
    }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(m_type, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    quint16 m_port;
    QNetworkProxy::ProxyType m_type;
};

// A loopback port nothing listens on: a connection to it is refused at once.
quint16 closedLoopbackPort()
{
    QTcpServer closing;
    return closing.listen(QHostAddress::LocalHost) ? closing.serverPort() : 0;
}

// A request whose answer's body has not come yet: its stream stays open on its connection until
// close() cancels it.
class OpenStream {
public:
    OpenStream(Transport &transport, const QString &url)
        : m_task([](Transport &transport, QString url, CancellationToken token, bool &ended) -> QCoro::Task<> {
              Request sent = get(url);
              co_await transport.send(std::move(sent), token);
              ended = true;
          }(transport, url, m_leave.token(), m_ended))
    {
    }
    bool close()
    {
        m_leave.cancel();
        return QTest::qWaitFor([this] { return m_ended; });
    }

private:
    CancellationSource m_leave;
    bool m_ended = false;
    QCoro::Task<> m_task;
};

// Sends `requests` at once over `transport` and waits up to `limitMs` for all of them to end:
// how many were answered (each failure is logged), or -1 when some had not ended.
int answeredAtOnce(Transport &transport, const std::vector<Request> &requests, int limitMs)
{
    std::vector<std::optional<Result>> results(requests.size());
    std::vector<QCoro::Task<>> tasks;
    for (size_t i = 0; i < requests.size(); ++i)
        tasks.push_back([](Transport &transport, Request request, std::optional<Result> &result) -> QCoro::Task<> {
            result = co_await transport.send(std::move(request));
        }(transport, requests[i], results[i]));
    if (!QTest::qWaitFor(
            [&] { return std::all_of(results.begin(), results.end(), [](const auto &r) { return r.has_value(); }); },
            limitMs))
        return -1;
    int answered = 0;
    for (const auto &r : results) {
        answered += r->ok() ? 1 : 0;
        if (!r->ok()) qWarning() << r->error().code << r->error().message;
    }
    return answered;
}

// One request to `server`, which gives it `answer`; with `beside`, while another request's stream
// stays open on the same connection (one answered before, so that it carries more than its first).
// None when that other request did not get there or did not end once cancelled.
std::optional<Result> sendOverHttp2(H2Server &server, const H2Server::Answer &answer, bool beside)
{
    server.answers(beside ? QList<H2Server::Answer>{{}, {H2Server::End::HeadHeld}, answer}
                          : QList<H2Server::Answer>{answer});
    NetworkTransport transport({server.caPath()});
    std::optional<OpenStream> open;
    if (beside) {
        if (!run(transport, get(server.url())).ok()) return std::nullopt;
        open.emplace(transport, server.url());
        if (!QTest::qWaitFor([&] { return server.requests() == 2; })) return std::nullopt;
    }
    Result r = run(transport, get(server.url(), 3s));
    if (open && !open->close()) return std::nullopt;
    return r;
}
} // namespace

Q_DECLARE_METATYPE(RawServer::Answer)

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedAnswerDoesNotGrowTheProcess();
    void answersOfAnyStatusArriveWithHeaders();
    void certificateProblemsHaveTheirCodes_data();
    void certificateProblemsHaveTheirCodes();
    void timeoutCancelAndLostConnection();
    void refusedConnectionAndBadUrls();
    void answerSizeLimit_data();
    void answerSizeLimit();
    void redirectsToAnotherOrigin();
    void bodySinkSeesTheBodyAsItArrives();
    void aSinkThatThrowsEndsItsRequest_data();
    void aSinkThatThrowsEndsItsRequest();
    void wholeTransferLimitOnTheContinuousClock();
    void onlyUncodedAnswersAreTaken_data();
    void onlyUncodedAnswersAreTaken();
    void connectionsAreKept_data();
    void connectionsAreKept();
    void boundRequestsShareNoConnection_data();
    void boundRequestsShareNoConnection();
    void answerFramingIsChecked_data();
    void answerFramingIsChecked();
    void slowProgressEndsTheTransfer();
    void streamedAnswerOutsideSuccessIsJudgedByItsHead();
    void endingAtAnyMomentLeavesNothingRunning();
    void redirectsKeepOrDropTheMethodAndBody_data();
    void redirectsKeepOrDropTheMethodAndBody();
    void credentialsStayAtTheirOrigin_data();
    void credentialsStayAtTheirOrigin();
    void redirectWithUserInfoIsRefused_data();
    void redirectWithUserInfoIsRefused();
    void callersOwnUserInfoKeepsItsRelativeRedirects_data();
    void callersOwnUserInfoKeepsItsRelativeRedirects();
    void eachHopHasItsOwnHeadAllowance();
    void redirectsRefused_data();
    void redirectsRefused();
    void redirectLoopEndsAsALoop_data();
    void redirectLoopEndsAsALoop();
    void errorTextIsTheLastRequestsOwn();
    void redirectBodiesHaveABoundOfTheirOwn_data();
    void redirectBodiesHaveABoundOfTheirOwn();
    void totalLimitCountsAcrossRedirects();
    void stallAfterARedirectEndsAtTheWholeLimit();
    void slowProgressJudgesEveryWindow_data();
    void slowProgressJudgesEveryWindow();
    void endlessHeadIsRefused();
    void headerValuesWithLineBreaksAreRefused();
    void secureAnswerCutWithoutClosingAlertIsAnError();
    void declaredLengthOverTheLimitIsRefusedAtOnce();
    void proxiesAreUsed_data();
    void proxiesAreUsed();
    void answerEndingInsideItsHeadIsLost_data();
    void answerEndingInsideItsHeadIsLost();
    void requestIsNotSentAgainWhenItsConnectionDies_data();
    void requestIsNotSentAgainWhenItsConnectionDies();
    void newConnectionsDoNotReadTheRootsAgain_data();
    void newConnectionsDoNotReadTheRootsAgain();
    void noRootsFileIsLeftInTheTemporaryFolder();
    void rootFileWrittenAgainIsTakenAtOnce();
    void onlyTheAnswersBodyIsHandedOn_data();
    void onlyTheAnswersBodyIsHandedOn();
    void proxyRefusalIsNotALostConnection_data();
    void proxyRefusalIsNotALostConnection();
    void headLineOverTheLibrarysLimitIsRefused();
    void cancellingAfterTheTransportIsGoneStillEndsTheTransfer();
    void systemLookupFallsBackOnTheHttpProxyVariables_data();
    void systemLookupFallsBackOnTheHttpProxyVariables();
    void keptConnectionsCloseWhenIdleAndAreCapped();
    void connectionIdleTooLongIsNotTakenAgain();
    void streamedAnswerIsHeldToTheSizeLimit();
    void headAnswerDeclaresALengthItDoesNotCarry();
    void answerWithoutBodyOnAKeptSecureConnection_data();
    void answerWithoutBodyOnAKeptSecureConnection();
    void bytesAfterABodilessAnswerEndItsConnection_data();
    void bytesAfterABodilessAnswerEndItsConnection();
    void largeBodyGoesWithoutWaitingForConsent();
    void bytesGoingUpAreProgress();
    void failedHandshakeIsASecureConnectionFailure();
    void desktopProxyCarriesItsUserAndPassword();
    void unknownHostCannotBeFound();
    void desktopSocksProxyIsGivenNames();
    void ipv6DialAddress();
    void http2AnswerIsWholeOnlyWhenItsStreamEnds_data();
    void http2AnswerIsWholeOnlyWhenItsStreamEnds();
    void http2RequestNotActedOnGoesAgain_data();
    void http2RequestNotActedOnGoesAgain();
    void http2RequestsStartedTogetherShareAConnection();
    void http2StreamsToOneOriginGoAtOnce();
    void aDownloadsNextHopWaitsItsTurn();
    void theSlowProgressRuleWaitsWhileARequestWaitsItsTurn();
    void aRequestQueuedBehindAFirstAttemptGetsItsOwnTry_data();
    void aRequestQueuedBehindAFirstAttemptGetsItsOwnTry();
    void aRequestBehindADownHostsAttemptsWaitsForTheNetwork_data();
    void aRequestBehindADownHostsAttemptsWaitsForTheNetwork();
    void aHostKeepsSixConnectionsWhateverItSpeaks_data();
    void aHostKeepsSixConnectionsWhateverItSpeaks();
    void eachRequestIsSentOnceToAHostWithFewStreams_data();
    void eachRequestIsSentOnceToAHostWithFewStreams();
    void aBusyHttp2HostHoldsUpNoOtherHost();
    void manyRequestsAtOnceWithTheDefaultLimits();
    void http2StreamRefusedGoesAgain();
    void aRequestSentAgainLeavesItsFirstConnectionCounted();
    void plainHttpTakesLibcurlsOwnReceiveBuffer();
    void http2HeadWithinTheLimitIsAnswered_data();
    void http2HeadWithinTheLimitIsAnswered();
    void http2HeadOverTheLimitIsRefusedAsOverHttp1_data();
    void http2HeadOverTheLimitIsRefusedAsOverHttp1();

private:
    ServiceStandin m_standin;
};

void TestTransport::initTestCase()
{
    QVERIFY(m_standin.start());
}

void TestTransport::refusedAnswerDoesNotGrowTheProcess()
{
    // An endless answer against a limit of 8 MiB: the process takes in the limit and a small,
    // fixed read-ahead, however fast the connection delivers meanwhile. Runs first, while the peak
    // is this test's own.
    m_standin.command({{"cmd", "script"},
                       {"path", "/endless"},
                       {"body", "{"},
                       {"pad_to", double(qint64(1) << 40)},
                       {"no_length", true}});
    NetworkTransport transport({m_standin.caPath()});
    // A first exchange sets up what every later one shares (the TLS library, the trusted roots).
    m_standin.script("/small", 200, "{}");
    QVERIFY(run(transport, get(m_standin.url("/small"))).ok());
    Request request = get(m_standin.url("/endless"));
    request.maxBodyBytes = 8 * 1024 * 1024;
    const long before = peakResidentKiB();
    const Result r = run(transport, request);
    const long grown = peakResidentKiB() - before;
    m_standin.clear();
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, UrlError::DataLengthExceedsMaximum);
    if (kAddressSanitizer)
        QSKIP("AddressSanitizer keeps every freed block in its quarantine instead of reusing it, so the "
              "peak counts each receive buffer the transfer freed, not what it holds (with the "
              "quarantine off the bound holds)");
    if (kThreadSanitizer)
        QSKIP("ThreadSanitizer's shadow of the memory the transfer touched counts in the process's peak");
    const long boundKiB = long(request.maxBodyBytes / 1024) + kReadAheadAllowanceKiB;
    QVERIFY2(grown < boundKiB, qPrintable(QStringLiteral("grew by %1 KiB, bound %2 KiB").arg(grown).arg(boundKiB)));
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
    QObject scope; // the timer ends with this test
    QTimer::singleShot(50, &scope, [&] { source.cancel(); });
    const Result cancelled = run(transport, get(m_standin.url("/slow")), source.token());
    QVERIFY(!cancelled.ok());
    QCOMPARE(cancelled.error().code, UrlError::Cancelled);

    CancellationSource already;
    already.cancel();
    QCOMPARE(run(transport, get(m_standin.url("/slow")), already.token()).error().code, UrlError::Cancelled);

    // The connection ends before an answer.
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

void TestTransport::aSinkThatThrowsEndsItsRequest_data()
{
    QTest::addColumn<bool>("progress"); // the progress function throws, not the sink
    QTest::newRow("sink") << false;
    QTest::newRow("progress function") << true;
}

void TestTransport::aSinkThatThrowsEndsItsRequest()
{
    // A 200,000-byte answer, streamed: the sink (or the progress function) throws at its second
    // piece. The request fails, and nothing more is handed on: an answer whose pieces did not all
    // reach its receiver is no answer.
    QFETCH(bool, progress);
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + QByteArray(200'000, 'b'));
    NetworkTransport transport;
    int pieces = 0;
    int calls = 0;
    Request request = get(server.url());
    request.bodySink = [&](QByteArrayView) {
        ++pieces;
        if (!progress && pieces == 2) throw std::runtime_error("the disk is full");
    };
    if (progress)
        request.progress = [&](qint64, qint64) {
            if (++calls == 2) throw std::runtime_error("the view is gone");
        };
    const Result r = run(transport, request);
    QVERIFY2(!r.ok(), qPrintable(QStringLiteral("answered after %1 pieces").arg(pieces)));
    QCOMPARE(pieces, 2);
    QTest::qWait(100); // (where more pieces would come)
    QCOMPARE(pieces, 2);
}

void TestTransport::wholeTransferLimitOnTheContinuousClock()
{
    // Bytes every 25 s never trip the 30 s wait for the next bytes; without a limit of its own,
    // the whole transfer still ends: here at 120 s, so on the fifth delivery. A loaded machine
    // may hand several trickled bytes over at once, so each delivery, not each byte, moves the
    // clock.
    {
        ManualClock clock;
        NetworkTransport transport({m_standin.caPath(), &clock, &clock});
        m_standin.command({{"cmd", "script"}, {"path", "/trickle"}, {"body", QString(60, u'x')}, {"trickle_ms", 20}});
        Request request = get(m_standin.url("/trickle"), 30s);
        request.maxBodyBytes = 64 * 1024;
        int bytes = 0;
        int deliveries = 0;
        request.progress = [&](qint64 received, qint64) {
            if (received > bytes) {
                ++deliveries;
                clock.advance(25s);
            }
            bytes = int(received);
        };
        const Result r = run(transport, request);
        m_standin.clear();
        QVERIFY2(!r.ok(), "the trickled answer was taken whole");
        QCOMPARE(r.error().code, UrlError::TimedOut);
        QVERIFY2(deliveries == 5 && bytes < 60,
                 qPrintable(QStringLiteral("%1 deliveries, %2 bytes").arg(deliveries).arg(bytes)));
    }
    // The machine sleeps in the middle of the transfer: no timer noticed, the continuous clock did.
    // The body trickles for 2 s, so progress (reported at most every 100 ms) sees the first bytes
    // long before the last.
    {
        SleepingClock clock;
        NetworkTransport transport({m_standin.caPath(), nullptr, &clock});
        m_standin.command({{"cmd", "script"}, {"path", "/trickle"}, {"body", QString(40, u'x')}, {"trickle_ms", 50}});
        Request request = get(m_standin.url("/trickle"), 30s);
        request.totalTimeout = 60s;
        int bytes = 0;
        bool slept = false;
        request.progress = [&](qint64 received, qint64) {
            bytes = int(received);
            if (bytes >= 3 && !slept) {
                slept = true;
                clock.sleep(1h);
            }
        };
        const Result r = run(transport, request);
        m_standin.clear();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, UrlError::TimedOut);
        QVERIFY2(bytes < 40, qPrintable(QString::number(bytes)));
    }
}

void TestTransport::onlyUncodedAnswersAreTaken_data()
{
    // The client asks for no content coding: an answer that carries one anyway is refused before
    // any of its body is read (nothing is inflated, so a stream cut short inside its coding cannot
    // be taken as far as it went); an uncoded answer is judged by its framing alone.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code"); // 0: the answer arrives as "body"
    QTest::addColumn<QByteArray>("body");
    const QByteArray text = QByteArray("10.0.0.0/8\n").repeated(2000);
    const QByteArray packed = gzip(text);
    auto coded = [](const QByteArray &coding, const QByteArray &body) {
        return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    QTest::newRow("no coding, length") << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(text.size()) +
                                              "\r\n\r\n" + text
                                       << 0 << text;
    QTest::newRow("no coding, no length") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + text << 0 << text;
    QTest::newRow("identity") << coded("identity", text) << 0 << text;
    QTest::newRow("identity, other case") << coded("Identity", text) << 0 << text;
    // Framing, not decoding, tells that an uncoded answer stopped short.
    QTest::newRow("no coding, shorter than its length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text.left(4096)
        << UrlError::NetworkConnectionLost << QByteArray();
    QTest::newRow("gzip") << coded("gzip", packed) << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("gzip, chunked")
        << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked({packed.left(packed.size() / 2), packed.mid(packed.size() / 2)})
        << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("deflate") << coded("deflate", compressed(text, 15)) << UrlError::CannotDecodeContentData
                             << QByteArray();
    QTest::newRow("br") << coded("br", QByteArray("\x1b\x03\x00\xf8\x25\x00\x80", 7))
                        << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("unknown coding") << coded("x-unknown", "abcd") << UrlError::CannotDecodeContentData << QByteArray();
    // A stream cut before its end, and one that stops inflating: neither is taken in part.
    QTest::newRow("gzip cut short") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" +
                                           packed.left(packed.size() - 20)
                                    << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("gzip that stops inflating")
        << coded("gzip", packed.left(packed.size() / 2) + QByteArray(packed.size() / 2, 'z'))
        << UrlError::CannotDecodeContentData << QByteArray();
    // Only chunked framing is undone: a transfer coding that compresses is refused like a content
    // coding, so a stream cut short inside intact chunks is not taken either.
    QTest::newRow("gzip, chunked as transfer codings")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked({packed})
        << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("gzip transfer coding cut short inside intact chunks")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked({packed.left(packed.size() - 20)})
        << UrlError::CannotDecodeContentData << QByteArray();
    // Every Content-Encoding line counts, not only the first.
    QTest::newRow("identity, then gzip")
        << "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: " +
               QByteArray::number(packed.size()) + "\r\n\r\n" + packed
        << UrlError::CannotDecodeContentData << QByteArray();
    QTest::newRow("identity and gzip in one line")
        << coded("identity, gzip", packed) << UrlError::CannotDecodeContentData << QByteArray();
    // 64 MiB of zeros in a few dozen KiB: refused at its head, never inflated.
    QTest::newRow("gzip bomb") << coded("gzip", gzip(QByteArray(64 * 1024 * 1024, '\0')))
                               << UrlError::CannotDecodeContentData << QByteArray();
}

void TestTransport::onlyUncodedAnswersAreTaken()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    RawServer server;
    server.answer(answer);
    NetworkTransport transport;
    // Read whole, and streamed to a sink as a download is.
    for (const bool streamed : {false, true}) {
        Request request = get(server.url());
        request.maxBodyBytes = 1024 * 1024;
        QByteArray sunk;
        if (streamed) request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
        const Result r = run(transport, request);
        if (code == 0) {
            QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
            QCOMPARE(r.response().status, 200);
            QCOMPARE(streamed ? sunk : r.response().body, body);
        } else {
            QVERIFY2(!r.ok(), "the answer was taken");
            QVERIFY2(r.error().code == code,
                     qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
            if (code == UrlError::CannotDecodeContentData) QVERIFY2(sunk.isEmpty(), "a coded body reached the sink");
        }
    }
    // No request asked for a coding.
    QCOMPARE(server.requests(), 2);
    for (const QByteArray &seen : server.received())
        QVERIFY2(!seen.toLower().contains("\r\naccept-encoding:"), seen.constData());
}

void TestTransport::connectionsAreKept_data()
{
    QTest::addColumn<bool>("reuse");
    QTest::addColumn<int>("connections");
    QTest::newRow("kept (the client)") << true << 1;
    QTest::newRow("one per request") << false << 3;
}

// Three requests one after another to a server that keeps its connections open.
void TestTransport::connectionsAreKept()
{
    QFETCH(bool, reuse);
    QFETCH(int, connections);
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    NetworkTransport::Options options;
    options.reuseConnections = reuse;
    NetworkTransport transport(options);
    for (int i = 0; i < 3; ++i) {
        const Result r = run(transport, get(server.url()));
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().body, QByteArray("ok"));
    }
    QCOMPARE(server.requests(), 3);
    QCOMPARE(server.connections(), connections);
}

void TestTransport::boundRequestsShareNoConnection_data()
{
    // Requests in turn to one server, each "ordinary", "bound" (to the loopback interface) or
    // "probe" (bound, and dialling the server's address, as the health probe sends it); for each,
    // the connection the server saw it on, numbered from 0.
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QList<int>>("connections");
    QTest::newRow("ordinary after bound") << QStringList{"bound", "ordinary", "ordinary"} << QList<int>{0, 1, 1};
    QTest::newRow("ordinary after probe") << QStringList{"probe", "ordinary", "ordinary"} << QList<int>{0, 1, 1};
    QTest::newRow("bound after ordinary") << QStringList{"ordinary", "bound", "ordinary"} << QList<int>{0, 1, 0};
    QTest::newRow("probe after ordinary") << QStringList{"ordinary", "probe", "ordinary"} << QList<int>{0, 1, 0};
    QTest::newRow("probe after probe") << QStringList{"probe", "probe", "ordinary"} << QList<int>{0, 1, 2};
}

// A bound request goes around the tunnel: it must not take a kept connection (which may run
// through the tunnel), nor leave its own for the client's later requests to the same server (which
// would then leave outside the tunnel). Ordinary requests keep theirs meanwhile. The bound ones go
// through a transport of their own, as the probe's do: all transports draw on one pool of
// connections.
void TestTransport::boundRequestsShareNoConnection()
{
    QFETCH(QStringList, kinds);
    QFETCH(QList<int>, connections);
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    // The desktop names a proxy that takes no connection: a bound request goes around it too.
    const quint16 closedPort = closedLoopbackPort();
    QVERIFY(closedPort);
    QNetworkProxyFactory::setApplicationProxyFactory(new DesktopProxy(closedPort));
    struct Restore {
        ~Restore() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    } restore;
    NetworkTransport client;
    NetworkTransport probes;
    auto send = [&](const QString &kind) {
        Request request = get(server.url());
        if (kind != QLatin1String("ordinary")) request.boundInterface = QStringLiteral("lo");
        if (kind == QLatin1String("probe")) {
            // (Qt names no proxy for a loopback address: the probe names a host, dialled here.)
            QUrl named = request.url;
            named.setHost(QStringLiteral("probe.test"));
            request.url = named;
            request.dialAddress = QStringLiteral("127.0.0.1");
        }
        return run(request.boundInterface.isEmpty() ? client : probes, request);
    };
    for (const QString &kind : kinds) {
        const Result r = send(kind);
        QVERIFY2(r.ok(), qPrintable(kind + QStringLiteral(": ") + (r.ok() ? QString() : r.error().message)));
        QCOMPARE(r.response().body, QByteArray("ok"));
    }
    QCOMPARE(server.connectionOfEach(), connections);

    // Nor through one the environment names.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closedPort).toLatin1());
    struct Unset {
        ~Unset() { qunsetenv("http_proxy"); }
    } unset;
    const Result r = send(QStringLiteral("probe"));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
}

void TestTransport::answerFramingIsChecked_data()
{
    // A plain list of 20,000 lines, as the GeoIP answer is, framed in several ways; the
    // connection closes after the bytes given.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code"); // 0: the answer arrives whole
    const QByteArray list = QByteArray("10.0.0.0/8\n").repeated(20'000);
    const QByteArray first = list.left(4096);
    const QByteArray rest = list.mid(4096);
    auto chunk = [](const QByteArray &data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; };
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("chunked") << head + chunk(first) + chunk(rest) + "0\r\n\r\n" << 0;
    QTest::newRow("chunked, extension and trailer")
        << head + "1000;name=value\r\n" + first + "\r\n" + chunk(rest) + "0\r\nX-Sum: 1\r\n\r\n"
        << 0;
    QTest::newRow("length") << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(list.size()) + "\r\n\r\n" +
                                   list
                            << 0;
    QTest::newRow("until the connection ends") << "HTTP/1.0 200 OK\r\n\r\n" + list << 0;
    // Cut by a malformed chunk-size line: before, the first chunk was taken as the whole list.
    QTest::newRow("malformed chunk-size line") << head + chunk(first) + "zz\r\n" + rest + "\r\n0\r\n\r\n"
                                               << UrlError::CannotParseResponse;
    // What follows a chunk size is read as an extension: the size holds, the list arrives whole.
    QTest::newRow("chunk-size line with trailing garbage")
        << head + chunk(first) + QByteArray::number(rest.size(), 16) + "x\r\n" + rest + "\r\n0\r\n\r\n"
        << 0;
    QTest::newRow("chunk longer than its size") << head + "10\r\n" + first + "\r\n0\r\n\r\n"
                                                << UrlError::CannotParseResponse;
    QTest::newRow("no last chunk") << head + chunk(first) + chunk(rest) << UrlError::NetworkConnectionLost;
    QTest::newRow("shorter than its length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(list.size()) + "\r\n\r\n" + first
        << UrlError::NetworkConnectionLost;
    // A length that is not one plain number frames nothing: the answer is refused.
    QTest::newRow("two different lengths")
        << "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nContent-Length: 4097\r\n\r\n" + first
        << UrlError::CannotParseResponse;
    const QByteArray size = QByteArray::number(list.size());
    QTest::newRow("length with a sign") << "HTTP/1.1 200 OK\r\nContent-Length: +" + size + "\r\n\r\n" + list
                                        << UrlError::CannotParseResponse;
    QTest::newRow("two numbers in one length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + size + " " + size + "\r\n\r\n" + list
        << UrlError::CannotParseResponse;
    QTest::newRow("hexadecimal length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello")
                                        << UrlError::CannotParseResponse;
    QTest::newRow("two different lengths in a list")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + size + ", 5\r\n\r\n" + list << UrlError::CannotParseResponse;
    // The same length twice is one length.
    QTest::newRow("the same length twice")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\nContent-Length: " + size + "\r\n\r\n" + list << 0;
    QTest::newRow("the same length in a list")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + size + ", " + size + "\r\n\r\n" + list << 0;
    // A transfer coding other than chunked is undone like a content coding, or the answer fails.
    QTest::newRow("unknown transfer coding")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + first << UrlError::CannotDecodeContentData;
    QTest::newRow("no status line") << "200 OK\r\n\r\n" + first << UrlError::CannotParseResponse;
    // A length beside chunked framing is not the answer's length: the chunks are.
    QTest::newRow("chunked beside a length")
        << "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(first) +
               chunk(rest) + "0\r\n\r\n"
        << 0;
    // An interim answer is not the answer.
    QTest::newRow("interim answer first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(list.size()) +
               "\r\n\r\n" + list
        << 0;
    // Leading zeros are legal in a chunk size.
    QTest::newRow("chunk size with leading zeros") << head + "000000000000" + QByteArray::number(first.size(), 16) +
                                                          "\r\n" + first + "\r\n" + chunk(rest) + "0\r\n\r\n"
                                                   << 0;
}

void TestTransport::answerFramingIsChecked()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    RawServer server;
    server.answer(answer);
    NetworkTransport transport;
    // Read whole, and streamed to a sink as a download is.
    for (const bool streamed : {false, true}) {
        Request request = get(server.url());
        QByteArray sunk;
        if (streamed) request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
        const Result r = run(transport, request);
        const QByteArray body = streamed ? sunk : (r.ok() ? r.response().body : QByteArray());
        if (code == 0) {
            QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
            QCOMPARE(r.response().status, 200);
            QCOMPARE(body.count('\n'), 20'000);
        } else {
            QVERIFY2(!r.ok(), qPrintable(QStringLiteral("taken with %1 lines").arg(body.count('\n'))));
            QVERIFY2(r.error().code == code,
                     qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
        }
    }
}

void TestTransport::slowProgressEndsTheTransfer()
{
    // A byte every 5 s is less than 1 KiB in 30 s: the transfer ends, no sooner than 30 s after
    // it began and long before the body is through (400 bytes: 2000 s), though the other limits
    // are far off. A fast answer under the same rule arrives.
    TrickleClock time(5s);
    time.pace(m_standin);
    NetworkTransport transport({m_standin.caPath(), &time.transfers(), &time.clock()});
    m_standin.command({{"cmd", "script"}, {"path", "/trickle"}, {"body", QString(400, u'x')}, {"paced", true}});
    Request slow = get(m_standin.url("/trickle"), 1h);
    slow.totalTimeout = 2h;
    slow.minProgressBytes = 1024;
    qint64 received = 0;
    slow.bodySink = [&received](QByteArrayView chunk) { received += chunk.size(); };
    const auto from = time.clock().continuous();
    const Result r = run(transport, slow);
    const Duration took = time.since(from);
    QVERIFY2(!r.ok(), "the trickled answer was taken whole");
    QCOMPARE(r.error().code, UrlError::TimedOut);
    QVERIFY2(took >= Request::kSlowProgressWindow && received < 400,
             qPrintable(QStringLiteral("%1 ms, %2 bytes").arg(took.count()).arg(received)));

    // The fast answer's wait limits run on a clock that moves a second each time bytes moved: the
    // rule sees every piece of the body within its window however busy the machine is (on the
    // trickle clock a busy machine looked like a stalled transfer).
    SteppingScheduler steps(1s);
    NetworkTransport stepped({m_standin.caPath(), &steps});
    m_standin.command({{"cmd", "script"}, {"path", "/fast"}, {"body", "{"}, {"pad_to", 4 * 1024 * 1024}});
    Request fast = get(m_standin.url("/fast"), 10s);
    fast.maxBodyBytes = 8 * 1024 * 1024;
    fast.minProgressBytes = 1024;
    const Result ok = steps.run(stepped, fast);
    m_standin.clear();
    QVERIFY2(ok.ok(), qPrintable(ok.ok() ? QString() : ok.error().message));
    QCOMPARE(ok.response().body.size(), 4 * 1024 * 1024);
}

void TestTransport::streamedAnswerOutsideSuccessIsJudgedByItsHead()
{
    // A download answered 503 whose body never comes: the status is the outcome, at once, and
    // nothing of the body reaches the sink. The clock stands still, so no wait limit ends it.
    ManualClock clock;
    NetworkTransport transport({{}, &clock, &clock});
    RawServer server;
    server.answer("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000\r\nX-Test: 1\r\n\r\nbusy", false);
    Request request = get(server.url());
    QByteArray sunk;
    request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
    CancellationSource giveUp;
    QObject scope; // the timer ends with this test, not in a later one
    QTimer::singleShot(10'000, &scope, [&] { giveUp.cancel(); });
    const Result r = run(transport, request, giveUp.token());
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().status, 503);
    QCOMPARE(r.response().header("x-test"), QByteArray("1"));
    QVERIFY(r.response().body.isEmpty());
    QVERIFY(sunk.isEmpty());

    // Without a sink the body is the answer, read whole.
    server.answer("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy");
    const Result whole = run(transport, get(server.url()));
    QVERIFY(whole.ok());
    QCOMPARE(whole.response().body, QByteArray("busy"));
}

void TestTransport::endingAtAnyMomentLeavesNothingRunning()
{
    // Time runs out at each moment the transport looks at the clock, one moment later each round:
    // while connecting, in the handshake, as the request's body is written (which the TLS layer
    // reports from the middle of its own work), and as the answer comes. However the exchange
    // ends, the connection must not go on working on what was closed under it.
    ReadingClock clock(10ms);
    NetworkTransport transport({m_standin.caPath(), nullptr, &clock});
    std::optional<Result> whole;
    int rounds = 0;
    for (int reads = 1; reads <= 200 && !whole; ++reads) {
        Request upload = get(m_standin.url("/__up"), 1h);
        upload.method = "POST";
        upload.body = QByteArray(2 * 1024 * 1024, 'x');
        upload.totalTimeout = Duration(10 * reads);
        const Result r = run(transport, upload);
        if (r.ok()) {
            whole = r;
            break;
        }
        QCOMPARE(r.error().code, UrlError::TimedOut);
        ++rounds;
    }
    QVERIFY2(whole.has_value(), "no upload was given enough time");
    QCOMPARE(whole->response().status, 200);
    QVERIFY(rounds > 1);
}

void TestTransport::redirectsKeepOrDropTheMethodAndBody_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keeps");
    QTest::newRow("POST 301") << QByteArray("POST") << 301 << false;
    QTest::newRow("POST 302") << QByteArray("POST") << 302 << false;
    QTest::newRow("POST 303") << QByteArray("POST") << 303 << false;
    QTest::newRow("POST 307") << QByteArray("POST") << 307 << true;
    QTest::newRow("POST 308") << QByteArray("POST") << 308 << true;
    // 303 turns any method but HEAD into a GET; 301 and 302 change a POST alone.
    QTest::newRow("PUT 303") << QByteArray("PUT") << 303 << false;
    QTest::newRow("DELETE 303") << QByteArray("DELETE") << 303 << false;
    QTest::newRow("PUT 302") << QByteArray("PUT") << 302 << true;
    QTest::newRow("PUT 307") << QByteArray("PUT") << 307 << true;
}

void TestTransport::redirectsKeepOrDropTheMethodAndBody()
{
    // A redirect that continues as a GET leaves the body behind; 307 and 308 repeat the request as
    // it was. The next hop is what it has become: when its kept connection breaks under it, a GET or
    // a PUT goes again, a POST does not.
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, keeps);
    const QByteArray moved =
        "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n";
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const bool broken : {false, true}) {
        RawServer server;
        if (broken)
            server.answers({{moved, false}, {{}, false, 0, -1, 0, {}, true}, {ok}});
        else
            server.answers({{moved}, {ok}});
        NetworkTransport transport;
        Request request = get(server.url());
        request.method = method;
        request.body = "payload";
        request.headers = {{"Content-Type", "text/plain"}};
        const Result r = run(transport, request);
        if (broken && keeps && method == "POST") {
            QVERIFY2(!r.ok(), "a POST went again");
            QCOMPARE(r.error().code, UrlError::NetworkConnectionLost);
            QCOMPARE(server.requests(), 2);
            continue;
        }
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().body, QByteArray("ok"));
        QCOMPARE(server.requests(), broken ? 3 : 2);
        const QByteArray second = server.received().at(1);
        QVERIFY2(second.startsWith((keeps ? method : QByteArray("GET")) + " /y "), second.constData());
        QCOMPARE(second.toLower().contains("content-length: 7"), keeps);
        QCOMPARE(second.endsWith("payload"), keeps);
    }
}

namespace {
const Headers kCredentialed{{"Authorization", "Bearer secret"},
                            {"Cookie", "session=secret"},
                            {"Proxy-Authorization", "Basic c2VjcmV0"},
                            {"X-Api-Key", "secret"},
                            {"X-Trace", "kept"}};
} // namespace

void TestTransport::credentialsStayAtTheirOrigin_data()
{
    // Where the first server's redirect leads: "here" is the same server, "port" another server on
    // the same address, "name" the first server by another name, "address" a server on another
    // loopback address; "round trip" goes to another port and back to the first server, "on" to
    // another port and then on within that server.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("carried");
    QTest::newRow("302 within the origin") << 302 << "here" << true;
    QTest::newRow("307 within the origin") << 307 << "here" << true;
    QTest::newRow("302 to another port") << 302 << "port" << false;
    QTest::newRow("307 to another port, with the body") << 307 << "port" << false;
    QTest::newRow("308 to another port, with the body") << 308 << "port" << false;
    QTest::newRow("302 to another name") << 302 << "name" << false;
    QTest::newRow("302 to another address") << 302 << "address" << false;
    // Once left behind they stay behind, back at the origin too.
    QTest::newRow("302 away and back") << 302 << "round trip" << false;
    QTest::newRow("302 away, then on within the other origin") << 302 << "on" << false;
}

void TestTransport::credentialsStayAtTheirOrigin()
{
    // A hop to another origin carries no Authorization, Cookie or Proxy-Authorization, nor a
    // header the request names as its credentials; every other header goes on.
    QFETCH(int, status);
    QFETCH(QString, to);
    QFETCH(bool, carried);
    RawServer first;
    RawServer other;
    RawServer otherAddress{QHostAddress(QStringLiteral("127.0.0.2"))};
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    auto moved = [status](const QString &location) {
        return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toLatin1() +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    QString target = first.url("/y");
    if (to == QLatin1String("port") || to == QLatin1String("round trip") || to == QLatin1String("on"))
        target = other.url("/y");
    if (to == QLatin1String("name")) target = QStringLiteral("http://localhost:%1/y").arg(first.port());
    if (to == QLatin1String("address")) target = QStringLiteral("http://127.0.0.2:%1/y").arg(otherAddress.port());
    first.answers({{moved(target)}, {ok}});
    if (to == QLatin1String("round trip"))
        other.answers({{moved(first.url("/home"))}});
    else if (to == QLatin1String("on"))
        other.answers({{moved(QStringLiteral("/z"))}, {ok}});
    else
        other.answers({{ok}});
    otherAddress.answer(ok);
    NetworkTransport transport;
    Request request = get(first.url());
    request.method = "POST";
    request.body = "payload";
    request.headers = kCredentialed;
    request.credentialHeaders = {"x-api-key"};
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    const QList<QByteArray> hops = first.received().mid(1) + other.received() + otherAddress.received();
    QCOMPARE(hops.size(), to == QLatin1String("round trip") || to == QLatin1String("on") ? 2 : 1);
    for (const QByteArray &hop : hops) {
        const QByteArray head = hop.left(hop.indexOf("\r\n\r\n")).toLower();
        QVERIFY2(head.contains("\r\nx-trace: kept"), head.constData());
        for (const char *name : {"authorization:", "cookie:", "proxy-authorization:", "x-api-key:"})
            QVERIFY2(head.contains(QByteArray("\r\n") + name) == carried, qPrintable(name + (" in\n" + head)));
        if (status != 302) QVERIFY2(hop.endsWith("payload"), hop.constData());
    }
}

void TestTransport::redirectWithUserInfoIsRefused_data()
{
    QTest::addColumn<QString>("location"); // SELF: the first server's origin, OTHER: another's
    QTest::newRow("another origin") << "http://user:pw@OTHER/y";
    QTest::newRow("the same origin") << "http://user:pw@SELF/y";
    QTest::newRow("a user alone") << "http://user@SELF/y";
    QTest::newRow("relative to the scheme") << "//user:pw@OTHER/y";
}

void TestTransport::redirectWithUserInfoIsRefused()
{
    // User info in a Location would become credentials of the server's choosing.
    QFETCH(QString, location);
    RawServer first;
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    location.replace(QLatin1String("SELF"), QStringLiteral("127.0.0.1:%1").arg(first.port()));
    location.replace(QLatin1String("OTHER"), QStringLiteral("127.0.0.1:%1").arg(other.port()));
    first.answers({{"HTTP/1.1 302 Found\r\nLocation: " + location.toLatin1() + "\r\nContent-Length: 0\r\n\r\n"},
                   {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    NetworkTransport transport;
    const Result r = run(transport, get(first.url()));
    QVERIFY2(!r.ok(), qPrintable(r.ok() ? r.response().url.toString() : QString()));
    QVERIFY2(r.error().code == UrlError::RedirectToNonExistentLocation,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    QCOMPARE(first.requests() + other.requests(), 1);
}

void TestTransport::callersOwnUserInfoKeepsItsRelativeRedirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("path"); // where the next hop goes
    QTest::newRow("a path") << QByteArray("/ok") << "/ok";
    QTest::newRow("a query") << QByteArray("?page=2") << "/r?page=2";
}

void TestTransport::callersOwnUserInfoKeepsItsRelativeRedirects()
{
    // The user info is the caller's own, in the request's URL: a redirect within the origin that
    // names none follows as it would without it (only a Location that carries one is refused).
    QFETCH(QByteArray, location);
    QFETCH(QString, path);
    RawServer server;
    server.answers({{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
    NetworkTransport transport;
    const Result r = run(transport, get(QStringLiteral("http://user:pw@127.0.0.1:%1/r").arg(server.port())));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, QByteArray("ok"));
    QCOMPARE(server.requests(), 2);
    QVERIFY2(server.received().value(1).startsWith("GET " + path.toLatin1() + " "),
             server.received().value(1).constData());
}

void TestTransport::eachHopHasItsOwnHeadAllowance()
{
    // Nine redirects with heads of 7 KB each, then the answer: more than one head's allowance
    // together, well within it each.
    RawServer server;
    const QByteArray pad = "X-Pad: " + QByteArray(7000, 'p') + "\r\n";
    QList<RawServer::Answer> answers;
    for (int i = 0; i < 9; ++i)
        answers +=
            {"HTTP/1.1 302 Found\r\nLocation: /" + QByteArray::number(i) + "\r\n" + pad + "Content-Length: 0\r\n\r\n",
             false};
    answers += {"HTTP/1.1 200 OK\r\n" + pad + "Content-Length: 2\r\n\r\nok", false};
    server.answers(answers);
    NetworkTransport transport;
    const Result r = run(transport, get(server.url()));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, QByteArray("ok"));
    QCOMPARE(server.requests(), 10);
}

void TestTransport::redirectsRefused_data()
{
    // Where the first answer sends the request: "plain" is a plain server of the test's (at /x),
    // "secure" the stand-in (at /hop, which sends it on to the plain server).
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("sameOriginOnly");
    QTest::addColumn<int>("code");
    // Never from https to http, directly or by way of a hop.
    QTest::newRow("https to http") << "secure"
                                   << "plain" << false << UrlError::RedirectToNonExistentLocation;
    QTest::newRow("http to https to http") << "plain"
                                           << "secure" << false << UrlError::RedirectToNonExistentLocation;
    // Same host, another port: another origin.
    QTest::newRow("another port") << "plain"
                                  << "plain-other-port" << true << UrlError::RedirectToNonExistentLocation;
    // A loop ends after a few rounds.
    QTest::newRow("loop") << "plain"
                          << "plain" << false << UrlError::HTTPTooManyRedirects;
}

void TestTransport::redirectsRefused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, sameOriginOnly);
    QFETCH(int, code);
    RawServer plain;
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const QString secureHop = m_standin.url("/hop");
    m_standin.command({{"cmd", "script"},
                       {"path", "/hop"},
                       {"status", 302},
                       {"times", -1},
                       {"headers", QJsonObject{{"Location", plain.url("/landed")}}}});
    const QString target = to == QLatin1String("secure")             ? secureHop
                           : to == QLatin1String("plain-other-port") ? other.url()
                                                                     : plain.url();
    // The plain server sends the request on to the target, and answers where it landed.
    plain.answers({{"HTTP/1.1 302 Found\r\nLocation: " + target.toLatin1() + "\r\nContent-Length: 0\r\n\r\n"}});
    NetworkTransport transport({m_standin.caPath()});
    Request request = get(from == QLatin1String("secure") ? secureHop : plain.url());
    request.sameOriginRedirectsOnly = sameOriginOnly;
    request.totalTimeout = 10s; // an endless loop ends here, with another error
    const Result r = run(transport, request);
    m_standin.clear();
    QVERIFY2(!r.ok(), qPrintable(r.ok() ? r.response().url.toString() : QString()));
    QVERIFY2(r.error().code == code, qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    for (const QByteArray &seen : plain.received())
        QVERIFY2(!seen.startsWith("GET /landed"), "followed from https to http");
    QCOMPARE(other.requests(), 0);
    if (code == UrlError::HTTPTooManyRedirects)
        QVERIFY2(plain.requests() <= 21, qPrintable(QString::number(plain.requests())));
}

void TestTransport::redirectLoopEndsAsALoop_data()
{
    // However the server treats its connections, a loop ends as a loop, and says so: the hops
    // before it may have lost a connection on the way, which is not what ended the request.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("broken"); // this many kept connections reset under the next hop
    QTest::newRow("closed after each answer") << QByteArray() << true << 0;
    QTest::newRow("closed, and said so") << QByteArray("Connection: close\r\n") << true << 0;
    QTest::newRow("kept") << QByteArray() << false << 0;
    QTest::newRow("kept, one broken on the way") << QByteArray() << false << 1;
    // Each hop's request is sent again on a new connection: libcurl allows five such resends to a
    // whole transfer, which ten hops would use up.
    QTest::newRow("kept, each broken on the way") << QByteArray() << false << 20;
}

void TestTransport::redirectLoopEndsAsALoop()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, close);
    QFETCH(int, broken);
    RawServer server;
    const QByteArray hop = "HTTP/1.1 302 Found\r\nLocation: /x\r\n" + head + "Content-Length: 0\r\n\r\n";
    NetworkTransport transport;
    QStringList wrong;
    for (int i = 0; i < 20; ++i) {
        QList<RawServer::Answer> answers;
        for (int k = 0; k < broken; ++k)
            answers += {{hop, false}, {{}, false, 0, -1, 0, {}, true}};
        answers += {hop, close};
        server.answers(answers);
        const Result r = run(transport, get(server.url()));
        if (r.ok())
            wrong << QStringLiteral("answered");
        else if (r.error().code != UrlError::HTTPTooManyRedirects ||
                 !r.error().message.contains(QLatin1String("redirect"), Qt::CaseInsensitive))
            wrong << QStringLiteral("%1 (%2)").arg(r.error().code).arg(r.error().message);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
}

void TestTransport::errorTextIsTheLastRequestsOwn()
{
    // A kept connection is reset under the request, which goes again on a new connection, which the
    // server no longer takes: the text says why the request ended, not what happened on the way.
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}, {{}, false, 0, -1, 0, {}, true}});
    NetworkTransport transport;
    const QString url = server.url();
    QVERIFY(run(transport, get(url)).ok());
    server.stopListening();
    const Result r = run(transport, get(url));
    QVERIFY(!r.ok());
    QCOMPARE(server.requests(), 2);
    QCOMPARE(r.error().code, UrlError::CannotConnectToHost);
    QVERIFY2(!r.error().message.contains(QLatin1String("Recv failure")), qPrintable(r.error().message));
}

void TestTransport::redirectBodiesHaveABoundOfTheirOwn_data()
{
    // The bodies of the redirects on the way, read past: each has a bound of its own and none
    // counts against the answer's limit (here 16 bytes).
    QTest::addColumn<QList<int>>("redirectBodies"); // -1: never ends
    QTest::addColumn<bool>("answered");
    QTest::newRow("two of 40 KB") << QList<int>{40'000, 40'000} << true;
    QTest::newRow("nine of 60 KB") << QList<int>{60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000, 60'000}
                                   << true;
    QTest::newRow("one of 600 KB") << QList<int>{600'000} << false;
    QTest::newRow("one that never ends") << QList<int>{-1} << false;
}

void TestTransport::redirectBodiesHaveABoundOfTheirOwn()
{
    QFETCH(QList<int>, redirectBodies);
    QFETCH(bool, answered);
    RawServer server;
    QList<RawServer::Answer> answers;
    for (const int size : redirectBodies) {
        const QByteArray head = "HTTP/1.1 302 Found\r\nLocation: /y\r\n";
        if (size < 0)
            answers += {head + "\r\n", false, 0, -1, 0, QByteArray(1024, 'x')};
        else
            answers +=
                {head + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" + QByteArray(size, 'x'), false};
    }
    answers += {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false};
    server.answers(answers);
    NetworkTransport transport;
    Request request = get(server.url());
    request.maxBodyBytes = 16;
    const Result r = run(transport, request);
    if (answered) {
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().body, QByteArray("hello"));
        return;
    }
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, UrlError::DataLengthExceedsMaximum);
    QVERIFY2(r.error().message.contains(QLatin1String("redirect")), qPrintable(r.error().message));
    QCOMPARE(server.requests(), 1);
}

void TestTransport::totalLimitCountsAcrossRedirects()
{
    // Three redirects of 50 s each (on the clock) against a limit of 100 s for the whole request:
    // the limit ends it, though no one hop comes near it.
    TrickleClock time(5s);
    NetworkTransport transport({{}, &time.transfers(), &time.clock()});
    RawServer server;
    time.pace(server);
    const int hopMs = 10 * TrickleClock::kTickMs;
    server.answers({{"HTTP/1.1 302 Found\r\nLocation: /1\r\nContent-Length: 0\r\n\r\n", true, hopMs},
                    {"HTTP/1.1 302 Found\r\nLocation: /2\r\nContent-Length: 0\r\n\r\n", true, hopMs},
                    {"HTTP/1.1 302 Found\r\nLocation: /3\r\nContent-Length: 0\r\n\r\n", true, hopMs},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, hopMs}});
    Request request = get(server.url(), 1h);
    request.totalTimeout = 100s;
    const Result r = run(transport, request);
    QVERIFY2(!r.ok(), "the redirects each started the limit over");
    QCOMPARE(r.error().code, UrlError::TimedOut);
}

void TestTransport::stallAfterARedirectEndsAtTheWholeLimit()
{
    // A redirect after 50 s (on the clock), then a server that never answers, against a limit of
    // 100 s for the whole request: it ends at 100 s, not 100 s after the redirect.
    TrickleClock time(5s);
    NetworkTransport transport({{}, &time.transfers(), &time.clock()});
    RawServer server;
    time.pace(server);
    server.answers(
        {{"HTTP/1.1 302 Found\r\nLocation: /1\r\nContent-Length: 0\r\n\r\n", true, 10 * TrickleClock::kTickMs},
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 3'600'000}});
    Request request = get(server.url(), 1h);
    request.totalTimeout = 100s;
    const auto start = time.clock().continuous();
    const Result r = run(transport, request);
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, UrlError::TimedOut);
    QCOMPARE(server.requests(), 2);
    QVERIFY2(time.since(start) < 125s, qPrintable(QString::number(time.since(start).count())));
}

void TestTransport::slowProgressJudgesEveryWindow_data()
{
    QTest::addColumn<RawServer::Answer>("answer");
    const QByteArray body(200 * 1024, 'x');
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The head trickles: it counts as the answer's progress.
    QTest::newRow("head") << RawServer::Answer{head + QByteArray("X-Pad: ") + QByteArray(2000, 'p') + "\r\n\r\n" + body,
                                               true, 0, 0, TrickleClock::kTickMs};
    // 64 KiB at once, then a byte each 5 s: the first window passes, a later one does not.
    QTest::newRow("fast start, then a trickle")
        << RawServer::Answer{head + "\r\n" + body, true, 0, int(head.size()) + 2 + 64 * 1024, TrickleClock::kTickMs};
}

void TestTransport::slowProgressJudgesEveryWindow()
{
    QFETCH(RawServer::Answer, answer);
    TrickleClock time(5s);
    NetworkTransport transport({{}, &time.transfers(), &time.clock()});
    RawServer server;
    time.pace(server);
    server.answers({answer});
    Request request = get(server.url(), 1h);
    request.totalTimeout = 2h;
    request.maxBodyBytes = 1024 * 1024;
    request.minProgressBytes = 1024;
    const auto from = time.clock().continuous();
    const Result r = run(transport, request);
    const Duration took = time.since(from);
    QVERIFY2(!r.ok(), "the trickled answer was taken whole");
    QCOMPARE(r.error().code, UrlError::TimedOut);
    QVERIFY2(took <= 3 * Request::kSlowProgressWindow, qPrintable(QStringLiteral("%1 s").arg(took.count() / 1000)));
}

void TestTransport::endlessHeadIsRefused()
{
    // A head that never ends, as fast as it is read: refused early, its memory bounded.
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\n", false, 0, -1, 0, "X-Pad: " + QByteArray(1000, 'p') + "\r\n"}});
    NetworkTransport transport;
    const long before = peakResidentKiB();
    const Result r = run(transport, get(server.url(), 10s));
    const long grown = peakResidentKiB() - before;
    QVERIFY(!r.ok());
    QVERIFY2(r.error().code == UrlError::CannotParseResponse,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
}

void TestTransport::headerValuesWithLineBreaksAreRefused()
{
    // A value that would end its line and start another is never sent.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport transport;
    for (const QByteArray &value :
         {QByteArray("a\r\nX-Injected: 1"), QByteArray("a\nX-Injected: 1"), QByteArray("a\rX-Injected: 1")}) {
        Request request = get(server.url());
        request.headers = {{"X-Value", value}};
        const Result r = run(transport, request);
        QVERIFY2(!r.ok(), value.constData());
        QCOMPARE(r.error().code, UrlError::BadURL);
    }
    QCOMPARE(server.requests(), 0);
    Request fine = get(server.url());
    fine.headers = {{"X-Value", "a: b"}};
    QVERIFY(run(transport, fine).ok());
}

void TestTransport::secureAnswerCutWithoutClosingAlertIsAnError()
{
    // An answer framed by the connection's end, whose TCP stream ends without the TLS closing
    // alert: someone on the path may have cut it short.
    m_standin.command({{"cmd", "script"},
                       {"path", "/cut"},
                       {"body", "10.0.0.0/8\n"},
                       {"no_length", true},
                       {"no_close_notify", true}});
    NetworkTransport transport({m_standin.caPath()});
    const Result r = run(transport, get(m_standin.url("/cut")));
    m_standin.clear();
    QVERIFY2(!r.ok(), "a cut answer was taken whole");
    QCOMPARE(r.error().code, UrlError::NetworkConnectionLost);

    // The same answer with the alert arrives.
    m_standin.command({{"cmd", "script"}, {"path", "/whole"}, {"body", "10.0.0.0/8\n"}, {"no_length", true}});
    const Result whole = run(transport, get(m_standin.url("/whole")));
    m_standin.clear();
    QVERIFY2(whole.ok(), qPrintable(whole.ok() ? QString() : whole.error().message));
    QCOMPARE(whole.response().body, QByteArray("10.0.0.0/8\n"));
}

void TestTransport::declaredLengthOverTheLimitIsRefusedAtOnce()
{
    // The head declares more than the limit and the body stalls: refused by the head, without
    // waiting for the body (the clock stands still, so no wait limit ends it).
    ManualClock clock;
    NetworkTransport transport({{}, &clock, &clock});
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{", false);
    Request request = get(server.url());
    request.maxBodyBytes = 1024 * 1024;
    CancellationSource giveUp;
    QObject scope; // the timer ends with this test, not in a later one
    QTimer::singleShot(10'000, &scope, [&] { giveUp.cancel(); });
    const Result r = run(transport, request, giveUp.token());
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, UrlError::DataLengthExceedsMaximum);
}

void TestTransport::proxiesAreUsed_data()
{
    // The environment's variables, then the desktop's setting (here an application-wide proxy
    // factory stands in for it), as "name=value" pairs; whether the request goes through the proxy.
    // The desktop's proxy: none, the proxy, or a port that takes no connection.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("proxied");
    QTest::newRow("https_proxy") << QStringList{"https_proxy=PROXY"} << "" << true;
    QTest::newRow("HTTPS_PROXY") << QStringList{"HTTPS_PROXY=PROXY"} << "" << true;
    QTest::newRow("all_proxy") << QStringList{"all_proxy=PROXY"} << "" << true;
    QTest::newRow("ALL_PROXY") << QStringList{"ALL_PROXY=PROXY"} << "" << true;
    QTest::newRow("no_proxy") << QStringList{"https_proxy=PROXY", "no_proxy=127.0.0.1"} << "" << false;
    QTest::newRow("NO_PROXY") << QStringList{"https_proxy=PROXY", "NO_PROXY=127.0.0.1"} << "" << false;
    QTest::newRow("http_proxy is for http") << QStringList{"http_proxy=PROXY"} << "" << false;
    QTest::newRow("desktop") << QStringList{} << "proxy" << true;
    QTest::newRow("the environment's over the desktop's") << QStringList{"https_proxy=PROXY"} << "closed" << true;
}

void TestTransport::proxiesAreUsed()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, desktop);
    QFETCH(bool, proxied);
    ConnectProxy proxy;
    const QList<QByteArray> names{"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                  "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
    struct Restore {
        const QList<QByteArray> &names;
        ~Restore()
        {
            for (const QByteArray &n : names)
                qunsetenv(n.constData());
            QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        }
    } restore{names};
    for (const QByteArray &n : names)
        qunsetenv(n.constData());
    for (const QString &pair : environment) {
        const QStringList nv = pair.split(u'=');
        qputenv(nv[0].toLatin1().constData(), QString(nv[1]).replace("PROXY", proxy.url()).toLatin1());
    }
    const quint16 closedPort = closedLoopbackPort();
    QVERIFY(closedPort);
    if (!desktop.isEmpty())
        QNetworkProxyFactory::setApplicationProxyFactory(
            new DesktopProxy(desktop == QLatin1String("proxy") ? proxy.port() : closedPort));

    // Qt names no proxy for a loopback address: the desktop's rows ask for a name that only the
    // proxy knows (the stand-in's certificate carries it).
    const QString host = desktop.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("service-standin.test");
    proxy.route(QStringLiteral("service-standin.test"), QStringLiteral("127.0.0.1"));
    NetworkTransport transport({m_standin.caPath()});
    // Twice: the second call goes through the tunnel the first one opened, not a new CONNECT.
    for (int call = 0; call < 2; ++call) {
        const Result r =
            run(transport, get(QStringLiteral("https://%1:%2/__down?bytes=10").arg(host).arg(m_standin.port())));
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().body.size(), 10);
    }
    QCOMPARE(proxy.log(),
             proxied ? QStringList{QStringLiteral("%1:%2").arg(host).arg(m_standin.port())} : QStringList{});
    if (!proxied) return;
    // A redirect's next hop goes through the proxy too: here to a name only the proxy knows.
    const QString named = QStringLiteral("service-standin.test:%1").arg(m_standin.port());
    m_standin.command(
        {{"cmd", "script"},
         {"path", "/hop"},
         {"status", 302},
         {"headers", QJsonObject{{"Location", QStringLiteral("https://%1/__down?bytes=10").arg(named)}}}});
    const Result r = run(transport, get(QStringLiteral("https://%1:%2/hop").arg(host).arg(m_standin.port())));
    m_standin.clear();
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body.size(), 10);
    QCOMPARE(r.response().url.host(), QStringLiteral("service-standin.test"));
    QVERIFY2(proxy.log().contains(named), qPrintable(proxy.log().join(u' ')));
}

void TestTransport::answerEndingInsideItsHeadIsLost_data()
{
    // The connection ends before the head's blank line: no answer came, whatever its status line
    // said. Over http, over TLS with the closing alert, and over TLS cut without it.
    QTest::addColumn<QString>("over");
    QTest::addColumn<QByteArray>("bytes");
    const QList<std::pair<const char *, QByteArray>> heads{
        {"status line only", "HTTP/1.1 200 OK\r\n"},
        {"404 with a header", "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"},
        {"coded answer", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"},
        {"interim head", "HTTP/1.1 100 Continue\r\n"},
        {"interim answer only", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"interim answer, then a status line", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: /y\r\n"},
    };
    for (const char *over : {"http", "https", "https, no closing alert"})
        for (const auto &[name, bytes] : heads)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(over), QLatin1String(name))))
                << QString::fromLatin1(over) << bytes;
}

void TestTransport::answerEndingInsideItsHeadIsLost()
{
    QFETCH(QString, over);
    QFETCH(QByteArray, bytes);
    RawServer plain;
    plain.answer(bytes);
    const bool secure = over.startsWith(QLatin1String("https"));
    m_standin.clear();
    if (secure)
        m_standin.command({{"cmd", "script"},
                           {"path", "/head"},
                           {"raw_base64", QString::fromLatin1(bytes.toBase64())},
                           {"no_close_notify", over.contains(QLatin1String("no closing alert"))},
                           {"times", -1}});
    NetworkTransport transport({m_standin.caPath()});
    // Read whole, and streamed to a sink as a download is.
    for (const bool streamed : {false, true}) {
        Request request = get(secure ? m_standin.url("/head") : plain.url());
        QByteArray sunk;
        if (streamed) request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
        const Result r = run(transport, request);
        QVERIFY2(!r.ok(), qPrintable(QStringLiteral("taken as %1 with %2 bytes")
                                         .arg(r.ok() ? r.response().status : 0)
                                         .arg(r.ok() ? r.response().body.size() : 0)));
        QVERIFY2(r.error().code == UrlError::NetworkConnectionLost,
                 qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
        QVERIFY(sunk.isEmpty());
    }
    m_standin.clear();
}

void TestTransport::requestIsNotSentAgainWhenItsConnectionDies_data()
{
    // A kept connection reads the request whole and breaks without an answer: the server may have
    // acted on it. A request that may be repeated is sent again on a new connection; any other is
    // not, and its caller's own rule decides whether to try again.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("code"); // 0: answered
    QTest::newRow("POST") << QByteArray("POST") << 1 << UrlError::NetworkConnectionLost;
    QTest::newRow("PATCH") << QByteArray("PATCH") << 1 << UrlError::NetworkConnectionLost;
    QTest::newRow("GET") << QByteArray("GET") << 2 << 0;
    QTest::newRow("DELETE") << QByteArray("DELETE") << 2 << 0;
}

void TestTransport::requestIsNotSentAgainWhenItsConnectionDies()
{
    QFETCH(QByteArray, method);
    QFETCH(int, arrivals);
    QFETCH(int, code);
    RawServer server;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    server.answers({{ok, false}, {{}, false, 0, -1, 0, {}, true}, {ok, false}});
    NetworkTransport transport;
    QVERIFY(run(transport, get(server.url())).ok());
    Request request = get(server.url());
    request.method = method;
    request.body = "{\"message\":\"hi\"}";
    const Result r = run(transport, request);
    if (code == 0) {
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    } else {
        QVERIFY2(!r.ok(), "answered");
        QVERIFY2(r.error().code == code,
                 qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    }
    QCOMPARE(server.requests() - 1, arrivals);
    QCOMPARE(server.connectionOfEach().at(1), 0); // it went on the kept connection
}

void TestTransport::newConnectionsDoNotReadTheRootsAgain_data()
{
    QTest::addColumn<bool>("extraRoot");
    QTest::newRow("the system's roots") << false;
    QTest::newRow("with a development root") << true;
}

void TestTransport::newConnectionsDoNotReadTheRootsAgain()
{
    // The trusted roots are read once for each set of them, not for each connection: reading the
    // system's bundle takes tens of milliseconds of the event loop's time, and many connections at
    // once (or a probe's fresh one) froze the window. Ten new TLS connections after a first one,
    // measured in the main thread's CPU time (a handshake takes a few milliseconds of it). Without
    // the development root the stand-in is not trusted, but the roots are read all the same.
    QFETCH(bool, extraRoot);
    NetworkTransport::Options options{extraRoot ? m_standin.caPath() : QString()};
    options.reuseConnections = false;
    NetworkTransport transport(options);
    const auto expected = [&](const Result &r) {
        return extraRoot ? r.ok() : !r.ok() && r.error().code == UrlError::ServerCertificateHasUnknownRoot;
    };
    QVERIFY(expected(run(transport, get(m_standin.url("/__down?bytes=10")))));
    constexpr int kConnections = 10;
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
    };
    const double before = cpu();
    for (int i = 0; i < kConnections; ++i)
        QVERIFY(expected(run(transport, get(m_standin.url("/__down?bytes=10")))));
    const double each = (cpu() - before) / kConnections;
    QVERIFY2(each < 15, qPrintable(QStringLiteral("%1 ms of the main thread for each new connection").arg(each)));
}

void TestTransport::noRootsFileIsLeftInTheTemporaryFolder()
{
    // The trusted roots stay in memory: a file of them would outlive a client that is killed.
    NetworkTransport transport({m_standin.caPath()});
    QVERIFY(run(transport, get(m_standin.url("/__down?bytes=10"))).ok());
    QFile ca(m_standin.caPath());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    const QByteArray root = ca.readAll().trimmed();
    const QDir temp(QDir::tempPath());
    for (const QFileInfo &file : temp.entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile f(file.filePath());
        if (file.size() > 16 * 1024 * 1024 || !f.open(QIODevice::ReadOnly)) continue;
        QVERIFY2(!f.readAll().contains(root), qPrintable(file.filePath()));
    }
}

void TestTransport::rootFileWrittenAgainIsTakenAtOnce()
{
    // A development deployment's root file written again with another root: the next new
    // connection trusts the new root.
    QTemporaryDir dir;
    const QString rootFile = dir.filePath(QStringLiteral("root.pem"));
    ServiceStandin other;
    QVERIFY(other.start({"--state-dir", dir.filePath(QStringLiteral("other"))}));
    QVERIFY(QFile::copy(m_standin.caPath(), rootFile));
    NetworkTransport transport({rootFile});
    QVERIFY(run(transport, get(m_standin.url("/__down?bytes=10"))).ok());
    QVERIFY(QFile::remove(rootFile));
    QVERIFY(QFile::copy(other.caPath(), rootFile));
    const Result r = run(transport, get(other.url("/__down?bytes=10")));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
}

void TestTransport::onlyTheAnswersBodyIsHandedOn_data()
{
    // Bodies that are not the answer's reach no sink, and an answer outside 2xx keeps its status
    // whatever coding its body comes in (the caller's retry on 503 and the server's error text
    // depend on it).
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");        // 0: the answer arrives
    QTest::addColumn<int>("status");      // the answer's
    QTest::addColumn<QByteArray>("body"); // read whole
    QTest::newRow("302 without a place to go")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 5\r\n\r\nmoved") << 0 << 302
        << QByteArray("moved");
    QTest::newRow("101 unasked")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\nframes")
        << UrlError::CannotParseResponse << 0 << QByteArray();
    const QByteArray packed = gzip("not here");
    QTest::newRow("404 with a content coding")
        << "HTTP/1.1 404 Not Found\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(packed.size()) +
               "\r\n\r\n" + packed
        << 0 << 404 << QByteArray();
    QTest::newRow("204 naming a content coding")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\n\r\n") << 0 << 204 << QByteArray();
    QTest::newRow("503 with a transfer coding")
        << "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked({gzip("busy")}) << 0
        << 503 << QByteArray();
}

void TestTransport::onlyTheAnswersBodyIsHandedOn()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    RawServer server;
    server.answer(answer);
    NetworkTransport transport;
    for (const bool streamed : {false, true}) {
        Request request = get(server.url());
        QByteArray sunk;
        if (streamed) request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
        const Result r = run(transport, request);
        QVERIFY2(sunk.isEmpty(), sunk.constData());
        if (code != 0) {
            QVERIFY2(!r.ok(), qPrintable(QStringLiteral("taken as %1").arg(r.ok() ? r.response().status : 0)));
            QVERIFY2(r.error().code == code,
                     qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
            continue;
        }
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().status, status);
        QCOMPARE(r.response().body, streamed ? QByteArray() : body);
    }
}

void TestTransport::proxyRefusalIsNotALostConnection_data()
{
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<int>("code");
    QTest::newRow("407") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                       "realm=\"x\"\r\nContent-Length: 0\r\n\r\n")
                         << UrlError::UserAuthenticationRequired;
    QTest::newRow("403") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                         << UrlError::CannotConnectToHost;
}

void TestTransport::proxyRefusalIsNotALostConnection()
{
    // The proxy refuses the tunnel: the user is told the proxy refused (or wants a password), not
    // that a connection broke.
    QFETCH(QByteArray, refusal);
    QFETCH(int, code);
    ConnectProxy proxy;
    proxy.refuseWith(refusal);
    struct Restore {
        ~Restore() { qunsetenv("https_proxy"); }
    } restore;
    qputenv("https_proxy", proxy.url().toLatin1());
    NetworkTransport transport({m_standin.caPath()});
    const Result r = run(transport, get(m_standin.url("/__down?bytes=10")));
    QCOMPARE(proxy.log().size(), 1);
    QVERIFY2(!r.ok(), "answered");
    QVERIFY2(r.error().code == code, qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    QVERIFY2(r.error().message.contains(QLatin1String("proxy")), qPrintable(r.error().message));
}

void TestTransport::headLineOverTheLibrarysLimitIsRefused()
{
    // One head line that never ends, past what libcurl holds for a line: a malformed answer, not
    // a shortage of memory.
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nX-Pad: ", false, 0, -1, 0, QByteArray(1000, 'p')}});
    NetworkTransport transport;
    const Result r = run(transport, get(server.url(), 10s));
    QVERIFY(!r.ok());
    QVERIFY2(r.error().code == UrlError::CannotParseResponse,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
}

void TestTransport::cancellingAfterTheTransportIsGoneStillEndsTheTransfer()
{
    // A transport deleted while its request runs: cancelling the request still ends it at once, and
    // nothing of the answer is handed on after the cancel.
    RawServer server;
    const QByteArray body(400, 'x');
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + body, true, 0, 40, 20}});
    auto *transport = new NetworkTransport;
    CancellationSource source;
    Request request = get(server.url());
    bool cancelled = false;
    int afterCancel = 0;
    request.bodySink = [&](QByteArrayView) { afterCancel += cancelled ? 1 : 0; };
    std::optional<Result> result;
    auto waiter = [&]() -> QCoro::Task<> { result = co_await transport->send(request, source.token()); };
    auto task = waiter();
    QTRY_VERIFY(server.requests() == 1);
    delete transport;
    QTest::qWait(100);
    cancelled = true;
    source.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
    QVERIFY(!result->ok());
    QCOMPARE(result->error().code, UrlError::Cancelled);
    QCOMPARE(afterCancel, 0);
}

void TestTransport::systemLookupFallsBackOnTheHttpProxyVariables_data()
{
    // libcurl reads neither variable for https, but with the system's proxy lookup on (as the
    // application has it) the desktop's lookup falls back on both when https_proxy and all_proxy
    // name none (docs/development.md says so).
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("http_proxy") << QByteArray("http_proxy");
    QTest::newRow("HTTP_PROXY") << QByteArray("HTTP_PROXY");
}

void TestTransport::systemLookupFallsBackOnTheHttpProxyVariables()
{
    QFETCH(QByteArray, variable);
    ConnectProxy proxy;
    proxy.route(QStringLiteral("service-standin.test"), QStringLiteral("127.0.0.1"));
    struct Restore {
        QByteArray name;
        ~Restore()
        {
            qunsetenv(name.constData());
            QNetworkProxyFactory::setUseSystemConfiguration(false);
        }
    } restore{variable};
    qputenv(variable.constData(), proxy.url().toLatin1());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    NetworkTransport transport({m_standin.caPath()});
    const Result r =
        run(transport, get(QStringLiteral("https://service-standin.test:%1/__down?bytes=10").arg(m_standin.port())));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(proxy.log(), QStringList{QStringLiteral("service-standin.test:%1").arg(m_standin.port())});
}

void TestTransport::keptConnectionsCloseWhenIdleAndAreCapped()
{
    // A burst of 40 requests at once to a server that keeps its connections (under eight names,
    // five each: fewer than one host's share of connections at once): no more than 16 stay open
    // afterwards, and once the client has been idle a while none does (30 s; 3 s here).
    CurlLoop::instance()->setIdleLimit(3s);
    struct Restore {
        ~Restore() { CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit); }
    } restore;
    RawServer server;
    // Each answer comes a while after its request, so that every request of the burst finds the
    // connections before it busy.
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 300}});
    NetworkTransport transport;
    constexpr int kBurst = 40;
    int done = 0;
    std::vector<QCoro::Task<>> tasks;
    // (What the coroutines use comes as arguments: a closure's captures would go with it.)
    for (int i = 0; i < kBurst; ++i) {
        Request request = get(QStringLiteral("http://h%1.test:%2/x").arg(i % 8).arg(server.port()));
        request.dialAddress = QStringLiteral("127.0.0.1");
        tasks.push_back([](Transport &transport, Request request, int &done) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request));
            done += r.ok() ? 1 : 0;
        }(transport, request, done));
    }
    QTRY_COMPARE_WITH_TIMEOUT(done, kBurst, 20000);
    QVERIFY2(server.connections() > 16, qPrintable(QString::number(server.connections())));
    QTRY_VERIFY2(server.open() <= 16, qPrintable(QString::number(server.open())));
    QVERIFY(server.open() > 0);
    QTRY_COMPARE(server.open(), 0);
    // The next request opens a new connection and is answered.
    QVERIFY(run(transport, get(server.url())).ok());
}

void TestTransport::connectionIdleTooLongIsNotTakenAgain()
{
    // A kept connection idle past the limit (30 s; 1 s here) is not taken again, though the loop
    // is busy meanwhile (a slow request keeps it from closing every kept connection).
    CurlLoop::instance()->setIdleLimit(1s);
    struct Restore {
        ~Restore() { CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit); }
    } restore;
    RawServer slow; // never answers
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    NetworkTransport transport;
    CancellationSource source;
    bool slowDone = false;
    auto busy = [](Transport &transport, Request request, CancellationToken token, bool &done) -> QCoro::Task<> {
        co_await transport.send(std::move(request), token);
        done = true;
    }(transport, get(slow.url(), 60s), source.token(), slowDone);
    QVERIFY(run(transport, get(server.url())).ok());
    QVERIFY(run(transport, get(server.url())).ok());
    QCOMPARE(server.connections(), 1); // kept
    QTest::qWait(2200);
    QVERIFY(!slowDone);
    QVERIFY(run(transport, get(server.url())).ok());
    QCOMPARE(server.connections(), 2);
    source.cancel();
    QTRY_VERIFY(slowDone);
}

void TestTransport::streamedAnswerIsHeldToTheSizeLimit()
{
    // A download that never ends, streamed to a sink: it ends at the limit, not at the disk's end.
    m_standin.command({{"cmd", "script"},
                       {"path", "/endless"},
                       {"body", "{"},
                       {"pad_to", double(qint64(1) << 40)},
                       {"no_length", true}});
    NetworkTransport transport({m_standin.caPath()});
    Request request = get(m_standin.url("/endless"));
    request.maxBodyBytes = 256 * 1024;
    request.totalTimeout = 20s; // a transfer let run would end here, with another error
    qint64 sunk = 0;
    request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk.size(); };
    const Result r = run(transport, request);
    m_standin.clear();
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, UrlError::DataLengthExceedsMaximum);
    QVERIFY2(sunk <= request.maxBodyBytes, qPrintable(QString::number(sunk)));
}

void TestTransport::headAnswerDeclaresALengthItDoesNotCarry()
{
    // The length a HEAD answer declares is the length a GET would bring, not a body to refuse.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", false);
    NetworkTransport transport;
    Request request = get(server.url());
    request.method = "HEAD";
    request.maxBodyBytes = 1024 * 1024;
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().status, 200);
    QCOMPARE(r.response().header("content-length"), QByteArray("100000000"));
}

void TestTransport::answerWithoutBodyOnAKeptSecureConnection_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\nX-Test: 1\r\n\r\n");
    QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified\r\nX-Test: 1\r\n\r\n");
}

void TestTransport::answerWithoutBodyOnAKeptSecureConnection()
{
    // A 204 or 304 has no body, length or not: its end is its head, not the connection's closing
    // alert (which never comes on a kept connection).
    QFETCH(QByteArray, answer);
    m_standin.clear();
    m_standin.command({{"cmd", "script"},
                       {"path", "/empty"},
                       {"raw_base64", QString::fromLatin1(answer.toBase64())},
                       {"raw_keep_open", true},
                       {"times", 2}});
    NetworkTransport transport({m_standin.caPath()});
    for (int i = 0; i < 2; ++i) {
        const Result r = run(transport, get(m_standin.url("/empty"), 5s));
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(r.response().header("x-test"), QByteArray("1"));
    }
    m_standin.clear();
}

void TestTransport::unknownHostCannotBeFound()
{
    // The user is told the server was not found (and the support message tries again).
    NetworkTransport transport;
    const Result r = run(transport, get(QStringLiteral("https://no-such-host.invalid/")));
    QVERIFY(!r.ok());
    QVERIFY2(r.error().code == UrlError::CannotFindHost,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
}

void TestTransport::desktopSocksProxyIsGivenNames()
{
    // Behind a desktop SOCKS proxy the proxy resolves the names: the client may have no resolver
    // of its own that knows them. Here only the proxy knows the name.
    SocksProxy proxy;
    proxy.route(QStringLiteral("service-standin.test"), QStringLiteral("127.0.0.1"));
    QNetworkProxyFactory::setApplicationProxyFactory(new DesktopProxy(proxy.port(), QNetworkProxy::Socks5Proxy));
    struct Restore {
        ~Restore() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    } restore;
    NetworkTransport transport({m_standin.caPath()});
    const Result r =
        run(transport, get(QStringLiteral("https://service-standin.test:%1/__down?bytes=10").arg(m_standin.port())));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(proxy.log(), QStringList{QStringLiteral("service-standin.test:%1").arg(m_standin.port())});
}

void TestTransport::ipv6DialAddress()
{
    // A probe dials an IPv6 address with the URL's name kept for the request.
    RawServer server{QHostAddress(QHostAddress::LocalHostIPv6)};
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport transport;
    Request request = get(QStringLiteral("http://probe.test:%1/x").arg(server.port()));
    request.dialAddress = QStringLiteral("::1");
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, QByteArray("ok"));
    QVERIFY(server.received().value(0).contains("Host: probe.test:"));
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"

void TestTransport::http2AnswerIsWholeOnlyWhenItsStreamEnds_data()
{
    // Over HTTP/2 an answer ends with its stream; a reset ends it early, even one without an
    // error, unless the answer was already whole.
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("length");
    QTest::addColumn<bool>("taken");
    using End = H2Server::End;
    QTest::newRow("whole") << int(End::Whole) << true << true;
    QTest::newRow("whole, no length") << int(End::Whole) << false << true;
    QTest::newRow("reset after the whole answer") << int(End::ResetAfterWhole) << false << true;
    QTest::newRow("reset before the end, no length") << int(End::ResetEarly) << false << false;
    QTest::newRow("reset with an error") << int(End::ResetWithError) << false << false;
}

void TestTransport::http2AnswerIsWholeOnlyWhenItsStreamEnds()
{
    QFETCH(int, end);
    QFETCH(bool, length);
    QFETCH(bool, taken);
    H2Server server;
    server.answer({H2Server::End(end), "part of it", length});
    NetworkTransport transport({server.caPath()});
    for (const bool streamed : {false, true}) {
        Request request = get(server.url());
        QByteArray sunk;
        if (streamed) request.bodySink = [&sunk](QByteArrayView chunk) { sunk += chunk; };
        const Result r = run(transport, request);
        QCOMPARE(server.notH2(), 0);
        if (taken) {
            QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
            QCOMPARE(streamed ? sunk : r.response().body, QByteArray("part of it"));
        } else {
            // libcurl 7.88 ends a stream reset without an error as if it had ended, and tells no one.
            QEXPECT_FAIL("reset before the end, no length", "the library takes it as the stream's end", Continue);
            QVERIFY2(!r.ok(),
                     qPrintable(QStringLiteral("taken with %1 bytes").arg(r.ok() ? r.response().body.size() : 0)));
            if (r.ok()) continue;
            QVERIFY2(r.error().code == UrlError::NetworkConnectionLost,
                     qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
        }
    }
}

void TestTransport::http2RequestNotActedOnGoesAgain_data()
{
    // A server going away names the last request it took: one after it was not acted on and goes
    // again on a new connection, whatever its method, as often as it is not acted on. One it took
    // and never answered is lost: the caller's own rule decides whether it goes again.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("refusals"); // 0: taken, never answered
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<bool>("answered");
    QTest::newRow("GET, refused") << QByteArray("GET") << 1 << 2 << true;
    QTest::newRow("POST, refused") << QByteArray("POST") << 1 << 2 << true;
    QTest::newRow("POST, refused twice") << QByteArray("POST") << 2 << 3 << true;
    QTest::newRow("GET, taken") << QByteArray("GET") << 0 << 1 << false;
    QTest::newRow("POST, taken") << QByteArray("POST") << 0 << 1 << false;
}

void TestTransport::http2RequestNotActedOnGoesAgain()
{
    QFETCH(QByteArray, method);
    QFETCH(int, refusals);
    QFETCH(int, arrivals);
    QFETCH(bool, answered);
    H2Server server;
    NetworkTransport transport({server.caPath()});
    // A first exchange leaves a kept connection, as the client has after its first call.
    server.answer({});
    QVERIFY(run(transport, get(server.url())).ok());
    QList<H2Server::Answer> answers(std::max(refusals, 1), {H2Server::End::RefusedByGoaway});
    if (refusals == 0) answers = {{H2Server::End::LostAfterGoaway}};
    server.answers(answers + QList<H2Server::Answer>{{}});
    Request request = get(server.url());
    request.method = method;
    if (method == "POST") request.body = "{\"message\":\"hi\"}";
    const Result r = run(transport, request);
    QCOMPARE(server.requests() - 1, arrivals);
    QCOMPARE(server.connections(), arrivals); // first on the kept connection, then on a new one
    QVERIFY2(r.ok() == answered, qPrintable(r.ok() ? QStringLiteral("answered") : r.error().message));
    if (!answered) QCOMPARE(r.error().code, UrlError::NetworkConnectionLost);
}

void TestTransport::http2RequestsStartedTogetherShareAConnection()
{
    // Four requests at once to a new HTTP/2 server: all answered, on four connections at most
    // (one that has had no answer carries its first request alone). Then two on a kept one at
    // once, and the server goes away having taken only the first: the second goes again on
    // another connection (a POST too), and both are answered.
    H2Server server;
    server.answer({H2Server::End::Whole, "ok", true, 100});
    NetworkTransport transport({server.caPath()});
    // (A coroutine's arguments live in its frame; a lambda's captures would not outlive the lambda.)
    auto one = [](Transport &transport, Request request, int &answered) -> QCoro::Task<> {
        const Result r = co_await transport.send(std::move(request));
        answered += r.ok() ? 1 : 0;
        if (!r.ok()) qWarning() << request.method << r.error().code << r.error().message;
    };
    auto together = [&](const QList<QByteArray> &methods) {
        int answered = 0;
        std::vector<QCoro::Task<>> tasks;
        for (const QByteArray &method : methods) {
            Request request = get(server.url());
            request.method = method;
            if (method == "POST") request.body = "{}";
            tasks.push_back(one(transport, std::move(request), answered));
        }
        return QTest::qWaitFor([&] { return answered == int(methods.size()); }, 10000);
    };
    QVERIFY(together({"GET", "GET", "GET", "GET"}));
    QVERIFY2(server.connections() <= 4, qPrintable(QString::number(server.connections())));
    QCOMPARE(server.requests(), 4);
    const int connections = server.connections();
    // libcurl tells of the server going away to whichever transfer reads the connection at the
    // time, which is either: a few rounds see both.
    constexpr int kRounds = 8;
    for (int round = 1; round <= kRounds; ++round) {
        server.answers({{H2Server::End::Whole, "ok", true, 100}, {H2Server::End::RefusedByGoaway}, {}});
        QVERIFY2(together({"GET", "POST"}), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(server.requests(), 4 + 3 * round);
        QVERIFY(server.connections() <= connections + round);
    }
}

void TestTransport::http2StreamsToOneOriginGoAtOnce()
{
    // 30 requests at once to an HTTP/2 origin that answers each after 1 s: a host's bound counts
    // connections, and its connections carry them all at once (six at a time would take 5 s).
    constexpr int kRequests = 30;
    H2Server server;
    server.answer({H2Server::End::Whole, "ok", true, 1000});
    NetworkTransport transport({server.caPath()});
    int answered = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kRequests; ++i) {
        Request request = get(server.url());
        request.totalTimeout = 3s;
        tasks.push_back([](Transport &transport, Request request, int &answered) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request));
            answered += r.ok() ? 1 : 0;
            if (!r.ok()) qWarning() << r.error().code << r.error().message;
        }(transport, request, answered));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), kRequests, 10'000);
    QTRY_COMPARE_WITH_TIMEOUT(answered, kRequests, 10'000);
    QVERIFY2(server.connections() <= 6, qPrintable(QString::number(server.connections())));
}

void TestTransport::aDownloadsNextHopWaitsItsTurn()
{
    // A redirect's next hop waits its turn too: six requests under way to a host that answers each
    // after 1.5 s, then a download (a slow-progress rule of its own) with an idle limit of 1 s to
    // another host that sends it there. Its wait in that host's queue (the redirect's bytes long
    // past) is no wait for bytes: it is answered.
    RawServer busy;
    QList<RawServer::Answer> answers(6, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 1500});
    answers.append({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere"});
    busy.answers(answers);
    RawServer sending;
    sending.answer("HTTP/1.1 302 Found\r\nLocation: " + busy.url("/here").toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
    NetworkTransport plain;
    int busyAnswered = 0;
    std::vector<QCoro::Task<>> busyTasks;
    for (int i = 0; i < 6; ++i)
        busyTasks.push_back([](Transport &transport, QString url, int &answered) -> QCoro::Task<> {
            Request sent = get(url);
            const Result r = co_await transport.send(std::move(sent));
            answered += r.ok() ? 1 : 0;
        }(plain, busy.url(), busyAnswered));
    QTRY_COMPARE(busy.requests(), 6);
    Request download = get(sending.url(), 1s);
    download.minProgressBytes = 1;
    const Result redirected = run(plain, download);
    QVERIFY2(redirected.ok(), qPrintable(redirected.ok() ? QString() : redirected.error().message));
    QCOMPARE(redirected.response().body, QByteArray("here"));
    QTRY_COMPARE(busyAnswered, 6);
}

void TestTransport::theSlowProgressRuleWaitsWhileARequestWaitsItsTurn()
{
    // Seven downloads at once to a plain host that answers each after a while (a request a
    // connection: six go, the seventh waits its turn). The seventh alone has a slow-progress rule;
    // its limits run on a manual clock moved on by two windows while it waits: a request that has
    // not gone moves no bytes, and the rule judges none of that wait. Once its turn comes it is
    // answered.
    RawServer server;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    QList<RawServer::Answer> answers(6, {ok, true, 1000});
    answers.append({ok});
    server.answers(answers);
    ManualClock limits;
    NetworkTransport transport({{}, &limits});
    std::vector<std::optional<Result>> results(7);
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 7; ++i) {
        Request request = get(server.url(), 1h);
        request.totalTimeout = 2h;
        if (i == 6) request.minProgressBytes = 16 * 1024;
        tasks.push_back([](Transport &transport, Request request, std::optional<Result> &result) -> QCoro::Task<> {
            result = co_await transport.send(std::move(request));
        }(transport, request, results[size_t(i)]));
    }
    QTRY_COMPARE(server.requests(), 6);
    QTest::qWait(50); // (what the network thread told of the seventh's wait reaches this thread)
    limits.advance(2 * Request::kSlowProgressWindow + 1s);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(results.begin(), results.end(), [](const auto &r) { return r.has_value(); }),
                             20'000);
    for (const auto &r : results)
        QVERIFY2(r->ok(), qPrintable(r->ok() ? QString() : r->error().message));
    QCOMPARE(server.requests(), 7);
}

void TestTransport::aRequestQueuedBehindAFirstAttemptGetsItsOwnTry_data()
{
    // Requests at once to a host none of whose connections is ready yet (its TLS begins a while
    // after each accept), each with its idle limit (ms): the first attempts end without reaching
    // the host (cancelled, their connection lost, or slower than their limit), and those queued
    // behind them get a try of their own and are answered. What each ends with: 200, a code, or 0
    // for any failure. The API calls' row is three of the client's (getkey, check_app_version,
    // add_push) with their own limits.
    QTest::addColumn<QList<int>>("handshakes"); // see H2Server::handshakeDelays
    QTest::addColumn<QList<int>>("idleMs");
    QTest::addColumn<int>("cancelled"); // the first this many are cancelled
    QTest::addColumn<int>("cancelAtMs");
    QTest::addColumn<QList<int>>("ends");
    const QList<int> ten(10, 3000);
    const auto endingWith = [](QList<int> first) {
        while (first.size() < 10)
            first.append(200);
        return first;
    };
    QTest::newRow("ready 2 s after accept, first cancelled at 1.5 s")
        << QList<int>{2000} << ten << 1 << 1500 << endingWith({UrlError::Cancelled});
    QTest::newRow("ready 2.5 s after accept, first two cancelled at 1 s")
        << QList<int>{2500} << ten << 2 << 1000 << endingWith({UrlError::Cancelled, UrlError::Cancelled});
    QTest::newRow("first lost 1.5 s after accept, later ones ready 2 s after")
        << QList<int>{-1500, 2000} << ten << 0 << 0 << endingWith({0});
    QTest::newRow("API calls, ready 4 s after accept, getkey cancelled at 3 s")
        << QList<int>{4000} << QList<int>{15000, 6000, 10000} << 1 << 3000 << QList<int>{UrlError::Cancelled, 200, 200};
    QTest::newRow("first ready after 4 s, later ones at once")
        << QList<int>{4000, 0} << ten << 0 << 0 << endingWith({UrlError::TimedOut});
}

void TestTransport::aRequestQueuedBehindAFirstAttemptGetsItsOwnTry()
{
    QFETCH(QList<int>, handshakes);
    QFETCH(QList<int>, idleMs);
    QFETCH(int, cancelled);
    QFETCH(int, cancelAtMs);
    QFETCH(QList<int>, ends);
    H2Server server;
    server.speakHttp1();
    server.handshakeDelays(handshakes);
    server.answer({H2Server::End::Whole, "ok"});
    NetworkTransport transport({server.caPath()});
    CancellationSource first;
    std::vector<std::optional<int>> codes(size_t(idleMs.size()));
    std::vector<QCoro::Task<>> tasks;
    for (qsizetype i = 0; i < idleMs.size(); ++i) {
        Request request = get(server.url(), std::chrono::milliseconds(idleMs[i]));
        request.totalTimeout = 60s;
        tasks.push_back([](Transport &transport, Request request, CancellationToken token,
                           std::optional<int> &code) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request), token);
            code = r.ok() ? r.response().status : r.error().code;
        }(transport, request, i < cancelled ? first.token() : CancellationToken{}, codes[size_t(i)]));
    }
    if (cancelled > 0) QTimer::singleShot(cancelAtMs, [&first] { first.cancel(); });
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(codes.begin(), codes.end(), [](const auto &c) { return c.has_value(); }),
                             30'000);
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const int code = *codes[size_t(i)];
        const bool expected = ends[i] == 0 ? code != 200 : code == ends[i];
        QVERIFY2(expected,
                 qPrintable(QStringLiteral("request %1 ended with %2, not %3").arg(i).arg(code).arg(ends[i])));
    }
}

void TestTransport::aRequestBehindADownHostsAttemptsWaitsForTheNetwork_data()
{
    // Seven calls at once to a host that is down (its TLS never answers): once the first has had
    // no connection for a while the next five go on connections of their own, and the seventh
    // waits behind them. Their limits run on a manual clock: an idle limit of 10 s each, 4 s for
    // the first, or the first cancelled at 5 s. Ended by its limit, the first makes room for the
    // seventh, which still ends with the others at 10 s from its send: its wait behind the host's
    // first attempts was a wait for the network, and a host that is down fails its requests
    // together, none past its own limit. Cancelled, the first tells nothing of the host: the
    // seventh's wait starts over as it goes in its place, and it ends 10 s after that, at 15 s.
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("seventhEndsAt"); // s
    QTest::newRow("the first ends at its limit") << false << 10;
    QTest::newRow("the first cancelled") << true << 15;
}

void TestTransport::aRequestBehindADownHostsAttemptsWaitsForTheNetwork()
{
    QFETCH(bool, cancelled);
    QFETCH(int, seventhEndsAt);
    constexpr int kRequests = 7;
    MutePort down;
    ManualClock limits;
    NetworkTransport transport({{}, &limits, &limits});
    // A request to another server, answered: what the network thread told before it has been
    // taken on this thread (its news comes after, in order).
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport plain;
    const auto toldBefore = [&] { return run(plain, get(other.url())).ok(); };
    CancellationSource first;
    std::vector<std::optional<int>> codes(kRequests);
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kRequests; ++i) {
        Request request = get(down.url(), i == 0 && !cancelled ? 4s : 10s);
        request.totalTimeout = 1h;
        tasks.push_back([](Transport &transport, Request request, CancellationToken token,
                           std::optional<int> &code) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request), token);
            code = r.ok() ? r.response().status : r.error().code;
        }(transport, request, i == 0 ? first.token() : CancellationToken{}, codes[size_t(i)]));
    }
    const auto ended = [&](int from, int to) {
        return std::all_of(codes.begin() + from, codes.begin() + to, [](const auto &c) { return c.has_value(); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(down.connections(), kRequests - 1, 10'000);
    QVERIFY(toldBefore());
    QVERIFY(!ended(0, kRequests));
    limits.advance(5s);
    if (cancelled) first.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(ended(0, 1), 10'000);
    QCOMPARE(*codes[0], cancelled ? int(UrlError::Cancelled) : int(UrlError::TimedOut));
    // The seventh goes in the first's place.
    QTRY_COMPARE_WITH_TIMEOUT(down.connections(), kRequests, 10'000);
    QVERIFY(toldBefore());
    limits.advance(5s);
    QTRY_VERIFY_WITH_TIMEOUT(ended(1, kRequests - 1), 10'000);
    QVERIFY(toldBefore());
    QCOMPARE(ended(kRequests - 1, kRequests), seventhEndsAt == 10);
    if (seventhEndsAt > 10) {
        limits.advance(std::chrono::seconds(seventhEndsAt - 10));
        QTRY_VERIFY_WITH_TIMEOUT(ended(kRequests - 1, kRequests), 10'000);
    }
    for (int i = 1; i < kRequests; ++i)
        QCOMPARE(*codes[size_t(i)], int(UrlError::TimedOut));
}

void TestTransport::aHostKeepsSixConnectionsWhateverItSpeaks_data()
{
    // An HTTP/2 origin whose connections carry one stream each, and one that goes away at its
    // first request and speaks HTTP/1.1 alone from then on (a request a connection).
    QTest::addColumn<bool>("goesToHttp1");
    QTest::newRow("one stream a connection") << false;
    QTest::newRow("HTTP/1.1 after a GOAWAY") << true;
}

void TestTransport::aHostKeepsSixConnectionsWhateverItSpeaks()
{
    // 30 requests at once to such a host, which answers each after 1 s: it never has more than six
    // connections open at once, and with an idle limit of 10 s (the wait for a stream or a
    // connection there counts) all 30 are answered (in five rounds of six).
    QFETCH(bool, goesToHttp1);
    constexpr int kRequests = 30;
    H2Server server;
    const H2Server::Answer later{H2Server::End::Whole, "ok", true, 1000};
    if (goesToHttp1) {
        server.answers({{H2Server::End::GoneToHttp1, "ok", true, 1000}, later});
    } else {
        server.allowStreams(1);
        server.answer(later);
    }
    NetworkTransport transport({server.caPath()});
    std::vector<Request> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(get(server.url(), 10s));
        requests.back().totalTimeout = 30s;
    }
    const int answered = answeredAtOnce(transport, requests, 40'000);
    QVERIFY2(server.mostConnectionsAtOnce() <= 6,
             qPrintable(QStringLiteral("%1 connections at once").arg(server.mostConnectionsAtOnce())));
    QCOMPARE(answered, kRequests);
    if (goesToHttp1) QVERIFY(server.connections() > 1);
}

void TestTransport::eachRequestIsSentOnceToAHostWithFewStreams_data()
{
    // An HTTP/2 origin allowing one stream a connection (it refuses any beyond it), reached cold
    // or over a connection kept from a request before; and a host whose connections alternate
    // between such an HTTP/2 server and an HTTP/1.1 one that closes each connection after its
    // answer. Half the requests are POSTs, as the API's signed calls are.
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("alternating");
    QTest::newRow("one stream, cold") << false << false;
    QTest::newRow("one stream, over a kept connection") << true << false;
    QTest::newRow("HTTP/2 and HTTP/1.1 in turn") << false << true;
}

void TestTransport::eachRequestIsSentOnceToAHostWithFewStreams()
{
    // 30 requests at once, each answered 200 ms after it arrives: all 30 are answered, the server
    // acts on each once (a stream it refused is sent again, as it never acted on it), and the host
    // never has more than six connections open at once. A request refused a connection by the
    // host's bound is not handed to libcurl again and again while none is free: each goes again
    // only at an event of its host's connections. Each is handed over once, and again once for each
    // of the few events that send the whole burst back (its host's six refusing the rest as it goes
    // at once, the first connection's bytes not yet read, the race's attempts giving way or going
    // back before an earlier one), and one more goes as each connection is ready (where none is
    // free, it is refused again). How often each event comes depends on the machine's speed; what
    // each may cost does not. (Handed over again at once, they went some 20,000 times.)
    QFETCH(bool, kept);
    QFETCH(bool, alternating);
    constexpr int kRequests = 30;
    H2Server server;
    server.allowStreams(1);
    if (alternating) server.alternateWithHttp1ThatCloses();
    server.answer({H2Server::End::Whole, "ok", true, 200});
    NetworkTransport transport({server.caPath()});
    if (kept) QVERIFY(run(transport, get(server.url())).ok());
    const int before = server.requests();
    const int addedBefore = curlcalls::handlesAdded();
    const int connectionsBefore = server.connections();
    std::vector<Request> requests;
    for (int i = 0; i < kRequests; ++i) {
        Request request = get(server.url(QStringLiteral("/x%1").arg(i)), 10s);
        request.totalTimeout = 30s;
        if (i % 2 == 1) {
            request.method = "POST";
            request.body = "{}";
        }
        requests.push_back(request);
    }
    QCOMPARE(answeredAtOnce(transport, requests, 40'000), kRequests);
    const int added = curlcalls::handlesAdded() - addedBefore;
    const int connections = server.connections() - connectionsBefore;
    QVERIFY2(added <= 4 * kRequests + connections,
             qPrintable(QStringLiteral("handed to libcurl %1 times, %2 connections").arg(added).arg(connections)));
    QCOMPARE(server.requests() - before, kRequests);
    QVERIFY2(server.mostConnectionsAtOnce() <= 6,
             qPrintable(QStringLiteral("%1 connections at once").arg(server.mostConnectionsAtOnce())));
}

void TestTransport::aBusyHttp2HostHoldsUpNoOtherHost()
{
    // 600 requests at once to one HTTP/2 host that answers each after 5 s, and 300 ms later one to
    // another host: that one goes at once and is answered before any of the busy host's, not after
    // the first of them (which a busy host holding every place under way would make it wait for).
    // How long it takes beside them is bench_transport's figure: here only the order is judged,
    // which a loaded machine does not change. All 600 are answered too, within five of their
    // answers' time: the busy host's connections take more of its requests as each comes ready, not
    // one more each time one of its requests ends (which takes seven).
    constexpr int kRequests = 600;
    H2Server busy;
    busy.answer({H2Server::End::Whole, "ok", true, 5000});
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport transport({busy.caPath()});
    QVERIFY(run(transport, get(other.url())).ok());
    int answered = 0;
    int ended = 0;
    QElapsedTimer allOf;
    allOf.start();
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kRequests; ++i)
        tasks.push_back([](Transport &transport, QString url, int &answered, int &ended) -> QCoro::Task<> {
            Request sent = get(url, 20s);
            const Result r = co_await transport.send(std::move(sent));
            answered += r.ok() ? 1 : 0;
            ++ended;
        }(transport, busy.url(), answered, ended));
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    const Result beside = run(transport, get(other.url()));
    const qint64 took = clock.elapsed();
    const int endedBefore = ended;
    QVERIFY(beside.ok());
    QVERIFY2(endedBefore == 0,
             qPrintable(QStringLiteral("answered after %1 of the busy host's requests had ended (%2 ms)")
                            .arg(endedBefore)
                            .arg(took)));
    QTRY_COMPARE_WITH_TIMEOUT(ended, kRequests, 60'000);
    QVERIFY2(allOf.elapsed() < 5 * 5000, qPrintable(QStringLiteral("the last ended after %1 ms").arg(allOf.elapsed())));
    QCOMPARE(answered, kRequests);
}

void TestTransport::manyRequestsAtOnceWithTheDefaultLimits()
{
    // 200 requests at once with the default limits to one HTTP/2 host that answers 256 KB after
    // 2 s each: every one is answered whole.
    constexpr int kRequests = 200;
    const QByteArray body(256 * 1024, 'b');
    H2Server server;
    server.answer({H2Server::End::Whole, body, true, 2000});
    NetworkTransport transport({server.caPath()});
    int whole = 0;
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kRequests; ++i) {
        Request request;
        request.url = QUrl(server.url());
        tasks.push_back(
            [](Transport &transport, Request request, qsizetype size, int &whole, int &ended) -> QCoro::Task<> {
                const Result r = co_await transport.send(std::move(request));
                whole += r.ok() && r.response().body.size() == size ? 1 : 0;
                if (!r.ok() && ended == 0) qWarning() << r.error().code << r.error().message;
                ++ended;
            }(transport, request, body.size(), whole, ended));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended, kRequests, 180'000);
    QCOMPARE(whole, kRequests);
}

void TestTransport::http2StreamRefusedGoesAgain()
{
    // A server may refuse a stream before acting on it (REFUSED_STREAM): a POST goes again. (On a
    // kept connection libcurl tells no one why it sends the request again, and a POST is left to
    // its caller's rule, as after any connection that ended without an answer.)
    H2Server server;
    server.answers({{H2Server::End::Refused}, {}});
    NetworkTransport transport({server.caPath()});
    Request request = get(server.url());
    request.method = "POST";
    request.body = "{}";
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(server.requests(), 2);
}

void TestTransport::aRequestSentAgainLeavesItsFirstConnectionCounted()
{
    // Two requests on one kept HTTP/2 connection, the first's answer held; the server goes away
    // naming the first the last it takes, and the second goes again, on a new connection, where
    // its answer is held too. The first connection carries its request still: five requests of a
    // transport that keeps no connection (each opens one of its own) find room for four, and the
    // host never has more than six connections open at once. Every request is answered, each
    // acted on once.
    H2Server server;
    H2Server::Answer held;
    held.held = true;
    server.answers({{}, held, {H2Server::End::RefusedByGoaway}, held});
    NetworkTransport transport({server.caPath()});
    QVERIFY(run(transport, get(server.url())).ok());
    std::vector<std::optional<Result>> results(2 + 5);
    std::vector<QCoro::Task<>> tasks;
    auto send = [&](Transport &through, size_t i) {
        Request request = get(server.url(QStringLiteral("/r%1").arg(i)));
        tasks.push_back([](Transport &through, Request request, std::optional<Result> &result) -> QCoro::Task<> {
            result = co_await through.send(std::move(request));
        }(through, std::move(request), results[i]));
    };
    send(transport, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 2, 10'000);
    send(transport, 1);
    // Not acted on, then sent again.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 4, 10'000);
    NetworkTransport::Options fresh;
    fresh.extraCaFile = server.caPath();
    fresh.reuseConnections = false;
    NetworkTransport own(fresh);
    for (size_t i = 2; i < results.size(); ++i)
        send(own, i);
    QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= 4 + 4, 10'000);
    // Nothing has ended yet: every connection the server took is open.
    QVERIFY2(server.connections() <= 6, qPrintable(QStringLiteral("%1 connections").arg(server.connections())));
    server.answer({});
    server.releaseAnswers();
    QVERIFY(QTest::qWaitFor(
        [&] { return std::all_of(results.begin(), results.end(), [](const auto &r) { return r.has_value(); }); },
        20'000));
    for (size_t i = 0; i < results.size(); ++i)
        QVERIFY2(
            results[i]->ok(),
            qPrintable(
                QStringLiteral("/r%1: %2").arg(i).arg(results[i]->ok() ? QString() : results[i]->error().message)));
    QVERIFY2(server.mostConnectionsAtOnce() <= 6,
             qPrintable(QStringLiteral("%1 connections at once").arg(server.mostConnectionsAtOnce())));
    // Each acted on once (the second also refused once).
    QCOMPARE(server.answered(), 1 + int(results.size()));
    QCOMPARE(server.requests(), 1 + int(results.size()) + 1);
}

void TestTransport::bytesAfterABodilessAnswerEndItsConnection_data()
{
    // An answer that has no body, then bytes that belong to no answer: the connection is not
    // taken again (its next answer would start with them). Without them, it is.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("kept");
    const QByteArray extra(2048, 'z');
    QTest::newRow("204 and bytes") << QByteArray("GET") << "HTTP/1.1 204 No Content\r\n\r\n" + extra << false;
    QTest::newRow("304 and bytes") << QByteArray("GET") << "HTTP/1.1 304 Not Modified\r\n\r\n" + extra << false;
    QTest::newRow("HEAD and a body") << QByteArray("HEAD") << "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" + extra
                                     << false;
    QTest::newRow("204 alone") << QByteArray("GET") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << true;
    QTest::newRow("HEAD alone") << QByteArray("HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n")
                                << true;
}

void TestTransport::bytesAfterABodilessAnswerEndItsConnection()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, answer);
    QFETCH(bool, kept);
    RawServer server;
    server.answers({{answer, false}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}});
    NetworkTransport transport;
    Request first = get(server.url());
    first.method = method;
    const Result bodiless = run(transport, first);
    QVERIFY2(bodiless.ok(), qPrintable(bodiless.ok() ? QString() : bodiless.error().message));
    const Result next = run(transport, get(server.url()));
    QVERIFY2(next.ok(), qPrintable(next.ok() ? QString() : next.error().message));
    QCOMPARE(next.response().body, QByteArray("ok"));
    QCOMPARE(server.connectionOfEach(), kept ? QList<int>({0, 0}) : QList<int>({0, 1}));
    // The connection was set aside without a call into libcurl from its own callbacks.
    QCOMPARE(curlcalls::changesFromCallbacks(), 0);
}

void TestTransport::largeBodyGoesWithoutWaitingForConsent()
{
    // libcurl would ask a body over 1 MiB to wait for "100 Continue" (and wait a second for it).
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport transport;
    Request request = get(server.url());
    request.method = "POST";
    request.body = QByteArray(2 * 1024 * 1024, 'b');
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    const QByteArray head = server.received().value(0).left(server.received().value(0).indexOf("\r\n\r\n"));
    QVERIFY2(!head.toLower().contains("expect:"), head.constData());
}

namespace {
// A server that takes a request's body slowly (a steady trickle, then the last `fastTail` bytes at
// once) and answers once it has all of it: an upload that moves, with no byte coming down.
class SlowReader : public QObject {
public:
    // Each tick that takes bytes moves `clock` on by the tick, the time those bytes took on the
    // wire; so the client's wait limits see the server's pace, not the machine's.
    SlowReader(qint64 bytesPerTick, qint64 fastTail, ManualClock &clock)
        : m_perTick(bytesPerTick), m_fastTail(fastTail), m_clock(clock)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            m_socket->setReadBufferSize(m_perTick);
        });
        connect(&m_timer, &QTimer::timeout, this, [this] { take(); });
        m_timer.start(kTick);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/up").arg(m_server.serverPort()); }
    qint64 received() const { return m_received; }

private:
    void take()
    {
        if (!m_socket || m_answered) return;
        if (m_length < 0) {
            m_head += m_socket->read(m_perTick);
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) return;
            m_length = 0;
            for (const QByteArray &line : m_head.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:")) m_length = line.mid(15).trimmed().toLongLong();
            m_received = m_head.size() - end - 4;
        } else if (m_length - m_received > m_fastTail) {
            const qint64 taken = m_socket->read(m_perTick).size();
            m_received += taken;
            if (taken > 0) m_clock.advance(kTick);
        } else {
            // The tail as fast as it comes.
            m_socket->setReadBufferSize(0);
            m_received += m_socket->readAll().size();
            if (m_received < m_length) {
                QTimer::singleShot(1, this, [this] { take(); });
                return;
            }
        }
        if (m_received < m_length) return;
        m_answered = true;
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }

    static constexpr std::chrono::milliseconds kTick{20};
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QTimer m_timer;
    QByteArray m_head;
    qint64 m_perTick;
    qint64 m_fastTail;
    ManualClock &m_clock;
    qint64 m_length = -1;
    qint64 m_received = 0;
    bool m_answered = false;
};
} // namespace

void TestTransport::bytesGoingUpAreProgress()
{
    // A body of 40 MB that the server takes at 256 KB each 20 ms: about two seconds of an upload
    // that moves, with nothing coming down, against a wait limit of half a second. The limit runs
    // on the server's pace (a loaded machine's pauses between its reads are no time on it).
    ManualClock clock;
    SlowReader server(256 * 1024, 16 * 1024 * 1024, clock);
    NetworkTransport transport({{}, &clock, &clock});
    Request request = get(server.url(), 500ms);
    request.method = "POST";
    request.body = QByteArray(40 * 1024 * 1024, 'u');
    const Result r = run(transport, request);
    QVERIFY2(
        r.ok(),
        qPrintable(
            QStringLiteral("%1 after %2 bytes").arg(r.ok() ? QString() : r.error().message).arg(server.received())));
    QCOMPARE(r.response().body, QByteArray("ok"));
}

void TestTransport::failedHandshakeIsASecureConnectionFailure()
{
    // A server that answers the TLS greeting with plain HTTP: the secure connection failed (the
    // user reads that, not an unknown network error).
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            s->setParent(&server);
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });
    NetworkTransport transport;
    const Result r = run(transport, get(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort())));
    QVERIFY(!r.ok());
    QVERIFY2(r.error().code == UrlError::SecureConnectionFailed,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
}

void TestTransport::desktopProxyCarriesItsUserAndPassword()
{
    // The desktop's proxy with a user and a password: libcurl is given both with the proxy.
    class WithUser final : public QNetworkProxyFactory {
    public:
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
        {
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128, QStringLiteral("me"),
                                  QStringLiteral("p@ss:w")),
                    QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.test"), 1080)};
        }
    };
    QNetworkProxyFactory::setApplicationProxyFactory(new WithUser);
    struct Restore {
        ~Restore() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    } restore;
    const QUrl proxy = QUrl::fromEncoded(desktopProxy(QUrl(QStringLiteral("https://example.test/"))));
    QCOMPARE(proxy.scheme(), QStringLiteral("http"));
    QCOMPARE(proxy.host(), QStringLiteral("proxy.test"));
    QCOMPARE(proxy.port(), 3128);
    QCOMPARE(proxy.userName(), QStringLiteral("me"));
    QCOMPARE(proxy.password(), QStringLiteral("p@ss:w"));
}

void TestTransport::plainHttpTakesLibcurlsOwnReceiveBuffer()
{
    // A larger buffer only serves HTTP/2's header blocks: a plain HTTP transfer, which never
    // speaks HTTP/2, does not hold one for every answer (200 large answers at once would hold
    // some 20 MB more).
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n" + QByteArray(262144, 'x'));
    NetworkTransport transport;
    curlcalls::forgetSettings();
    const Result r = run(transport, get(server.url()));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body.size(), 262144);
    QVERIFY2(curlcalls::largestSetting(CURLOPT_BUFFERSIZE) <= CURL_MAX_WRITE_SIZE,
             qPrintable(QString::number(curlcalls::largestSetting(CURLOPT_BUFFERSIZE))));
}

void TestTransport::http2HeadWithinTheLimitIsAnswered_data()
{
    // Heads past libcurl's receive buffer (16 KiB) and within the head's allowance, with a body and
    // without one (the head ends the stream).
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("body");
    // Another request's stream already open on the connection, its answer's body still to come.
    QTest::addColumn<bool>("beside");
    QTest::newRow("20 KB") << 20'000 << true << false;
    QTest::newRow("63 KB") << 63'000 << true << false;
    QTest::newRow("20 KB, no body") << 20'000 << false << false;
    QTest::newRow("63 KB, no body") << 63'000 << false << false;
    QTest::newRow("63 KB, beside another stream") << 63'000 << true << true;
    QTest::newRow("63 KB, no body, beside another stream") << 63'000 << false << true;
}

void TestTransport::http2HeadWithinTheLimitIsAnswered()
{
    QFETCH(int, padding);
    QFETCH(bool, body);
    QFETCH(bool, beside);
    H2Server server;
    H2Server::Answer answer;
    answer.headerPadding = padding;
    if (!body) {
        answer.end = H2Server::End::HeadAlone;
        answer.body = "";
    }
    const std::optional<Result> sent = sendOverHttp2(server, answer, beside);
    QVERIFY(sent);
    const Result &r = *sent;
    QCOMPARE(server.notH2(), 0);
    QCOMPARE(server.connections(), 1);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, answer.body);
    // The whole head, every field of it.
    qsizetype padded = 0;
    for (const auto &[name, value] : r.response().headers)
        if (name == "x-pad") padded += value.size();
    QCOMPARE(padded, qsizetype(padding));
}

void TestTransport::http2HeadOverTheLimitIsRefusedAsOverHttp1_data()
{
    // A header block past the head's allowance in fields of 8 KB: within libcurl's own buffer for
    // it and past that; with the body after it, and with nothing after it.
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("held");
    // Another request's stream already open on the connection, its answer's body still to come.
    QTest::addColumn<bool>("beside");
    QTest::newRow("100 KB") << 100'000 << 8'000 << false << false;
    QTest::newRow("100 KB, nothing after it") << 100'000 << 8'000 << true << false;
    QTest::newRow("100 KB, nothing after it, beside another stream") << 100'000 << 8'000 << true << true;
    QTest::newRow("1 MiB") << 1024 * 1024 << 8'000 << false << false;
}

void TestTransport::http2HeadOverTheLimitIsRefusedAsOverHttp1()
{
    QFETCH(int, padding);
    QFETCH(int, field);
    QFETCH(bool, held);
    QFETCH(bool, beside);
    H2Server server;
    H2Server::Answer answer;
    answer.headerPadding = padding;
    answer.headerField = field;
    if (held) answer.end = H2Server::End::HeadHeld;
    const std::optional<Result> sent = sendOverHttp2(server, answer, beside);
    QVERIFY(sent);
    const Result &r = *sent;
    QCOMPARE(server.notH2(), 0);
    QCOMPARE(server.connections(), 1);
    QVERIFY(!r.ok());
    QVERIFY2(r.error().code == UrlError::CannotParseResponse,
             qPrintable(QStringLiteral("%1: %2").arg(r.error().code).arg(r.error().message)));
    QVERIFY2(r.error().message.contains(QLatin1String("head")), qPrintable(r.error().message));

    // The same over HTTP/1.1.
    RawServer plain;
    QByteArray fields;
    for (int at = 0; at < padding; at += field)
        fields += "X-Pad: " + QByteArray(std::min(field, padding - at), 'p') + "\r\n";
    plain.answer("HTTP/1.1 200 OK\r\n" + fields + "Content-Length: 2\r\n\r\nok");
    NetworkTransport transport;
    const Result one = run(transport, get(plain.url()));
    QVERIFY(!one.ok());
    QCOMPARE(one.error().code, r.error().code);
}
