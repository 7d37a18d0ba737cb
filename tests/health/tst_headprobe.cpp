#include "health/headprobe.h"
#include "platform/http/networktransport.h"
#include "probetestsupport.h"
#include "testing/manualclock.h"

#include <QFileInfo>
#include <QNetworkInterface>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace health;
using platform::ManualClock;

namespace {

const platform::physpath::NetInterface kLoopback{QStringLiteral("lo"), 1,
                                                 platform::physpath::InterfaceType::WiredEthernet};

struct Observed {
    int calls = 0;
    std::optional<QString> date;
};

// Certificates for "probe.test" and their root written where the transport can trust it.
struct ProbeCertificates {
    explicit ProbeCertificates(ServerCertMode mode = ServerCertMode::Valid)
        : certs(makeTestCertificates(mode, {}, {"probe.test"}))
    {
        QFile file(caFile);
        if (file.open(QIODevice::WriteOnly)) file.write(certs.caPem);
    }
    TestCertificates certs;
    QTemporaryDir dir;
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
};

// A transport whose requests never answer: each ends only when its token is cancelled.
class SilentTransport final : public platform::http::Transport {
public:
    int sent = 0;
    int ended = 0;
    QCoro::Task<platform::http::Result> send(platform::http::Request request,
                                             platform::CancellationToken token) override
    {
        Q_UNUSED(request);
        ++sent;
        co_await platform::sleepFor(std::chrono::hours(1), token);
        ++ended;
        co_return platform::http::Error::url(platform::http::UrlError::Cancelled);
    }
};
} // namespace

class TestHeadProbe : public QObject {
    Q_OBJECT
private slots:
    void targets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("requestTarget");
        QTest::newRow("no path") << "https://Example.COM" << true << "example.com" << 443 << "/";
        QTest::newRow("empty path with query") << "https://h.example?a=1" << true << "h.example" << 443 << "/?a=1";
        QTest::newRow("path and query") << "https://h.example:8443/a?x=1#frag" << true << "h.example" << 8443
                                        << "/a?x=1";
        QTest::newRow("encoded path") << "https://h.example/a%20b" << true << "h.example" << 443 << "/a%20b";
        QTest::newRow("any scheme goes over TLS") << "http://h.example/" << true << "h.example" << 443 << "/";
        QTest::newRow("user info dropped") << "https://u:p@h.example/x" << true << "h.example" << 443 << "/x";
        QTest::newRow("port too large") << "https://h.example:70000/" << false << "" << 0 << "";
        QTest::newRow("no host") << "file:///etc/passwd" << false << "" << 0 << "";
    }
    void targets()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        const auto target = BypassTarget::fromUrl(QUrl(url));
        QCOMPARE(target.has_value(), valid);
        if (!valid) return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, requestTarget);
        QCOMPARE(target->host, host);
        QCOMPARE(int(target->port), port);
        QCOMPARE(target->requestTarget, requestTarget);
        // The URL the probe asks for names the same target.
        QCOMPARE(BypassTarget::fromUrl(target->url()), target);
        QCOMPARE(target->url().scheme(), QStringLiteral("https"));
    }

    // Cancelling the caller ends a probe that waits for its answer, as dead, at once; a caller
    // cancelled before the probe starts sends nothing.
    void cancellation()
    {
        const ProbeCertificates probeCerts;
        const TestCertificates &certs = probeCerts.certs;
        const QString &caFile = probeCerts.caFile;
        QVERIFY(QFileInfo(caFile).size() > 0);
        TlsResponder responder(certs, TlsResponder::Mode::stall);
        QVERIFY(responder.listen(QHostAddress::LocalHost, 0));
        platform::http::NetworkTransport transport({caFile});
        ManualClock clock;
        HeadProbe probe({&transport, &clock, &clock, [](auto, auto, auto) {}});
        const BypassTarget target{"probe.test", responder.serverPort(), "/"};
        platform::CancellationSource source;
        std::optional<BypassProbeResult> out;
        const QString address = QStringLiteral("127.0.0.1");
        auto running = [&]() -> QCoro::Task<> {
            out = co_await probe.run(address, target, kLoopback, 20'000, source.token());
        };
        running();
        QTRY_VERIFY_WITH_TIMEOUT(responder.requests() > 0, 30'000);
        QVERIFY(!out);
        source.cancel();
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);

        out.reset();
        const int requests = responder.requests();
        running();
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);
        QTest::qWait(300);
        QCOMPARE(responder.requests(), requests);
    }

    // A proxy named in the environment is not taken: the probe goes to its own address on its
    // interface (the proxy here refuses every connection).
    void noProxy()
    {
        const ProbeCertificates probeCerts;
        const TestCertificates &certs = probeCerts.certs;
        const QString &caFile = probeCerts.caFile;
        QVERIFY(QFileInfo(caFile).size() > 0);
        TlsResponder responder(certs, TlsResponder::Mode::answer, "HTTP/1.1 204 No Content\r\n\r\n");
        QVERIFY(responder.listen(QHostAddress::LocalHost, 0));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        qputenv("https_proxy", proxy);
        qputenv("all_proxy", proxy);
        platform::http::NetworkTransport transport({caFile});
        HeadProbe probe({&transport, nullptr, nullptr, [](auto, auto, auto) {}});
        const BypassTarget target{"probe.test", responder.serverPort(), "/"};
        const QString address = QStringLiteral("127.0.0.1");
        std::optional<BypassProbeResult> out;
        auto running = [&]() -> QCoro::Task<> { out = co_await probe.run(address, target, kLoopback, 20'000); };
        running();
        QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), 30'000);
        qunsetenv("https_proxy");
        qunsetenv("all_proxy");
        QCOMPARE(*out, BypassProbeResult::Alive);
    }

    // The real TLS connection against a responder made for the test.
    void overRealTls_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("certMode");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("interface"); // the interface the probe is bound to
        QTest::addColumn<bool>("trusted");      // the test's root is added to the system's
        const QByteArray ok = "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n";
        using M = TlsResponder::Mode;
        QTest::newRow("alive") << int(M::answer) << ok << int(ServerCertMode::Valid) << int(BypassProbeResult::Alive)
                               << "lo" << true;
        QTest::newRow("404 alive") << int(M::answer) << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n")
                                   << int(ServerCertMode::Valid) << int(BypassProbeResult::Alive) << "lo" << true;
        QTest::newRow("early close") << int(M::closeEarly) << QByteArray() << int(ServerCertMode::Valid)
                                     << int(BypassProbeResult::Dead) << "lo" << true;
        QTest::newRow("stall past the limit") << int(M::stall) << QByteArray() << int(ServerCertMode::Valid)
                                              << int(BypassProbeResult::Dead) << "lo" << true;
        QTest::newRow("wrong certificate")
            << int(M::answer) << ok << int(ServerCertMode::WrongHost) << int(BypassProbeResult::Dead) << "lo" << true;
        QTest::newRow("expired certificate")
            << int(M::answer) << ok << int(ServerCertMode::Expired) << int(BypassProbeResult::Dead) << "lo" << true;
        QTest::newRow("redirect alive") << int(M::answer)
                                        << QByteArray("HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\n\r\n")
                                        << int(ServerCertMode::Valid) << int(BypassProbeResult::Alive) << "lo" << true;
        QTest::newRow("untrusted certificate")
            << int(M::answer) << ok << int(ServerCertMode::Valid) << int(BypassProbeResult::Dead) << "lo" << false;
        QTest::newRow("interface gone") << int(M::answer) << ok << int(ServerCertMode::Valid)
                                        << int(BypassProbeResult::IfaceUnavailable) << "velmora-gone0" << true;
        QTest::newRow("not HTTP") << int(M::garbage) << QByteArray() << int(ServerCertMode::Valid)
                                  << int(BypassProbeResult::Dead) << "lo" << true;
    }
    void overRealTls()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, answer);
        QFETCH(int, certMode);
        QFETCH(int, result);
        QFETCH(QString, interface);
        QFETCH(bool, trusted);
        const ProbeCertificates probeCerts{ServerCertMode(certMode)};
        const TestCertificates &certs = probeCerts.certs;
        const QString &caFile = probeCerts.caFile;
        QVERIFY(!certs.caPem.isEmpty());
        QVERIFY(QFileInfo(caFile).size() > 0);
        TlsResponder responder(certs, TlsResponder::Mode(mode), answer);
        QVERIFY(responder.listen(QHostAddress::LocalHost, 0));
        platform::http::NetworkTransport transport({trusted ? caFile : QString()});
        Observed seen;
        // The probe's limit runs on a manual clock, so a slow machine moves no deadline: every case
        // but the stall ends on its own, and the stall ends when the limit has passed, not before.
        ManualClock clock;
        HeadProbe probe({&transport, &clock, &clock, [&seen](const std::optional<QString> &date, auto, auto) {
                             ++seen.calls;
                             seen.date = date;
                         }});
        constexpr qint64 limitMs = 20'000;
        // Dialled by address, verified against the target's name.
        const BypassTarget target{"probe.test", responder.serverPort(), "/"};
        std::optional<BypassProbeResult> out;
        // Arguments as named locals: g++ 12 destroys a braced temporary of a co_await twice.
        const platform::physpath::NetInterface bound{interface, 1, platform::physpath::InterfaceType::WiredEthernet};
        const QString address = QStringLiteral("127.0.0.1");
        auto running = [&]() -> QCoro::Task<> { out = co_await probe.run(address, target, bound, limitMs); };
        running();
        // A sanitizer build on a loaded machine took seconds over a first handshake.
        constexpr int kWaitMs = 30'000;
        if (TlsResponder::Mode(mode) == TlsResponder::Mode::stall) {
            QTRY_VERIFY_WITH_TIMEOUT(responder.requests() > 0, kWaitMs);
            clock.advance(std::chrono::milliseconds(limitMs - 1));
            QCoreApplication::processEvents();
            QVERIFY2(!out, "the probe gave up on a stalled answer before its limit");
            clock.advance(std::chrono::milliseconds(1));
        }
        QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), kWaitMs);
        QCOMPARE(int(*out), result);
        QCOMPARE(seen.calls, result == int(BypassProbeResult::Alive) ? 1 : 0);
        if (result == int(BypassProbeResult::Alive) && answer.contains("Date"))
            QCOMPARE(seen.date.value_or(QString()).trimmed(), "Sun, 06 Nov 1994 08:49:37 GMT");
    }

    // However the probe ends before an answer (its time limit, its caller's cancel, its interface
    // going away), its request ends with it rather than running on; an interface that goes away
    // ends the probe as unavailable within a check, not at its limit.
    void requestEndsWithTheProbe_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("result");
        QTest::newRow("time limit") << "limit" << int(BypassProbeResult::Dead);
        QTest::newRow("cancelled") << "cancel" << int(BypassProbeResult::Dead);
        QTest::newRow("interface gone") << "interface" << int(BypassProbeResult::IfaceUnavailable);
    }
    void requestEndsWithTheProbe()
    {
        QFETCH(QString, end);
        QFETCH(int, result);
        SilentTransport transport;
        ManualClock clock;
        bool up = true;
        int looks = 0;
        HeadProbe::Deps deps{&transport, &clock, &clock, [](auto, auto, auto) {}};
        deps.interfaceUp = [&up, &looks](const QString &name) {
            ++looks;
            return up && name == QLatin1String("lo");
        };
        HeadProbe probe(deps);
        platform::CancellationSource source;
        std::optional<BypassProbeResult> out;
        const BypassTarget target{"probe.test", 443, "/"};
        const QString address = QStringLiteral("127.0.0.1");
        auto running = [&]() -> QCoro::Task<> {
            out = co_await probe.run(address, target, kLoopback, 8000, source.token());
        };
        running();
        QTRY_COMPARE(transport.sent, 1);
        clock.advance(std::chrono::seconds(1));
        QVERIFY(!out);
        if (end == QLatin1String("limit")) clock.advance(std::chrono::seconds(7));
        if (end == QLatin1String("cancel")) source.cancel();
        if (end == QLatin1String("interface")) {
            up = false;
            clock.advance(HeadProbe::kInterfaceCheck);
        }
        QTRY_VERIFY(out.has_value());
        QCOMPARE(int(*out), result);
        QTRY_COMPARE(transport.ended, 1);
        // The interface is no longer looked at once the probe has ended.
        const int looksAtTheEnd = looks;
        for (int i = 0; i < 8; ++i)
            clock.advance(HeadProbe::kInterfaceCheck);
        QCOMPARE(looks, looksAtTheEnd);
    }

    // With no check of its own given, the probe asks the system: an interface the system does not
    // list ends it as unavailable at the first look, not at its time limit.
    void systemIsAskedWhetherTheInterfaceIsUp()
    {
        SilentTransport transport;
        ManualClock clock;
        HeadProbe probe({&transport, &clock, &clock, [](auto, auto, auto) {}});
        std::optional<BypassProbeResult> out;
        const platform::physpath::NetInterface gone{QStringLiteral("no-such-if0"), 99,
                                                    platform::physpath::InterfaceType::WiredEthernet};
        const BypassTarget target{"probe.test", 443, "/"};
        const QString address = QStringLiteral("127.0.0.1");
        auto running = [&]() -> QCoro::Task<> { out = co_await probe.run(address, target, gone, 30'000); };
        running();
        QTRY_COMPARE(transport.sent, 1);
        QVERIFY(!out);
        clock.advance(HeadProbe::kInterfaceCheck);
        QTRY_VERIFY(out.has_value());
        QCOMPARE(int(*out), int(BypassProbeResult::IfaceUnavailable));
        QTRY_COMPARE(transport.ended, 1);
    }

    // The system's answer: an interface it lists counts only while it is up.
    void systemInterfaceCheckTakesTheUpFlag_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("up");
        using F = QNetworkInterface::InterfaceFlag;
        QTest::newRow("listed and up") << true << int(F::IsUp | F::IsRunning) << true;
        QTest::newRow("listed, down") << true << int(F::IsRunning | F::CanBroadcast) << false;
        QTest::newRow("not listed") << false << int(F::IsUp | F::IsRunning) << false;
    }
    void systemInterfaceCheckTakesTheUpFlag()
    {
        QFETCH(bool, listed);
        QFETCH(int, flags);
        QFETCH(bool, up);
        QCOMPARE(HeadProbe::interfaceUsable(listed, QNetworkInterface::InterfaceFlags(flags)), up);
        // And as the system lists them: the loopback interface is up, a made-up name is not there.
        QVERIFY(HeadProbe::systemInterfaceUp(QStringLiteral("lo")));
        QVERIFY(!HeadProbe::systemInterfaceUp(QStringLiteral("no-such-if0")));
    }
};

QTEST_GUILESS_MAIN(TestHeadProbe)
#include "tst_headprobe.moc"
