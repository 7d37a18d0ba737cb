#include "health/headprobe.h"
#include "probetestsupport.h"
#include "testing/fakeconnection.h"
#include "testing/manualclock.h"

#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

using namespace health;
using platform::ManualClock;
using platform::sockets::ConnectionError;
using platform::sockets::ConnectionState;
using platform::sockets::FakeConnectionFactory;

namespace {

const platform::physpath::NetInterface kLoopback{QStringLiteral("lo"), 1,
                                                 platform::physpath::InterfaceType::WiredEthernet};

struct Observed {
    int calls = 0;
    std::optional<QString> date;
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
    }

    void requestBytes()
    {
        QCOMPARE(BypassTarget({"h", 8443, "/a?x=1"}).requestBytes(),
                 QByteArray("HEAD /a?x=1 HTTP/1.1\r\nHost: h:8443\r\nConnection: close\r\n\r\n"));
        QCOMPARE(BypassTarget({"h", 443, "/"}).requestBytes(),
                 QByteArray("HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    }

    void dateHeaders_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<QString>>("date");
        using D = std::optional<QString>;
        QTest::newRow("Date") << "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"
                              << D(" Sun, 06 Nov 1994 08:49:37 GMT");
        QTest::newRow("DATE") << "HTTP/1.1 200 OK\r\nDATE:x\r\n" << D("x");
        QTest::newRow("date, first wins") << "HTTP/1.0 403 Forbidden\r\n\r\ndate: a\r\nDate: b" << D(" a");
        QTest::newRow("none") << "HTTP/1.1 500\r\nServer: s\r\n" << D();
        QTest::newRow("not at line start") << "HTTP/1.1 200 OK\r\nX-Date: y\r\n" << D();
    }
    void dateHeaders()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<QString>, date);
        QCOMPARE(dateHeader(reply), date);
    }

    void connectLimits()
    {
        QCOMPARE(HeadProbe::connectTimeoutSeconds(1500), 2);
        QCOMPARE(HeadProbe::connectTimeoutSeconds(0), 1);
        QCOMPARE(HeadProbe::connectTimeoutSeconds(3000), 3);
        QCOMPARE(HeadProbe::connectTimeoutSeconds(3001), 4);
    }

    // The connection's reports, read by read, on a fake connection.
    void scriptedOutcomes_data()
    {
        QTest::addColumn<QStringList>("reads"); // "data:<text>", "close", "error:<errno>"
        QTest::addColumn<QString>("state");     // "ready", "waiting:<errno>", "failed:<errno>", "cancelled"
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("observed");
        const int alive = int(BypassProbeResult::Alive);
        const int dead = int(BypassProbeResult::Dead);
        const int unavailable = int(BypassProbeResult::IfaceUnavailable);
        QTest::newRow("200") << QStringList{"data:HTTP/1.1 200 OK\r\n\r\n"} << "ready" << alive << 1;
        QTest::newRow("404 is alive") << QStringList{"data:HTTP/1.1 404 Not Found\r\n"} << "ready" << alive << 1;
        QTest::newRow("403 1.0") << QStringList{"data:HTTP/1.0 403 Forbidden\r\n"} << "ready" << alive << 1;
        QTest::newRow("split status line") << QStringList{"data:HTT", "data:P/1.1 200 OK\r\n"} << "ready" << alive << 1;
        QTest::newRow("three reads of junk") << QStringList{"data:a", "data:b", "data:c"} << "ready" << dead << 0;
        QTest::newRow("closed early") << QStringList{"close"} << "ready" << dead << 0;
        QTest::newRow("text wins over the error of the same read")
            << QStringList{"data:HTTP/1.1 500\r\n|error:104"} << "ready" << alive << 1;
        QTest::newRow("read error unreachable") << QStringList{"error:101"} << "ready" << unavailable << 0;
        QTest::newRow("read reset") << QStringList{"error:104"} << "ready" << dead << 0;
        QTest::newRow("waiting ENETUNREACH") << QStringList{} << "waiting:101" << unavailable << 0;
        QTest::newRow("failed ECONNREFUSED") << QStringList{} << "failed:111" << dead << 0;
        QTest::newRow("failed EHOSTUNREACH") << QStringList{} << "failed:113" << unavailable << 0;
        QTest::newRow("tls failure") << QStringList{} << "failed:tls" << dead << 0;
        QTest::newRow("cancelled") << QStringList{} << "cancelled" << dead << 0;
    }
    void scriptedOutcomes()
    {
        QFETCH(QStringList, reads);
        QFETCH(QString, state);
        QFETCH(int, result);
        QFETCH(int, observed);
        ManualClock clock;
        FakeConnectionFactory factory;
        Observed seen;
        HeadProbe probe({&factory, &clock, &clock, [&seen](const std::optional<QString> &date, auto, auto) {
                             ++seen.calls;
                             seen.date = date;
                         }});
        std::optional<BypassProbeResult> out;
        // Arguments as named locals: g++ 12 destroys a braced temporary of a co_await twice.
        const BypassTarget target{"h.example", 443, "/"};
        const QString address = QStringLiteral("203.0.113.7");
        auto runner = [&]() -> QCoro::Task<> { out = co_await probe.run(address, target, kLoopback, 1500); };
        runner();
        auto c = factory.made.first();
        QCOMPARE(c->parameters.host, QStringLiteral("203.0.113.7"));
        QCOMPARE(c->parameters.tls.serverName, QStringLiteral("h.example"));
        QCOMPARE(c->parameters.tls.connectTimeoutSeconds, 2);
        QCOMPARE(c->parameters.interfaceName, QStringLiteral("lo"));
        if (state.startsWith("waiting:")) {
            c->reportState(ConnectionState::Waiting, ConnectionError::posix(state.mid(8).toInt()));
        } else if (state == "failed:tls") {
            c->reportState(ConnectionState::Failed, ConnectionError::tls("certificate verify failed"));
        } else if (state.startsWith("failed:")) {
            c->reportState(ConnectionState::Failed, ConnectionError::posix(state.mid(7).toInt()));
        } else if (state == "cancelled") {
            c->reportState(ConnectionState::Cancelled);
        } else {
            c->reportState(ConnectionState::Ready);
            QCOMPARE(c->sent, QList<QByteArray>{BypassTarget({"h.example", 443, "/"}).requestBytes()});
            c->completeSend();
            for (const QString &read : reads) {
                QVERIFY(c->hasPendingReceive());
                QCOMPARE(c->receiveMaximums.last(), 4096);
                QByteArray data;
                bool complete = false;
                std::optional<ConnectionError> error;
                for (const QString &part : read.split('|')) {
                    if (part.startsWith("data:")) data = part.mid(5).toUtf8();
                    if (part == "close") complete = true;
                    if (part.startsWith("error:")) error = ConnectionError::posix(part.mid(6).toInt());
                }
                c->deliver(data, complete, error);
            }
        }
        QTRY_VERIFY(out.has_value());
        QCOMPARE(int(*out), result);
        QCOMPARE(seen.calls, observed);
        QVERIFY(!c->hasPendingReceive());
        QCOMPARE(c->cancelCount.load(), 1);
    }

    void limitAndCancellation()
    {
        ManualClock clock;
        FakeConnectionFactory factory;
        HeadProbe probe({&factory, &clock, &clock, [](auto, auto, auto) {}});
        // A waiting state with a name resolution error lasts until the limit.
        std::optional<BypassProbeResult> out;
        const BypassTarget target{"h.example", 443, "/"};
        const QString host = target.host;
        auto runner = [&]() -> QCoro::Task<> { out = co_await probe.run(host, target, kLoopback, 0); };
        runner();
        factory.made.last()->reportState(ConnectionState::Waiting, ConnectionError::dns("no such host"));
        QCoreApplication::processEvents();
        QVERIFY(!out);
        clock.advance(platform::Duration(1));
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);

        // Cancelling the caller ends the probe as dead and cancels the connection.
        platform::CancellationSource source;
        out.reset();
        auto cancelled = [&]() -> QCoro::Task<> {
            out = co_await probe.run(host, target, kLoopback, 5000, source.token());
        };
        cancelled();
        source.cancel();
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);
        QCOMPARE(factory.made.last()->cancelCount.load(), 1);

        // An already cancelled caller starts nothing.
        out.reset();
        const int before = int(factory.made.size());
        cancelled();
        QTRY_VERIFY(out.has_value());
        QCOMPARE(*out, BypassProbeResult::Dead);
        QCOMPARE(factory.made.size(), before + 1);
        QCOMPARE(factory.made.last()->startCount, 0);
    }

    // The real TLS connection against a responder made for the test.
    void overRealTls_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("certMode");
        QTest::addColumn<int>("result");
        const QByteArray ok = "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n";
        using M = TlsResponder::Mode;
        QTest::newRow("alive") << int(M::answer) << ok << int(ServerCertMode::Valid) << int(BypassProbeResult::Alive);
        QTest::newRow("404 alive") << int(M::answer) << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n")
                                   << int(ServerCertMode::Valid) << int(BypassProbeResult::Alive);
        QTest::newRow("early close") << int(M::closeEarly) << QByteArray() << int(ServerCertMode::Valid)
                                     << int(BypassProbeResult::Dead);
        QTest::newRow("stall past the limit")
            << int(M::stall) << QByteArray() << int(ServerCertMode::Valid) << int(BypassProbeResult::Dead);
        QTest::newRow("wrong certificate")
            << int(M::answer) << ok << int(ServerCertMode::WrongHost) << int(BypassProbeResult::Dead);
        QTest::newRow("expired certificate")
            << int(M::answer) << ok << int(ServerCertMode::Expired) << int(BypassProbeResult::Dead);
        QTest::newRow("not HTTP") << int(M::garbage) << QByteArray() << int(ServerCertMode::Valid)
                                  << int(BypassProbeResult::Dead);
    }
    void overRealTls()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, answer);
        QFETCH(int, certMode);
        QFETCH(int, result);
        const TestCertificates certs = makeTestCertificates(ServerCertMode(certMode), {}, {"probe.test"});
        QVERIFY(!certs.caPem.isEmpty());
        QTemporaryDir dir;
        const QString caFile = dir.filePath("ca.pem");
        QFile file(caFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(certs.caPem);
        file.close();
        TlsResponder responder(certs, TlsResponder::Mode(mode), answer);
        QVERIFY(responder.listen(QHostAddress::LocalHost, 0));
        platform::sockets::LinuxConnectionFactory factory({caFile});
        Observed seen;
        // The probe's limit runs on a manual clock, so a slow machine moves no deadline: every case
        // but the stall ends on its own, and the stall ends when the limit has passed, not before.
        ManualClock clock;
        HeadProbe probe({&factory, &clock, &clock, [&seen](const std::optional<QString> &date, auto, auto) {
                             ++seen.calls;
                             seen.date = date;
                         }});
        constexpr qint64 limitMs = 20'000;
        // Dialled by address, verified against the target's name.
        const BypassTarget target{"probe.test", responder.serverPort(), "/"};
        std::optional<BypassProbeResult> out;
        auto running = [&]() -> QCoro::Task<> {
            out = co_await probe.run(QStringLiteral("127.0.0.1"), target, kLoopback, limitMs);
        };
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
};

QTEST_GUILESS_MAIN(TestHeadProbe)
#include "tst_headprobe.moc"
