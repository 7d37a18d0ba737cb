#include "health/netprobe.h"
#include "probetestsupport.h"
#include "../support/rawserver.h"
#include "platform/http/networktransport.h"

#include <QtTest>

using namespace health;
namespace http = platform::http;

namespace {

// Each URL answers after its delay (real milliseconds) with a status, or fails; cancellation ends
// a pending request as cancelled.
class DelayedTransport final : public http::Transport {
public:
    struct Answer {
        int delayMs = 0;
        std::optional<int> status; // none: a failure
    };
    QMap<QUrl, Answer> answers;
    QList<http::Request> requests;
    int cancelled = 0;

    QCoro::Task<http::Result> send(http::Request request, platform::CancellationToken token) override
    {
        requests << request;
        const Answer answer = answers.value(request.url);
        const bool slept = co_await platform::sleepFor(platform::Duration(answer.delayMs), token);
        if (!slept) {
            ++cancelled;
            co_return http::Error::url(http::UrlError::Cancelled);
        }
        if (!answer.status) co_return http::Error::url(http::UrlError::CannotConnectToHost);
        http::Response response;
        response.status = *answer.status;
        co_return response;
    }
};

const QUrl kA("https://a.example/generate_204");
const QUrl kB("https://b.example/");

} // namespace

class TestNetProbe : public QObject {
    Q_OBJECT
private slots:
    void nothingToAskAnswersFalseAtOnce()
    {
        DelayedTransport transport;
        NetProbe probe({&transport, {}});
        QVERIFY(!awaitTask(probe.tunnelProbe({}, 1000)));
        QVERIFY(!awaitTask(probe.tunnelProbe({kA}, 0)));
        QVERIFY(transport.requests.isEmpty());
    }

    void anyHttpAnswerCounts()
    {
        DelayedTransport transport;
        transport.answers[kA] = {5, std::nullopt};
        transport.answers[kB] = {10, 404};
        NetProbe probe({&transport, {}});
        QVERIFY(awaitTask(probe.tunnelProbe({kA, kB}, 1500)));
        QCOMPARE(transport.requests.size(), 2);
        QCOMPARE(transport.requests[0].method, QByteArray("HEAD"));
        QCOMPARE(transport.requests[0].timeout, platform::Duration(1500));
        QCOMPARE(transport.requests[0].totalTimeout, platform::Duration(1500));
    }

    void firstAnswerCancelsTheOthers()
    {
        DelayedTransport transport;
        transport.answers[kA] = {5, 204};
        transport.answers[kB] = {4000, 200};
        NetProbe probe({&transport, {}});
        QElapsedTimer timer;
        timer.start();
        QVERIFY(awaitTask(probe.tunnelProbe({kA, kB}, 5000)));
        // Waiting for the other answer would have taken its 4 s.
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(transport.cancelled, 1);
    }

    // Every probe asks on a connection of its own: one kept from before a server change, a repair
    // or a change of network may answer nothing any more, and no earlier answer may stand in for
    // this one. Four probes to a server that keeps its connections, the last from a second probe.
    void eachProbeOpensItsOwnConnection()
    {
        // The process's first request sets the network thread up (half a second under the
        // sanitizers, several times that on a loaded machine): made first, so that the probes'
        // limits judge the probes.
        {
            RawServer warm;
            warm.answer("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
            http::NetworkTransport transport;
            http::Request request;
            request.url = QUrl(warm.url());
            request.timeout = std::chrono::minutes(1);
            QVERIFY(awaitTask(transport.send(request), 60'000).ok());
        }
        RawServer server;
        server.answer("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false);
        const QUrl url(server.url(QStringLiteral("/generate_204")));
        {
            NetProbe probe;
            for (int i = 0; i < 3; ++i)
                QVERIFY(awaitTask(probe.tunnelProbe({url}, 3000)));
        }
        NetProbe second;
        QVERIFY(awaitTask(second.tunnelProbe({url}, 3000)));
        QCOMPARE(server.requests(), 4);
        QCOMPARE(server.connections(), 4);
    }

    void noAnswerIsFalse()
    {
        DelayedTransport transport;
        transport.answers[kA] = {1, std::nullopt};
        transport.answers[kB] = {2, std::nullopt};
        NetProbe probe({&transport, {}});
        QVERIFY(!awaitTask(probe.tunnelProbe({kA, kB}, 1000)));
    }
};

QTEST_GUILESS_MAIN(TestNetProbe)
#include "tst_netprobe.moc"
