// A host's queue in the network loop, as the servers see it: which request goes when, on which
// connection, and in what order (curlloop.h states the rules).

#include "curlcalls.h"
#include "sendrequest.h"
#include "platform/http/curlloop.h"
#include "platform/http/networktransport.h"
#include "support/droppinglistener.h"
#include "support/h2server.h"
#include "support/rawserver.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QEventLoop>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

using namespace platform;
using namespace platform::http;
using namespace httptest;
using namespace std::chrono_literals;

namespace {

// A request sent on its own task: its result once it has ended, and how many requests had ended
// before it (its place in the order of ends).
struct Sent {
    std::optional<Result> result;
    int place = -1;
    qint64 atMs = -1; // since the sending began
};

struct Sending {
    std::vector<Sent> sent;
    std::vector<QCoro::Task<>> tasks;
    int ended = 0;
    // Told of each end, as it comes.
    std::function<void()> onEnd;
    QElapsedTimer clock;

    explicit Sending(size_t count) : sent(count) { clock.start(); }
    void send(Transport &transport, size_t i, Request request, CancellationToken token = {})
    {
        tasks.push_back([](Transport &transport, Request request, CancellationToken token, Sent &sent,
                           Sending &all) -> QCoro::Task<> {
            sent.result = co_await transport.send(std::move(request), token);
            sent.place = all.ended++;
            sent.atMs = all.clock.elapsed();
            if (all.onEnd) all.onEnd();
        }(transport, std::move(request), token, sent[i], *this));
    }
    bool allEnded(size_t from = 0) const
    {
        return std::all_of(sent.begin() + qsizetype(from), sent.end(), [](const Sent &s) { return s.result; });
    }
    int answered(size_t from = 0) const
    {
        return int(std::count_if(sent.begin() + qsizetype(from), sent.end(),
                                 [](const Sent &s) { return s.result && s.result->ok(); }));
    }
};

QString failure(const std::optional<Result> &r)
{
    if (!r) return QStringLiteral("not ended");
    return r->ok() ? QString() : QStringLiteral("%1 %2").arg(r->error().code).arg(r->error().message);
}

} // namespace

// An HTTP/2 server on a thread of its own, as a real server answers whatever the client's side is
// doing. Work goes to its thread under a lock, an event descriptor waking it (what Qt's queues hand
// between threads the thread checker does not see: Qt is not instrumented).
class H2ServerThread {
public:
    H2ServerThread() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        m_thread = std::thread([this] {
            QEventLoop loop;
            H2Server server;
            QSocketNotifier notifier(m_wake, QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
                std::unique_lock lock(m_lock);
                while (!m_jobs.empty()) {
                    const std::function<void(H2Server &)> job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                    lock.unlock();
                    job(server);
                    lock.lock();
                    ++m_done;
                }
                m_doneChanged.notify_all();
                if (m_stopping) loop.quit();
            });
            {
                std::lock_guard lock(m_lock);
                m_started = true;
            }
            m_doneChanged.notify_all();
            loop.exec();
        });
        std::unique_lock lock(m_lock);
        m_doneChanged.wait(lock, [this] { return m_started; });
    }
    ~H2ServerThread()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        server([](H2Server &) {});
        m_thread.join();
        ::close(m_wake);
    }
    // Runs `f` with the server on its thread, and returns what it returns.
    template <typename F, typename R = std::invoke_result_t<F, H2Server &>> R server(F f)
    {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        std::unique_lock lock(m_lock);
        m_jobs.push_back([&](H2Server &s) {
            if constexpr (std::is_void_v<R>) {
                f(s);
                result = true;
            } else {
                auto value = f(s);
                std::lock_guard held(m_resultLock);
                result = std::move(value);
            }
        });
        const quint64 ticket = m_done + m_jobs.size();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_doneChanged.wait(lock, [&] { return m_done >= ticket; });
        if constexpr (!std::is_void_v<R>) {
            std::lock_guard held(m_resultLock);
            return std::move(*result);
        }
    }

private:
    const int m_wake;
    std::thread m_thread;
    std::mutex m_lock;
    std::mutex m_resultLock;
    std::condition_variable m_doneChanged;
    std::deque<std::function<void(H2Server &)>> m_jobs; // guarded by m_lock
    quint64 m_done = 0;                                 // guarded by m_lock
    bool m_started = false;                             // guarded by m_lock
    bool m_stopping = false;                            // guarded by m_lock
};

class TestHostQueue : public QObject {
    Q_OBJECT
private slots:
    void aSlowAnswerHoldsUpNoOtherRequest_data();
    void aSlowAnswerHoldsUpNoOtherRequest();
    void aBurstOverAKeptConnectionGoesAtOnce_data();
    void aBurstOverAKeptConnectionGoesAtOnce();
    void aBurstToANewHostGoesOnceItsFirstConnectionSettles();
    void aConnectionSettlesOnceItsServersSettingsAreRead();
    void aRequestTurnedBackForUnreadBytesGoesOnceTheyAreRead();
    void waitingItsTurnRunsTheCallsOwnLimit_data();
    void waitingItsTurnRunsTheCallsOwnLimit();
    void aNameWhoseFirstAddressIsDeadIsAnsweredFromTheNext();
    void busyNamesKeepTheirConnections();
    void requestsRefusedAConnectionKeepTheirOrder();
    void requestsReachTheServerInTheOrderTheyCame_data();
    void requestsReachTheServerInTheOrderTheyCame();
    void aRequestTurnedBackFromItsConnectionKeepsItsPlace();
    void aSlowAnswerHoldsUpNoneOfAHundred();
    void aNewHostIsServedOverTheConnectionsItsServerTakes_data();
    void aNewHostIsServedOverTheConnectionsItsServerTakes();
    void aPostPastTheLastStreamGoesAgain_data();
    void aPostPastTheLastStreamGoesAgain();
    void aServerThatActsOnNoRequestSeesAHandfulOfConnections_data();
    void aServerThatActsOnNoRequestSeesAHandfulOfConnections();
    void anAnswerEndsTheHostsPause();
    void aRequestGoesBesideNoOtherOverHttp1_data();
    void aRequestGoesBesideNoOtherOverHttp1();
    void changedNotesOfLibcurlFailSafe_data();
    void changedNotesOfLibcurlFailSafe();
    void aLiveFirstAddressIsNotGivenUpForADeadSecond();
    void aLoneRequestRacesTheNextAddress_data();
    void aLoneRequestRacesTheNextAddress();
    void aRememberedAddressOnlyOrdersTheDialling_data();
    void aRememberedAddressOnlyOrdersTheDialling();
    void idleConnectionsBeyondTheBoundAreClosed();
    void anIdleConnectionEndedBeforeADueSweepIsClosed();
};

void TestHostQueue::aSlowAnswerHoldsUpNoOtherRequest_data()
{
    // One request to an HTTP/2 host whose answer takes its time, then ten whose answers come at
    // once, each with an idle limit of 10 s: over a new connection and over one kept from a request
    // before; the slow answer after 5 s, and after 20 s (past the ten's limit).
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("slowMs");
    QTest::newRow("cold, 5 s") << false << 5000;
    QTest::newRow("cold, 20 s") << false << 20'000;
    QTest::newRow("kept, 5 s") << true << 5000;
    QTest::newRow("kept, 20 s") << true << 20'000;
}

void TestHostQueue::aSlowAnswerHoldsUpNoOtherRequest()
{
    // The ten are each answered in their own time, before the slow one: none waits for another's
    // answer. (The order is judged, not a duration: a loaded machine keeps it.)
    QFETCH(bool, kept);
    QFETCH(int, slowMs);
    H2Server server;
    const H2Server::Answer quick{H2Server::End::Whole, "ok", true, 0};
    QList<H2Server::Answer> answers{{H2Server::End::Whole, "slow", true, slowMs}, quick};
    if (kept) answers.prepend(quick);
    server.answers(answers);
    NetworkTransport transport({server.caPath()});
    if (kept) QVERIFY(run(transport, get(server.url())).ok());
    const int before = server.requests();
    constexpr size_t kQuick = 10;
    Sending sending(kQuick + 1);
    CancellationSource slowOne;
    Request slow = get(server.url(), 30s);
    slow.totalTimeout = 60s;
    sending.send(transport, 0, slow, slowOne.token());
    QTRY_COMPARE(server.requests(), before + 1);
    for (size_t i = 1; i <= kQuick; ++i) {
        Request request = get(server.url(), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(1), 15'000);
    for (size_t i = 1; i <= kQuick; ++i)
        QVERIFY2(sending.sent[i].result->ok(),
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(failure(sending.sent[i].result))));
    QVERIFY2(!sending.sent[0].result, "the slow answer came before the quick ones");
    if (slowMs > 10'000) {
        slowOne.cancel();
        QTRY_VERIFY(sending.sent[0].result);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.sent[0].result, 15'000);
    QVERIFY2(sending.sent[0].result->ok(), qPrintable(failure(sending.sent[0].result)));
    QCOMPARE(sending.sent[0].result->response().body, QByteArray("slow"));
}

void TestHostQueue::aBurstOverAKeptConnectionGoesAtOnce_data()
{
    // 30 at once to an HTTP/2 host: over a connection kept from a request before (the host has had
    // nothing under way since), each answered after 2 s, and to a new host, each answered after
    // 1 s (its first connection settles a quarter second after its first request went).
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept") << true;
    QTest::newRow("cold") << false;
}

void TestHostQueue::aBurstOverAKeptConnectionGoesAtOnce()
{
    // All 30 reach the server before the first answer comes, and share one connection.
    QFETCH(bool, kept);
    constexpr size_t kRequests = 30;
    H2Server server;
    const int delayMs = kept ? 2000 : 1000;
    server.answers(
        {{H2Server::End::Whole, "ok", true, kept ? 0 : delayMs}, {H2Server::End::Whole, "ok", true, delayMs}});
    NetworkTransport transport({server.caPath()});
    if (kept) QVERIFY(run(transport, get(server.url())).ok());
    const int before = server.requests();
    Sending sending(kRequests);
    std::optional<int> atFirstEnd;
    sending.onEnd = [&] {
        if (!atFirstEnd) atFirstEnd = server.requests() - before;
    };
    for (size_t i = 0; i < kRequests; ++i) {
        Request request = get(server.url(), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 20'000);
    QCOMPARE(sending.answered(), int(kRequests));
    QCOMPARE(server.connections(), 1);
    QVERIFY2(atFirstEnd == int(kRequests),
             qPrintable(QStringLiteral("%1 had reached the server at the first answer").arg(atFirstEnd.value_or(-1))));
}

void TestHostQueue::aBurstToANewHostGoesOnceItsFirstConnectionSettles()
{
    // Ten requests at once to a new HTTP/2 host whose first answer takes 5 s: the first goes alone,
    // and the nine behind it wait for its connection to settle (its request on it a quarter second),
    // not for its answer: they are answered before it. (The order is judged, not a duration.)
    H2Server server;
    server.answers({{H2Server::End::Whole, "slow", true, 5000}, {}});
    NetworkTransport transport({server.caPath()});
    constexpr size_t kBurst = 10;
    Sending sending(kBurst);
    for (size_t i = 0; i < kBurst; ++i) {
        Request request = get(server.url(), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(1), 15'000);
    QCOMPARE(sending.answered(1), int(kBurst - 1));
    QVERIFY2(!sending.sent[0].result, "the nine waited for the first answer");
    QTRY_VERIFY_WITH_TIMEOUT(sending.sent[0].result, 15'000);
    QVERIFY2(sending.sent[0].result->ok(), qPrintable(failure(sending.sent[0].result)));
    QCOMPARE(sending.sent[0].result->response().body, QByteArray("slow"));
}

namespace {
// The process's TCP sockets over IPv4: `each` is told of each one's descriptor, its own end and its
// peer's (zero where it has none), and the walk ends once it returns true.
template <typename Each> bool anySocket(Each each)
{
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : fds) {
        bool number = false;
        const int fd = name.toInt(&number);
        if (!number) continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        const quint16 peerPort =
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 ? ntohs(peer.sin_port) : 0;
        if (each(fd, ntohs(local.sin_port), peerPort)) return true;
    }
    return false;
}

// Whether a socket of this process connected to `port` on loopback has bytes its reader has not
// read yet.
bool unreadFrom(quint16 port)
{
    return anySocket([port](int fd, quint16, quint16 peer) {
        int bytes = 0;
        return peer == port && ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
    });
}

// Whether every byte the server's connections at `port` sent has reached its peer's socket.
bool allDelivered(quint16 port)
{
    return !anySocket([port](int fd, quint16 own, quint16 peer) {
        int bytes = 0;
        return own == port && peer != 0 && ::ioctl(fd, TIOCOUTQ, &bytes) == 0 && bytes > 0;
    });
}
} // namespace

void TestHostQueue::aConnectionSettlesOnceItsServersSettingsAreRead()
{
    // A new HTTP/2 host allowing one stream a connection, whose settings reach the client only as
    // its first request's connection has settled by its time: the requests waiting for that
    // connection go once libcurl has read the settings, not beside the first (libcurl would take
    // the connection for a hundred streams, the server refuse all but one, and libcurl end the
    // connection under them: the POSTs among them fail). Each is answered, acted on once, and no
    // stream is refused.
    H2ServerThread h2;
    h2.server([](H2Server &s) {
        s.allowStreams(1);
        s.holdSettings();
        s.answer({H2Server::End::Whole, "ok", true, 200});
    });
    NetworkTransport transport({h2.server([](H2Server &s) { return s.caPath(); })});
    const auto port = quint16(h2.server([](H2Server &s) { return s.serverPort(); }));
    const auto url = [&](int i) {
        return h2.server([i](H2Server &s) { return s.url(QStringLiteral("/s%1").arg(i)); });
    };
    constexpr int kRequests = 15;
    Sending sending{size_t(kRequests)};
    const auto before = curlcalls::http2Requests().size();
    sending.send(transport, 0, get(url(0), 10s));
    QTRY_VERIFY_WITH_TIMEOUT(curlcalls::http2Requests().size() > before, 10'000);
    // The server's settings come as libcurl is about to place those behind it (in its first
    // action once they have been handed to it, before it acts), once the first connection's time
    // to settle has passed: the network thread was busy until then.
    std::atomic<bool> held{false};
    curlcalls::afterHandlesAdded(1, [&] {
        h2.server([](H2Server &s) { s.releaseSettings(); });
        QElapsedTimer waited;
        waited.start();
        while (!unreadFrom(port) && waited.elapsed() < 5000)
            std::this_thread::sleep_for(1ms);
        held = true;
    });
    const auto unhold = qScopeGuard([&] {
        curlcalls::afterHandlesAdded(0, {});
        h2.server([](H2Server &s) { s.releaseSettings(); });
    });
    for (int i = 1; i < kRequests; ++i) {
        Request request = get(url(i), 10s);
        if (i % 2 == 1) {
            request.method = "POST";
            request.body = "{}";
        }
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QVERIFY(held);
    for (int i = 0; i < kRequests; ++i)
        QVERIFY2(sending.sent[size_t(i)].result->ok(),
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(failure(sending.sent[size_t(i)].result))));
    QCOMPARE(h2.server([](H2Server &s) { return s.answered(); }), kRequests);
    QCOMPARE(h2.server([](H2Server &s) { return s.refusedStreams(); }), 0);
}

void TestHostQueue::aRequestTurnedBackForUnreadBytesGoesOnceTheyAreRead()
{
    // A new HTTP/2 host whose settings reach the client only once its first connection has settled
    // by its time, as libcurl is about to put the next request beside the first: that request goes
    // back unsent, and is handed to libcurl again once libcurl has read them (twice in all). Not
    // again at once: libcurl runs a request just handed to it before the transfer that reads the
    // socket, in the same action, and it went back again at each of the loop's turns until the
    // socket's own (dozens of times each, for a burst on a busy machine).
    H2ServerThread h2;
    h2.server([](H2Server &s) {
        s.holdSettings();
        s.answer({H2Server::End::Whole, "ok", true, 1000});
    });
    NetworkTransport transport({h2.server([](H2Server &s) { return s.caPath(); })});
    const auto port = quint16(h2.server([](H2Server &s) { return s.serverPort(); }));
    const auto url = [&](int i) {
        return h2.server([i](H2Server &s) { return s.url(QStringLiteral("/u%1").arg(i)); });
    };
    Sending sending{2};
    const auto before = curlcalls::http2Requests().size();
    sending.send(transport, 0, get(url(0), 10s));
    QTRY_VERIFY_WITH_TIMEOUT(curlcalls::http2Requests().size() > before, 10'000);
    // The second goes once the first connection has settled by its time; the server's settings
    // (and its acknowledgement of the client's) are in the client's socket as libcurl is about to
    // place it.
    std::atomic<bool> held{false};
    curlcalls::afterHandlesAdded(1, [&] {
        h2.server([](H2Server &s) {
            s.releaseSettings();
            for (QSslSocket *socket : s.findChildren<QSslSocket *>())
                socket->flush();
        });
        QElapsedTimer waited;
        waited.start();
        while (!(unreadFrom(port) && allDelivered(port)) && waited.elapsed() < 5000)
            std::this_thread::sleep_for(1ms);
        held = true;
    });
    const auto unhold = qScopeGuard([&] {
        curlcalls::afterHandlesAdded(0, {});
        h2.server([](H2Server &s) { s.releaseSettings(); });
    });
    const int added = curlcalls::handlesAdded();
    sending.send(transport, 1, get(url(1), 10s));
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QVERIFY(held);
    for (int i = 0; i < 2; ++i)
        QVERIFY2(sending.sent[size_t(i)].result->ok(),
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(failure(sending.sent[size_t(i)].result))));
    QCOMPARE(curlcalls::handlesAdded() - added, 2);
    QCOMPARE(h2.server([](H2Server &s) { return s.answered(); }), 2);
}

void TestHostQueue::waitingItsTurnRunsTheCallsOwnLimit_data()
{
    // 20 at once to a new HTTPS host speaking HTTP/1.1 (a request a connection, six at once), each
    // answered after 2 s, each with an idle limit of 3 s: as calls, and as downloads (a
    // slow-progress rule of their own).
    QTest::addColumn<bool>("download");
    QTest::newRow("calls") << false;
    QTest::newRow("downloads") << true;
}

void TestHostQueue::waitingItsTurnRunsTheCallsOwnLimit()
{
    // A call that waits its turn past its own limit ends timed out, never sent: those of the third
    // round and later (waiting 4 s and more). A download waits its turn with neither limit
    // running: all 20 are answered. (A connection is kept from a request before: the host is
    // known to answer, and those beyond its six wait their turn from the start.)
    QFETCH(bool, download);
    constexpr size_t kRequests = 20;
    H2Server server;
    server.speakHttp1();
    server.answers({{H2Server::End::Whole, "{}", true, 0}, {H2Server::End::Whole, "{}", true, 2000}});
    NetworkTransport transport({server.caPath()});
    QVERIFY(run(transport, get(server.url())).ok());
    Sending sending(kRequests);
    for (size_t i = 0; i < kRequests; ++i) {
        Request request = get(server.url(), 3s);
        request.totalTimeout = 60s;
        if (download) request.minProgressBytes = 1;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 60'000);
    const int answered = sending.answered();
    if (download) {
        QCOMPARE(answered, int(kRequests));
        return;
    }
    for (const Sent &s : sending.sent)
        QVERIFY2(s.result->ok() || s.result->error().is(UrlError::TimedOut), qPrintable(failure(s.result)));
    QVERIFY2(answered >= 6 && answered <= 12, qPrintable(QStringLiteral("%1 answered").arg(answered)));
    // Those that timed out were never sent.
    QCOMPARE(server.requests(), answered + 1);
}

void TestHostQueue::aNameWhoseFirstAddressIsDeadIsAnsweredFromTheNext()
{
    // A name with two addresses, the first of a host that is down (its SYNs dropped), the second
    // live: 10 at once with an idle limit of 4 s, each answered after 300 ms, are all answered from
    // the second (libcurl gives the first address half the limit; once the second has answered,
    // the host's other new connections pass over the first).
    RawServer live;
    live.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 300}});
    const DroppingListener dead("127.0.0.2", live.port());
    QVERIFY(dead.ok());
    const std::string name = "twofold.test";
    curlcalls::resolveAs(name, {"127.0.0.2", "127.0.0.1"});
    NetworkTransport transport;
    constexpr size_t kRequests = 10;
    Sending sending(kRequests);
    for (size_t i = 0; i < kRequests; ++i) {
        Request request = get(QStringLiteral("http://twofold.test:%1/").arg(live.port()), 4s);
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 40'000);
    // The host's later connections did not wait on the dead address again (half the limit each).
    const auto [first, last] = std::minmax_element(sending.sent.begin(), sending.sent.end(),
                                                   [](const Sent &a, const Sent &b) { return a.atMs < b.atMs; });
    QVERIFY2(last->atMs - first->atMs < 2000,
             qPrintable(
                 QStringLiteral("the first ended after %1 ms, the last after %2 ms").arg(first->atMs).arg(last->atMs)));
    for (size_t i = 0; i < kRequests; ++i)
        QVERIFY2(sending.sent[i].result->ok(), qPrintable(QStringLiteral("%1 (ended %2th): %3")
                                                              .arg(i)
                                                              .arg(sending.sent[i].place)
                                                              .arg(failure(sending.sent[i].result))));
}

void TestHostQueue::busyNamesKeepTheirConnections()
{
    // Four names at one server, ten requests each at once, each answered after 300 ms on a
    // connection the server keeps: each name's six connections carry its later four requests too
    // (with 24 in use, a connection that finishes is kept for its host's next request).
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 300}});
    NetworkTransport transport;
    constexpr size_t kNames = 4;
    constexpr size_t kEach = 10;
    Sending sending(kNames * kEach);
    for (size_t i = 0; i < kNames * kEach; ++i) {
        Request request = get(QStringLiteral("http://n%1.test:%2/").arg(i % kNames).arg(server.port()), 10s);
        request.dialAddress = QStringLiteral("127.0.0.1");
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QCOMPARE(sending.answered(), int(kNames * kEach));
    QVERIFY2(
        server.connections() <= int(kNames) * 6,
        qPrintable(QStringLiteral("%1 connections for %2 requests").arg(server.connections()).arg(kNames * kEach)));
}

void TestHostQueue::requestsRefusedAConnectionKeepTheirOrder()
{
    // 30 at once to an HTTP/2 origin allowing one stream a connection, each answered after 200 ms:
    // six at a time, the rest refused a seventh connection and waiting again. They are answered in
    // the order they were sent: none ends before one sent two rounds (twelve) earlier.
    constexpr int kRequests = 30;
    H2Server server;
    server.allowStreams(1);
    server.answer({H2Server::End::Whole, "ok", true, 200});
    NetworkTransport transport({server.caPath()});
    Sending sending(kRequests);
    for (int i = 0; i < kRequests; ++i) {
        Request request = get(server.url(), 20s);
        request.totalTimeout = 60s;
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 40'000);
    QCOMPARE(sending.answered(), kRequests);
    QCOMPARE(server.requests(), kRequests);
    for (int i = 0; i < kRequests; ++i)
        for (int j = i + 12; j < kRequests; ++j)
            QVERIFY2(sending.sent[size_t(i)].place < sending.sent[size_t(j)].place,
                     qPrintable(QStringLiteral("request %1 ended %2th, request %3 %4th")
                                    .arg(i)
                                    .arg(sending.sent[size_t(i)].place)
                                    .arg(j)
                                    .arg(sending.sent[size_t(j)].place)));
}

void TestHostQueue::requestsReachTheServerInTheOrderTheyCame_data()
{
    // Requests at once to a new HTTP/2 host, each answered at once with its place among those the
    // server acted on: how many; how long each connection's TLS waits after its accept; the streams
    // a connection allows and the connections the server takes (0: any; beyond them a connection
    // is reset at its accept, and its request goes back to its place); and how many of a later
    // request's may go before an earlier one (the connections made at once, whose handshakes race:
    // a new host whose first connection is not ready within its wait, as on a loaded machine, has
    // six at once).
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("handshakeMs");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("takes");
    QTest::addColumn<int>("slack");
    QTest::newRow("a hundred, the first connection ready at once") << 100 << 0 << 0 << 0 << 5;
    QTest::newRow("a hundred, each connection ready after 400 ms") << 100 << 400 << 0 << 0 << 5;
    QTest::newRow("a hundred, each connection ready after 100 ms") << 100 << 100 << 0 << 0 << 5;
    QTest::newRow("twelve put back, one stream, two connections taken") << 12 << 0 << 1 << 2 << 1;
}

void TestHostQueue::requestsReachTheServerInTheOrderTheyCame()
{
    // Within a host every request goes in the order it came, also one held back or put back: none
    // is sent after one that came after it (beyond the race of connections made at once), and each
    // is acted on once.
    QFETCH(int, requests);
    QFETCH(int, handshakeMs);
    QFETCH(int, streams);
    QFETCH(int, takes);
    QFETCH(int, slack);
    H2Server server;
    QList<H2Server::Answer> answers;
    for (int i = 0; i < requests; ++i)
        answers.push_back({H2Server::End::Whole, QByteArray::number(i), true, streams > 0 ? 100 : 0});
    server.answers(answers);
    if (handshakeMs > 0) server.handshakeDelays({handshakeMs});
    if (streams > 0) server.allowStreams(streams);
    if (takes > 0) server.takeConnections(takes);
    NetworkTransport transport({server.caPath()});
    Sending sending{size_t(requests)};
    for (int i = 0; i < requests; ++i) {
        Request request = get(server.url(QStringLiteral("/b%1").arg(i)), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    for (int i = 0; i < requests; ++i) {
        const auto &r = sending.sent[size_t(i)].result;
        QVERIFY2(r->ok(), qPrintable(QStringLiteral("b%1: %2").arg(i).arg(failure(r))));
    }
    QCOMPARE(server.answered(), requests);
    // The order judged is the one the client sent them in (the last time, for one sent again):
    // the server reads its connections in an order of its own.
    const std::vector<std::string> went = curlcalls::http2Requests();
    std::vector<std::pair<size_t, int>> last; // each request's last sending, and the request
    for (int i = 0; i < requests; ++i) {
        const std::string path = "/b" + std::to_string(i);
        const auto at = std::find(went.rbegin(), went.rend(), path);
        QVERIFY2(at != went.rend(), qPrintable(QStringLiteral("b%1 was never sent").arg(i)));
        last.emplace_back(size_t(went.rend() - at), i);
    }
    std::sort(last.begin(), last.end());
    std::vector<int> reached(size_t(requests), -1);
    QString order;
    for (int n = 0; n < requests; ++n) {
        reached[size_t(last[size_t(n)].second)] = n;
        order += QStringLiteral(" b%1").arg(last[size_t(n)].second);
    }
    for (int i = 0; i < requests; ++i)
        for (int j = i + 1; j < requests; ++j)
            QVERIFY2(reached[size_t(i)] <= reached[size_t(j)] + slack,
                     qPrintable(QStringLiteral("b%1 went after b%2:%3").arg(i).arg(j).arg(order)));
}

void TestHostQueue::aRequestTurnedBackFromItsConnectionKeepsItsPlace()
{
    // 30 at once to a new HTTP/2 host (its server on a thread of its own). The first connection's
    // handshake waits until the five sent each on a connection of its own have come, their answers
    // until the first request has come on it (one at once, the others after 2 s), and that one's
    // answer takes 2 s. So those behind them go as soon as one of those five connections has
    // answered, while the first connection has carried its first request a few ms: libcurl takes
    // that one, the oldest, and the first of them goes back to its place unsent (a connection not
    // settled carries its first request alone). libcurl's choice for the next is held a third of a
    // second, the first connection settled by then: that one, and every one after it, still goes
    // after the one that went back, in the order they came, and none of them waits for the answers
    // still under way (each of them answered before the first request).
    constexpr int kRequests = 30;
    static constexpr int kOwn = 5; // the connections made once the first has waited a quarter second
    H2ServerThread h2;
    std::atomic<bool> held{false};
    const auto unhold = qScopeGuard([] { curlcalls::atNote({}, 0, {}); });
    h2.server([&](H2Server &s) {
        QList<H2Server::Answer> answers{{H2Server::End::Whole, "ok", true, 0, 0, 8'000, true}};
        while (answers.size() < kOwn)
            answers.push_back({H2Server::End::Whole, "ok", true, 2000, 0, 8'000, true});
        answers.push_back({H2Server::End::Whole, "first", true, 2000});
        answers.push_back({H2Server::End::Whole, "ok", true, 0});
        s.answers(answers);
        s.handshakeDelays({H2Server::kHeldHandshake, 0});
        s.onRequest = [&s, &held] {
            if (s.requests() == kOwn) s.beginHandshakes();
            if (s.requests() != kOwn + 1) return;
            curlcalls::atNote("Re-using existing connection", 2, [&held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(CurlLoop::kFirstAnswerWait) + 100ms);
                held = true;
            });
            s.releaseAnswers();
        };
    });
    NetworkTransport transport({h2.server([](H2Server &s) { return s.caPath(); })});
    const QString origin = h2.server([](H2Server &s) { return s.url(QString()); });
    const auto sentBefore = curlcalls::http2Requests().size();
    Sending sending{size_t(kRequests)};
    for (int i = 0; i < kRequests; ++i) {
        Request request = get(origin + QStringLiteral("/t%1").arg(i), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    for (int i = 0; i < kRequests; ++i) {
        const auto &r = sending.sent[size_t(i)].result;
        QVERIFY2(r->ok(), qPrintable(QStringLiteral("t%1: %2").arg(i).arg(failure(r))));
    }
    QVERIFY2(held, "libcurl's choice of a connection for the burst's second request was not held");
    QCOMPARE(h2.server([](H2Server &s) { return s.answered(); }), kRequests);
    // The order the client sent them in: the five on their own connections race each other and
    // the first; every later one goes after each that came before it.
    const std::vector<std::string> all = curlcalls::http2Requests();
    const std::vector<std::string> went(all.begin() + qsizetype(sentBefore), all.end());
    QString order;
    for (const std::string &path : went)
        order += QLatin1Char(' ') + QString::fromStdString(path).mid(1);
    std::vector<int> at(size_t(kRequests), -1);
    for (int n = 0; n < int(went.size()); ++n)
        at[size_t(QString::fromStdString(went[size_t(n)]).mid(2).toInt())] = n;
    for (int i = kOwn + 1; i < kRequests; ++i)
        for (int j = 0; j < i; ++j)
            QVERIFY2(at[size_t(j)] < at[size_t(i)],
                     qPrintable(QStringLiteral("t%1 went after t%2:%3").arg(j).arg(i).arg(order)));
    for (int i = kOwn + 1; i < kRequests; ++i)
        QVERIFY2(sending.sent[size_t(i)].place < sending.sent[0].place,
                 qPrintable(QStringLiteral("t%1 ended after the first request's answer, at %2 ms")
                                .arg(i)
                                .arg(sending.sent[size_t(i)].atMs)));
}

void TestHostQueue::aSlowAnswerHoldsUpNoneOfAHundred()
{
    // One request to a new HTTP/2 host answered after 5 s, then 100 answered after 500 ms each:
    // the 100 are all answered before the slow one (the order is judged, not a duration).
    H2Server server;
    server.answers({{H2Server::End::Whole, "slow", true, 5000}, {H2Server::End::Whole, "ok", true, 500}});
    NetworkTransport transport({server.caPath()});
    constexpr size_t kQuick = 100;
    Sending sending(kQuick + 1);
    Request slow = get(server.url(), 30s);
    slow.totalTimeout = 60s;
    sending.send(transport, 0, slow);
    QTRY_COMPARE(server.requests(), 1);
    for (size_t i = 1; i <= kQuick; ++i) {
        Request request = get(server.url(), 20s);
        request.totalTimeout = 60s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QCOMPARE(sending.answered(), int(kQuick + 1));
    for (size_t i = 1; i <= kQuick; ++i)
        QVERIFY2(
            sending.sent[i].place < sending.sent[0].place,
            qPrintable(
                QStringLiteral("request %1 ended after the slow answer, at %2 ms").arg(i).arg(sending.sent[i].atMs)));
}

void TestHostQueue::aNewHostIsServedOverTheConnectionsItsServerTakes_data()
{
    // Requests at once to a new HTTP/2 host: how many, the streams its server allows on a
    // connection (0: no limit named), the connections it takes (0: any; a connection beyond them
    // is reset at its accept), whether each connection goes away after its first answer, each
    // answer's delay, and the most connections that may serve them.
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("takes");
    QTest::addColumn<bool>("goesAway");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("connections");
    QTest::newRow("a start, quick answers") << 3 << 0 << 0 << false << 0 << 1;
    QTest::newRow("a burst, quick answers") << 30 << 0 << 0 << false << 0 << 1;
    QTest::newRow("a start, two connections taken") << 3 << 0 << 2 << false << 0 << 1;
    QTest::newRow("a burst, two connections taken, four streams each") << 30 << 4 << 2 << false << 200 << 2;
    QTest::newRow("a burst, one stream, two connections taken") << 12 << 1 << 2 << false << 100 << 2;
    QTest::newRow("a burst, each connection going away after its first answer") << 30 << 0 << 0 << true << 100 << 30;
}

void TestHostQueue::aNewHostIsServedOverTheConnectionsItsServerTakes()
{
    // Every request is answered, sent once where it was acted on: a connection refused or sent
    // away before the request went on it costs the request its place in the queue, nothing more.
    QFETCH(int, requests);
    QFETCH(int, streams);
    QFETCH(int, takes);
    QFETCH(bool, goesAway);
    QFETCH(int, delayMs);
    QFETCH(int, connections);
    H2Server server;
    server.answer({H2Server::End::Whole, "ok", true, delayMs});
    if (streams > 0) server.allowStreams(streams);
    if (takes > 0) server.takeConnections(takes);
    if (goesAway) server.goAwayAfterFirstAnswer();
    NetworkTransport transport({server.caPath()});
    Sending sending{size_t(requests)};
    for (int i = 0; i < requests; ++i) {
        Request request = get(server.url(), 10s);
        request.totalTimeout = 60s;
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 60'000);
    for (int i = 0; i < requests; ++i)
        QVERIFY2(sending.sent[size_t(i)].result->ok(),
                 qPrintable(QStringLiteral("%1: %2").arg(i).arg(failure(sending.sent[size_t(i)].result))));
    QVERIFY2(server.connections() <= connections,
             qPrintable(
                 QStringLiteral("%1 connections (%2 reset)").arg(server.connections()).arg(server.resetConnections())));
    if (!goesAway) QCOMPARE(server.requests(), requests);
    QCOMPARE(server.answered(), requests); // each acted on once
    // Once one was reset, the host keeps to the connections its server took: only those tried
    // together with the first reset one were reset.
    QVERIFY2(server.resetConnections() <= 6 - takes,
             qPrintable(QStringLiteral("%1 connections reset").arg(server.resetConnections())));
}

void TestHostQueue::aPostPastTheLastStreamGoesAgain_data()
{
    // 30 at once, odd ones POSTs, to a new HTTP/2 host whose server (on a thread of its own) goes
    // away after each connection's first answer, naming that stream the last it takes; its
    // answers after 100 ms, and at once.
    QTest::addColumn<int>("delayMs");
    QTest::newRow("answers after 100 ms") << 100;
    QTest::newRow("answers at once") << 0;
}

void TestHostQueue::aPostPastTheLastStreamGoesAgain()
{
    // The server acted on none of those past the last stream: each goes again, whatever its method,
    // and every request is answered, each acted on once.
    QFETCH(int, delayMs);
    H2ServerThread h2;
    h2.server([&](H2Server &s) {
        s.answer({H2Server::End::Whole, "ok", true, delayMs});
        s.goAwayAfterFirstAnswer();
    });
    NetworkTransport transport({h2.server([](H2Server &s) { return s.caPath(); })});
    const QString url = h2.server([](H2Server &s) { return s.url(); });
    // (Three rounds: where a POST past the last stream is lost, one of them loses it.)
    constexpr int kRequests = 30;
    for (int round = 1; round <= 3; ++round) {
        Sending sending{size_t(kRequests)};
        for (int i = 0; i < kRequests; ++i) {
            Request request = get(url, 10s);
            if (i % 2 == 1) {
                request.method = "POST";
                request.body = "{}";
            }
            sending.send(transport, size_t(i), request);
        }
        QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 60'000);
        for (int i = 0; i < kRequests; ++i)
            QVERIFY2(
                sending.sent[size_t(i)].result->ok(),
                qPrintable(
                    QStringLiteral("round %1, %2: %3").arg(round).arg(i).arg(failure(sending.sent[size_t(i)].result))));
        QCOMPARE(h2.server([](H2Server &s) { return s.answered(); }), round * kRequests);
    }
}

void TestHostQueue::aServerThatActsOnNoRequestSeesAHandfulOfConnections_data()
{
    // An HTTP/2 server that takes no request on its new connections: it refuses every stream
    // (REFUSED_STREAM, how a server sheds load), or goes away naming no stream as each connection
    // starts. A GET and a POST alone, and five at once; each with an idle limit of 20 s.
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("told"); // what the error names
    QTest::newRow("every stream refused, a GET")
        << int(H2Server::End::Refused) << QByteArray("GET") << 1 << QStringLiteral("refused");
    QTest::newRow("every stream refused, a POST")
        << int(H2Server::End::Refused) << QByteArray("POST") << 1 << QStringLiteral("refused");
    QTest::newRow("every stream refused, five at once")
        << int(H2Server::End::Refused) << QByteArray("GET") << 5 << QStringLiteral("refused");
    QTest::newRow("going away as each connection starts, a GET")
        << int(H2Server::End::RefusedByGoaway) << QByteArray("GET") << 1 << QStringLiteral("went away");
    QTest::newRow("going away as each connection starts, a POST")
        << int(H2Server::End::RefusedByGoaway) << QByteArray("POST") << 1 << QStringLiteral("went away");
}

void TestHostQueue::aServerThatActsOnNoRequestSeesAHandfulOfConnections()
{
    // Each request goes again after the server did not act on it, but the host's next connections
    // come after a growing pause (100 ms, then 200 ms, ...), and a request met by that three times
    // ends, well within its limit, with an error that names what the server did: the server sees a
    // handful of connections per request, not a storm of them.
    QFETCH(int, end);
    QFETCH(QByteArray, method);
    QFETCH(int, requests);
    QFETCH(QString, told);
    H2Server server;
    server.answer({H2Server::End(end)});
    NetworkTransport transport({server.caPath()});
    Sending sending{size_t(requests)};
    for (int i = 0; i < requests; ++i) {
        Request request = get(server.url(), 20s);
        request.totalTimeout = 30s;
        request.method = method;
        if (method == "POST") request.body = "{}";
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    for (const Sent &sent : sending.sent) {
        QVERIFY2(!sent.result->ok(), "answered");
        QCOMPARE(sent.result->error().code, UrlError::CannotConnectToHost);
        QVERIFY2(sent.result->error().message.contains(told), qPrintable(sent.result->error().message));
        QVERIFY2(sent.atMs < 8000, qPrintable(QStringLiteral("ended after %1 ms").arg(sent.atMs)));
    }
    // Three tries, paced: 100 ms and 200 ms at least between them.
    if (requests == 1) QVERIFY2(sending.sent[0].atMs >= 300, qPrintable(QString::number(sending.sent[0].atMs)));
    QVERIFY2(server.connections() <= 4 * requests,
             qPrintable(QStringLiteral("%1 connections for %2 requests").arg(server.connections()).arg(requests)));
    QCOMPARE(server.answered(), 0);
}

void TestHostQueue::anAnswerEndsTheHostsPause()
{
    // A server that now and then takes no request on a new connection (it goes away as the
    // connection starts) and answers the request as it goes again: five such in turn, each
    // answered after the first pause alone (100 ms). The answer ends the host's pause, so the next
    // refusal is met as a first one, not with a pause twice as long each time (1.6 s by the fifth).
    H2Server server;
    server.goAwayAfterFirstAnswer();
    QList<H2Server::Answer> answers;
    for (int i = 0; i < 5; ++i)
        answers << H2Server::Answer{H2Server::End::RefusedByGoaway} << H2Server::Answer{};
    server.answers(answers);
    NetworkTransport transport({server.caPath()});
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const Result result = run(transport, get(server.url()));
        QVERIFY2(result.ok(), qPrintable(failure(result)));
        QVERIFY2(clock.elapsed() < 1000,
                 qPrintable(QStringLiteral("request %1 took %2 ms").arg(i).arg(clock.elapsed())));
    }
    QCOMPARE(server.answered(), 5);
}

void TestHostQueue::aRequestGoesBesideNoOtherOverHttp1_data()
{
    QTest::addColumn<bool>("changedNotes");
    QTest::newRow("libcurl's notes") << false;
    QTest::newRow("libcurl's notes worded otherwise") << true;
}

void TestHostQueue::aRequestGoesBesideNoOtherOverHttp1()
{
    // A host whose connections speak HTTP/2 (a stream a connection) and HTTP/1.1 in turn, the
    // HTTP/1.1 ones closing after their answer. While three carry a request each, their answers
    // held, a POST comes. libcurl takes the host for one that multiplexes as its last connection
    // made speaks HTTP/2, and offers the POST the HTTP/1.1 connection as the HTTP/2 ones are full:
    // there it would go behind the other request, on a connection the server closes after that
    // one's answer. It waits for a connection that may carry it instead, and is answered, each
    // request acted on once, whatever libcurl's notes say (the connection's TLS tells what it
    // speaks).
    QFETCH(bool, changedNotes);
    curlcalls::changeNotes(changedNotes);
    const auto restore = qScopeGuard([] { curlcalls::changeNotes(false); });
    H2Server server;
    server.allowStreams(1);
    server.alternateWithHttp1ThatCloses();
    H2Server::Answer held;
    held.held = true;
    server.answers({{}, held, held, held, {}});
    NetworkTransport transport({server.caPath()});
    QVERIFY(run(transport, get(server.url())).ok());
    Sending sending{4};
    sending.send(transport, 0, get(server.url(QStringLiteral("/a1"))));
    sending.send(transport, 1, get(server.url(QStringLiteral("/a2"))));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 3, 10'000);
    sending.send(transport, 2, get(server.url(QStringLiteral("/a3"))));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 4, 10'000);
    QCOMPARE(server.connections(), 3);
    // (Past the time a connection's first request settles it.)
    QTest::qWait(int(std::chrono::milliseconds(CurlLoop::kFirstAnswerWait).count()) + 100);
    std::atomic<bool> offered = false;
    curlcalls::atNote("Re-using existing connection", 1, [&offered] { offered = true; });
    Request post = get(server.url(QStringLiteral("/b")));
    post.method = "POST";
    post.body = "{}";
    sending.send(transport, 3, post);
    // libcurl offers it a connection it keeps (or makes it one): the answers go once it has.
    QTRY_VERIFY_WITH_TIMEOUT(offered || server.requests() == 5, 10'000);
    server.releaseAnswers();
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 20'000);
    for (const Sent &sent : sending.sent)
        QVERIFY2(sent.result->ok(), qPrintable(failure(sent.result)));
    QCOMPARE(server.requests(), 5);
}

void TestHostQueue::changedNotesOfLibcurlFailSafe_data()
{
    // What only libcurl's notes tell (a stream's id, a refused stream, a server going away and the
    // last stream it takes, that a connection carries HTTP/2), worded otherwise by another version
    // of libcurl: a POST alone to a server that refuses every stream, or that takes it and goes
    // away without an answer; a burst, half POSTs, to one that goes away after each first answer.
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("goesAway");
    QTest::newRow("every stream refused") << int(H2Server::End::Refused) << 1 << false;
    QTest::newRow("taken, then gone away") << int(H2Server::End::LostAfterGoaway) << 1 << false;
    QTest::newRow("a burst, going away after each first answer") << int(H2Server::End::Whole) << 30 << true;
}

void TestHostQueue::changedNotesOfLibcurlFailSafe()
{
    // No request is acted on twice, none acted on is lost unanswered, and each ends well within its
    // limit: no request goes again endlessly.
    QFETCH(int, end);
    QFETCH(int, requests);
    QFETCH(bool, goesAway);
    curlcalls::changeNotes(true);
    const auto restore = qScopeGuard([] { curlcalls::changeNotes(false); });
    H2Server server;
    server.answers({{H2Server::End(end), "ok", true, goesAway ? 100 : 0}, {}});
    if (goesAway) server.goAwayAfterFirstAnswer();
    NetworkTransport transport({server.caPath()});
    Sending sending{size_t(requests)};
    for (int i = 0; i < requests; ++i) {
        Request request = get(server.url(), 20s);
        request.totalTimeout = 30s;
        if (i % 2 == 0) {
            request.method = "POST";
            request.body = "{}";
        }
        sending.send(transport, size_t(i), request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    for (const Sent &sent : sending.sent)
        QVERIFY2(sent.atMs < 10'000, qPrintable(QStringLiteral("ended after %1 ms").arg(sent.atMs)));
    QCOMPARE(server.answered(), sending.answered());
    if (H2Server::End(end) == H2Server::End::LostAfterGoaway) {
        QCOMPARE(server.requests(), 1);
        QCOMPARE(sending.sent[0].result->error().code, UrlError::NetworkConnectionLost);
    }
    QVERIFY2(server.connections() <= 7 * requests, qPrintable(QString::number(server.connections())));
}

void TestHostQueue::aLiveFirstAddressIsNotGivenUpForADeadSecond()
{
    // A name with two addresses: the first of a host that answers its SYNs only after 5.5 s (its
    // backlog full until then: the system answers the SYN sent again at 6 or 7 s), the second of a
    // host that is down. Three at once with an idle limit of 10 s are all answered from the first
    // (libcurl, left to itself, gives the first of two addresses half the limit).
    QTcpServer live;
    DroppingListener slow("127.0.0.1", 0);
    QVERIFY(slow.ok());
    const DroppingListener dead("127.0.0.2", slow.port());
    QVERIFY(dead.ok());
    QObject::connect(&live, &QTcpServer::newConnection, &live, [&live] {
        while (QTcpSocket *socket = live.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("\r\n\r\n")) return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    curlcalls::resolveAs("slowfirst.test", {"127.0.0.1", "127.0.0.2"});
    NetworkTransport transport;
    constexpr size_t kRequests = 3;
    Sending sending(kRequests);
    for (size_t i = 0; i < kRequests; ++i) {
        Request request = get(QStringLiteral("http://slowfirst.test:%1/").arg(slow.port()), 10s);
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTest::qWait(5500);
    QVERIFY(slow.release(live));
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);

    for (size_t i = 0; i < kRequests; ++i)
        QVERIFY2(sending.sent[i].result->ok(), qPrintable(QStringLiteral("%1 (after %2 ms): %3")
                                                              .arg(i)
                                                              .arg(sending.sent[i].atMs)
                                                              .arg(failure(sending.sent[i].result))));
}

void TestHostQueue::aLoneRequestRacesTheNextAddress_data()
{
    // One request at a time, with an idle limit of 8 s, to a name with two addresses: the first of a
    // host that is down (its SYNs dropped) and the second live, a GET and a POST; the first of a
    // host that answers its SYNs only after 5.5 s, the second down; and the dead-first name whose
    // live address goes down, the other coming up, once it is known.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("deadFirst");
    QTest::addColumn<bool>("moves");
    QTest::newRow("GET, dead first") << QByteArray("GET") << true << false;
    QTest::newRow("POST, dead first") << QByteArray("POST") << true << false;
    QTest::newRow("GET, slow first, dead second") << QByteArray("GET") << false << false;
    QTest::newRow("GET, dead first, then the other way round") << QByteArray("GET") << true << true;
}

void TestHostQueue::aLoneRequestRacesTheNextAddress()
{
    // A dead first address costs a lone request a short while, not its idle limit, and the request
    // is sent once; a slow live one is not given up. A later lone request to the dead-first name
    // goes straight to the live address: one connection, no race; and should that address go down
    // and the other come up, it is answered from the other all the same.
    QFETCH(QByteArray, method);
    QFETCH(bool, deadFirst);
    QFETCH(bool, moves);
    const std::string name =
        "lone-" + method.toLower().toStdString() + (deadFirst ? "-dead" : "-slow") + (moves ? "-moves" : "") + ".test";
    RawServer live;
    live.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}});
    DroppingListener slow("127.0.0.1", 0);
    QVERIFY(slow.ok());
    const quint16 port = deadFirst ? live.port() : slow.port();
    DroppingListener dead("127.0.0.2", port);
    QVERIFY(dead.ok());
    if (deadFirst)
        curlcalls::resolveAs(name, {"127.0.0.2", "127.0.0.1"});
    else
        curlcalls::resolveAs(name, {"127.0.0.1", "127.0.0.2"});
    CountingServer other;
    NetworkTransport transport;
    const auto lone = [&] {
        Request request = get(QStringLiteral("http://%1:%2/").arg(QString::fromStdString(name)).arg(port), 8s);
        request.method = method;
        if (method == "POST") request.body = "once";
        request.totalTimeout = 30s;
        return request;
    };
    Sending sending(1);
    sending.send(transport, 0, lone());
    if (!deadFirst) {
        QTest::qWait(5500);
        QVERIFY(slow.release(other.server));
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 20'000);
    QVERIFY2(sending.sent[0].result->ok(), qPrintable(failure(sending.sent[0].result)));
    if (!deadFirst) {
        QCOMPARE(other.requests, 1);
        return;
    }
    QVERIFY2(sending.sent[0].atMs < 3000, qPrintable(QStringLiteral("answered after %1 ms").arg(sending.sent[0].atMs)));
    QCOMPARE(live.requests(), 1);

    if (moves) {
        live.stopListening();
        const DroppingListener down("127.0.0.1", port);
        QVERIFY(down.ok());
        QVERIFY(dead.release(other.server));
        Sending moved(1);
        moved.send(transport, 0, lone());
        QTRY_VERIFY_WITH_TIMEOUT(moved.allEnded(), 20'000);
        QVERIFY2(moved.sent[0].result->ok(), qPrintable(failure(moved.sent[0].result)));
        QVERIFY2(moved.sent[0].atMs < 3000, qPrintable(QStringLiteral("answered after %1 ms").arg(moved.sent[0].atMs)));
        QCOMPARE(other.requests, 1);
        return;
    }
    const int connections = live.connections();
    Sending again(1);
    again.send(transport, 0, lone());
    QTRY_VERIFY_WITH_TIMEOUT(again.allEnded(), 20'000);
    QVERIFY2(again.sent[0].result->ok(), qPrintable(failure(again.sent[0].result)));
    QCOMPARE(live.requests(), 2);
    QCOMPARE(live.connections(), connections + 1);
}

void TestHostQueue::aRememberedAddressOnlyOrdersTheDialling_data()
{
    // A name of two addresses, the first the resolver gives or the second live and the other down:
    // a lone request learns which. Then the live one goes silent (its SYNs dropped) and the other
    // comes up: a lone request, or a burst of three, each with an idle limit of 8 s.
    QTest::addColumn<bool>("liveFirst");
    QTest::addColumn<int>("requests");
    QTest::newRow("live first, then a burst") << true << 3;
    QTest::newRow("live second, then a burst") << false << 3;
    QTest::newRow("live second, then a lone request") << false << 1;
}

void TestHostQueue::aRememberedAddressOnlyOrdersTheDialling()
{
    // What the host's addresses were known as orders their dialling and decides nothing alone: each
    // request after the move is answered from the address that was down, as soon as a lone
    // request to a name whose first address is dead is (in a few hundred ms, not its idle limit).
    QFETCH(bool, liveFirst);
    QFETCH(int, requests);
    const std::string name =
        std::string("hint-") + (liveFirst ? "first-" : "second-") + std::to_string(requests) + ".test";
    RawServer live;
    live.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}});
    const quint16 port = live.port();
    DroppingListener dead("127.0.0.2", port);
    QVERIFY(dead.ok());
    if (liveFirst)
        curlcalls::resolveAs(name, {"127.0.0.1", "127.0.0.2"});
    else
        curlcalls::resolveAs(name, {"127.0.0.2", "127.0.0.1"});
    CountingServer other;
    NetworkTransport transport;
    const auto request = [&] {
        Request r = get(QStringLiteral("http://%1:%2/").arg(QString::fromStdString(name)).arg(port), 8s);
        r.totalTimeout = 30s;
        return r;
    };
    Sending first(1);
    first.send(transport, 0, request());
    QTRY_VERIFY_WITH_TIMEOUT(first.allEnded(), 20'000);
    QVERIFY2(first.sent[0].result->ok(), qPrintable(failure(first.sent[0].result)));
    QCOMPARE(live.requests(), 1);

    live.stopListening();
    const DroppingListener down("127.0.0.1", port);
    QVERIFY(down.ok());
    QVERIFY(dead.release(other.server));
    Sending moved{size_t(requests)};
    for (int i = 0; i < requests; ++i)
        moved.send(transport, size_t(i), request());
    QTRY_VERIFY_WITH_TIMEOUT(moved.allEnded(), 20'000);
    for (const Sent &sent : moved.sent) {
        QVERIFY2(sent.result->ok(), qPrintable(failure(sent.result)));
        QVERIFY2(sent.atMs < 3000, qPrintable(QStringLiteral("answered after %1 ms").arg(sent.atMs)));
    }
    QCOMPARE(other.requests, requests);
}

namespace {
// The process's TCP sockets over IPv4 other than those of `server` (one the client shut down and its
// server closed is connected to nothing, but its descriptor stays open).
int socketsBesides(quint16 server)
{
    int count = 0;
    anySocket([&](int, quint16 local, quint16) {
        count += local != server;
        return false;
    });
    return count;
}
} // namespace

void TestHostQueue::idleConnectionsBeyondTheBoundAreClosed()
{
    // One request to each of 1,000 names at one server that keeps its connections: once they are
    // answered, the connections kept idle come down to the loop's bound, their descriptors closed
    // (not merely ended) soon after, and a request after them is answered.
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 100}});
    NetworkTransport transport;
    constexpr size_t kNames = 1000;
    const int before = socketsBesides(server.port());
    Sending sending(kNames);
    for (size_t i = 0; i < kNames; ++i) {
        Request request = get(QStringLiteral("http://k%1.test:%2/").arg(i).arg(server.port()), 10s);
        request.dialAddress = QStringLiteral("127.0.0.1");
        request.totalTimeout = 30s;
        sending.send(transport, i, request);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QCOMPARE(sending.answered(), int(kNames));
    QTRY_VERIFY2_WITH_TIMEOUT(socketsBesides(server.port()) - before <= int(CurlLoop::kKeptConnections),
                              qPrintable(QStringLiteral("%1 sockets open").arg(socketsBesides(server.port()) - before)),
                              5000);
    Request after = get(QStringLiteral("http://k0.test:%1/").arg(server.port()), 10s);
    after.dialAddress = QStringLiteral("127.0.0.1");
    const Result r = run(transport, after);
    QVERIFY2(r.ok(), qPrintable(failure(r)));
}

void TestHostQueue::anIdleConnectionEndedBeforeADueSweepIsClosed()
{
    // Four names more than the loop keeps idle connections for, answered over connections the
    // server keeps: as they end, the four beyond the bound are ended, and a sweep is due 1.1 s
    // after the first of them. A request to a new name opens a connection half a second after that
    // (libcurl looks for dead connections then, and not again for a second: the due sweep finds
    // nothing) and is answered at once, and the connection beyond the bound then is ended before
    // the due sweep. It is closed all the same, long before its idle limit.
    RawServer server;
    NetworkTransport transport;
    auto request = [&](const QString &name) {
        Request r = get(QStringLiteral("http://%1.test:%2/").arg(name).arg(server.port()), 10s);
        r.dialAddress = QStringLiteral("127.0.0.1");
        return r;
    };
    // libcurl's looks so far are those of this test alone: the loop's connections, whatever other
    // tests left, go with its multi handle once it has been idle for its (short) limit.
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0}});
    QVERIFY(run(transport, request(QStringLiteral("idle"))).ok());
    const int multis = curlcalls::multisCleanedUp();
    {
        CurlLoop::instance()->setIdleLimit(1s);
        const auto restore = qScopeGuard([] { CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit); });
        QTRY_VERIFY_WITH_TIMEOUT(curlcalls::multisCleanedUp() > multis, 30'000);
    }

    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 1200}});
    constexpr size_t kNames = size_t(CurlLoop::kKeptConnections) + 4;
    const size_t endedBefore = curlcalls::shutdowns().size();
    Sending sending(kNames);
    for (size_t i = 0; i < kNames; ++i)
        sending.send(transport, i, request(QStringLiteral("k%1").arg(i)));
    QTRY_VERIFY_WITH_TIMEOUT(sending.allEnded(), 30'000);
    QCOMPARE(sending.answered(), int(kNames));
    const auto ended = curlcalls::shutdowns();
    QVERIFY2(ended.size() > endedBefore, "no connection beyond the bound was ended");
    // (The network thread waits for that moment inside its action for the new request, before
    // libcurl acts.)
    curlcalls::afterHandlesAdded(1, [first = ended[endedBefore]] { std::this_thread::sleep_until(first + 500ms); });
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0}});
    const Result r = run(transport, request(QStringLiteral("late")));
    QVERIFY2(r.ok(), qPrintable(failure(r)));
    // (The loop's bound holds whatever other tests left it: the count is the process's. Sweeps go
    // about a second apart; the idle limit is 30 s.)
    QTRY_VERIFY2_WITH_TIMEOUT(socketsBesides(server.port()) <= int(CurlLoop::kKeptConnections),
                              qPrintable(QStringLiteral("%1 sockets open").arg(socketsBesides(server.port()))), 10'000);
}

QTEST_GUILESS_MAIN(TestHostQueue)
#include "tst_hostqueue.moc"
