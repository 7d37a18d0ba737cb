// The tests' clock for trickled answers: it moves a step with each piece a server sends, and
// whatever takes real time besides (a server slow to start, a connection's set-up) is no time
// on it; with no transfer under way, a client that waits on it sees it move.

#include "platform/http/networktransport.h"
#include "platform/tasks/cancellation.h"
#include "support/rawserver.h"
#include "support/servicestandin.h"
#include "support/trickleclock.h"

#include <QJsonObject>
#include <QTest>

#include <optional>

using namespace platform;
using namespace platform::http;
using namespace std::chrono_literals;

namespace {

constexpr Duration kStep = 5s;

Request get(const QString &url)
{
    Request r;
    r.url = QUrl(url);
    r.timeout = 1h;
    // Longer than the pieces take, shorter than the real time the server waits counted as steps.
    r.totalTimeout = 60s;
    return r;
}

} // namespace

class TestTrickleClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_standin.start()); }

    // Each server holds its answer back, then sends its body a byte a beat. The stand-in holds
    // back 400 ms of real time (20 ticks: 100 s, were real time counted), as a loaded machine may
    // take to set a connection up; the raw server holds back for beats, which count.
    void piecesMoveTheClock_data()
    {
        QTest::addColumn<bool>("standin");
        QTest::addColumn<int>("steps");
        QTest::newRow("stand-in, slow to start") << true << 4;
        QTest::newRow("raw server, held back 3 beats") << false << 3 + 4;
    }
    void piecesMoveTheClock()
    {
        QFETCH(bool, standin);
        QFETCH(int, steps);
        TrickleClock time(kStep);
        NetworkTransport transport({m_standin.caPath(), &time.transfers(), &time.clock()});
        RawServer raw;
        QString url;
        if (standin) {
            time.pace(m_standin);
            m_standin.command(
                {{"cmd", "script"}, {"path", "/slow"}, {"body", "abcd"}, {"delay_ms", 400}, {"paced", true}});
            url = m_standin.url("/slow");
        } else {
            time.pace(raw);
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
            raw.answers({{head + "abcd", true, 3 * TrickleClock::kTickMs, int(head.size()), TrickleClock::kTickMs}});
            url = raw.url();
        }
        const auto from = time.clock().continuous();
        // Bounded: a clock that stops would otherwise hold the transfer for good.
        std::optional<Result> r;
        platform::startTask(this, [&]() -> QCoro::Task<> {
            Request request = get(url);
            r = co_await transport.send(std::move(request));
        });
        QTRY_VERIFY_WITH_TIMEOUT(r.has_value(), 10'000);
        QVERIFY2(r->ok(), qPrintable(r->ok() ? QString() : r->error().message));
        QCOMPARE(r->response().body, QByteArray("abcd"));
        QCOMPARE(time.since(from), steps * kStep);
    }

    // A wait on the clock ends once no transfer is under way, not while one is set up.
    void clientWaitMovesTheClockOnlyBetweenTransfers()
    {
        TrickleClock time(kStep);
        time.pace(m_standin);
        NetworkTransport transport({m_standin.caPath(), &time.transfers(), &time.clock()});
        m_standin.command({{"cmd", "script"}, {"path", "/late"}, {"body", "ok"}, {"delay_ms", 400}});
        std::optional<Result> result;
        platform::startTask(this, [&]() -> QCoro::Task<> {
            Request request = get(m_standin.url("/late"));
            result = co_await transport.send(std::move(request));
        });
        // Set once the transfer's wait limits are: it ends as the clock reaches it.
        std::optional<bool> endedDuringTransfer;
        time.clock().schedule(1s, [&] { endedDuringTransfer = time.transferUnderWay(); });
        QTRY_VERIFY_WITH_TIMEOUT(result && endedDuringTransfer, 10'000);
        QVERIFY2(result->ok(), qPrintable(result->ok() ? QString() : result->error().message));
        QVERIFY2(!*endedDuringTransfer, "the wait ended while the transfer was under way");
    }

    // An answer whose client has left asks for no more beats (the clock would move for nothing).
    void answerLeftByItsClientWantsNoBeat()
    {
        // No clock paces the stand-in here: what it says is read as it stands.
        NetworkTransport transport({m_standin.caPath()});
        m_standin.command({{"cmd", "script"}, {"path", "/left"}, {"body", "abcd"}, {"paced", true}});
        platform::CancellationSource leave;
        std::optional<Result> result;
        platform::startTask(this, [&]() -> QCoro::Task<> {
            Request request = get(m_standin.url("/left"));
            result = co_await transport.send(std::move(request), leave.token());
        });
        QTRY_VERIFY(m_standin.wantsBeat());
        leave.cancel();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->error().code, UrlError::Cancelled);
        QTRY_VERIFY(!m_standin.wantsBeat());
    }

private:
    ServiceStandin m_standin;
};

QTEST_GUILESS_MAIN(TestTrickleClock)
#include "tst_trickleclock.moc"
