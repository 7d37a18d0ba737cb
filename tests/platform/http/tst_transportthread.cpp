// The transport's network thread as its callers meet it: a request goes at once whatever else is
// waiting on the network, libcurl is called on that thread alone, a cancellation from any thread
// ends a request once with nothing handed on after it, and the process ends cleanly with requests
// under way. Against plain local servers only.

#include "curlcalls.h"
#include "sendrequest.h"
#include "platform/http/curlloop.h"
#include "platform/http/networktransport.h"
#include "platform/http/proxylookups.h"
#include "platform/http/proxysettings.h"
#include "platform/http/transfer.h"
#include "support/droppinglistener.h"
#include "support/h2server.h"
#include "support/rawserver.h"
#include "support/socksproxy.h"
#include "support/silentport.h"
#include "testing/waitfor.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

using namespace platform;
using namespace platform::http;
using namespace httptest;
using namespace std::chrono_literals;

namespace {

// What a stand-in noted under its lock, as a list to compare (kept apart from Qt's shared
// containers, whose counts ThreadSanitizer sees only in part).
QStringList strings(const std::vector<std::string> &noted)
{
    QStringList list;
    for (const std::string &s : noted)
        list.append(QString::fromStdString(s));
    return list;
}

// Makes `factory` the desktop's proxy for the test's scope (Qt takes it and deletes it at the end).
struct DesktopFactory {
    explicit DesktopFactory(QNetworkProxyFactory *factory)
    {
        QNetworkProxyFactory::setApplicationProxyFactory(factory);
    }
    ~DesktopFactory() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    DesktopFactory(const DesktopFactory &) = delete;
    DesktopFactory &operator=(const DesktopFactory &) = delete;
};

// Starts `count` requests to `url` that stay under way until `token` is cancelled; `ended` counts
// those that ended.
std::vector<QCoro::Task<>> startMany(Transport &transport, const QString &url, int count, CancellationToken token,
                                     int &ended)
{
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back([](Transport &transport, QString url, CancellationToken token, int &ended) -> QCoro::Task<> {
            Request sent = get(url, 1h);
            co_await transport.send(std::move(sent), token);
            ++ended;
        }(transport, url, token, ended));
    return tasks;
}

// Whatever the test's outcome, the requests it started (`count` of them, counted in `ended`) end
// before what they count goes: a failure that leaves the test early cancels and waits for them.
[[nodiscard]] auto settleOnLeaving(CancellationSource &source, const int &ended, int count)
{
    return qScopeGuard([&source, &ended, count] {
        source.cancel();
        (void)QTest::qWaitFor([&] { return ended == count; }, 10'000);
    });
}

// The process's soft limit of descriptors lowered to `limit` (at most its hard limit) for the
// object's scope.
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_NOFILE, &m_before);
        rlimit low = m_before;
        low.rlim_cur = std::min(limit, m_before.rlim_max);
        m_ok = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_before); }
    SoftDescriptorLimit(const SoftDescriptorLimit &) = delete;
    SoftDescriptorLimit &operator=(const SoftDescriptorLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_before{};
    bool m_ok = false;
};

// Runs the test's event loop until `done` holds. It has no time limit of its own: what it waits for
// is what the test checks, however long a loaded machine takes to get there (one that never comes
// ends at the test function's limit).
template <typename Done> void waitUntil(Done done)
{
    while (!done())
        QTest::qWait(5);
}

// Returns once the network thread has made a whole turn begun after the call: what was due by then
// (a host's wait at its end) has been taken up, and what libcurl does at once for it (a new
// handle's connection) done. The thread counts each wait for its sockets as it begins it: the first
// to begin after the call ends before the second does, and the turn between the two began after
// the call. A wake-up (its idle limit set to what it is) ends the wait it is in.
void afterALoopTurn()
{
    const int polls = curlcalls::polls();
    for (int n = 1; n <= 2; ++n) {
        CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit);
        waitUntil([&] { return curlcalls::polls() >= polls + n; });
    }
}

// The event descriptors the process holds open now.
int eventDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(QLatin1String("[eventfd]"))) ++count;
    return count;
}

// A plain HTTP server on a thread of its own, for one request: it answers with a head and the
// first of many small chunks, then holds the rest until told, and sends it all in one write (so the
// network thread reads every piece while the caller's thread is still busy elsewhere), or with
// `gap` a chunk at a time, that long apart.
class HeldServer {
public:
    static constexpr int kPieces = 200;

    explicit HeldServer(std::chrono::microseconds gap = {}) : m_gap(gap)
    {
        m_listener = listenOnLoopback(4, m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HeldServer()
    {
        release();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/held").arg(m_port); }
    // The rest of the answer goes; returns once it is written.
    void release()
    {
        letGo();
        m_sent.wait();
    }
    // The same, at once.
    void letGo()
    {
        if (!m_released.exchange(true)) m_release.set_value();
    }

private:
    static QByteArray chunk(int i) { return "a\r\n" + QByteArray::number(1'000'000'000 + i).left(10) + "\r\n"; }

    void serve()
    {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd >= 0) {
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, n);
            }
            writeAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(0));
            m_release.get_future().wait();
            QByteArray rest;
            for (int i = 1; i < kPieces; ++i) {
                rest += chunk(i);
                if (m_gap.count() == 0) continue;
                writeAll(fd, std::exchange(rest, {}));
                std::this_thread::sleep_for(m_gap);
            }
            writeAll(fd, rest + "0\r\n\r\n");
            ::close(fd);
        }
        m_sentPromise.set_value();
    }
    static void writeAll(int fd, const QByteArray &bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return;
            done += n;
        }
    }

    const std::chrono::microseconds m_gap;
    int m_listener = -1;
    quint16 m_port = 0;
    std::promise<void> m_release;
    std::atomic<bool> m_released{false};
    std::promise<void> m_sentPromise;
    std::shared_future<void> m_sent{m_sentPromise.get_future()};
    std::thread m_thread;
};

// Plain HTTP servers on a thread of their own, one a port, for one request each: once each has
// read its request, the first answers when told, and the others all at once when told again (and
// say when those answers are written: on loopback they are then in the client's sockets).
// A port at `address` that takes connections and never answers (as MutePort, at another loopback
// address).
class MuteAt {
public:
    MuteAt(const char *address, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address, &at.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        ::listen(m_fd, SOMAXCONN);
    }
    ~MuteAt()
    {
        for (const int fd : m_taken)
            ::close(fd);
        ::close(m_fd);
    }
    MuteAt(const MuteAt &) = delete;
    MuteAt &operator=(const MuteAt &) = delete;
    int connections()
    {
        for (int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0;
             fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC))
            m_taken.push_back(fd);
        return int(m_taken.size());
    }

private:
    int m_fd = -1;
    std::vector<int> m_taken;
};

class ManyServers {
public:
    explicit ManyServers(int count)
    {
        for (int i = 0; i < count; ++i) {
            quint16 port = 0;
            m_listeners.push_back(listenOnLoopback(1, port));
            m_ports.push_back(port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~ManyServers()
    {
        answerFirst();
        answerRest();
        for (int fd : m_listeners)
            ::shutdown(fd, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_listeners)
            ::close(fd);
    }
    QString url(int i) const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_ports[size_t(i)]); }
    bool allRead(std::chrono::milliseconds limit) { return m_read.wait_for(limit) == std::future_status::ready; }
    bool restAnswered(std::chrono::milliseconds limit)
    {
        return m_answered.wait_for(limit) == std::future_status::ready;
    }
    void answerFirst()
    {
        if (!m_first.exchange(true)) m_firstGo.set_value();
    }
    void answerRest()
    {
        if (!m_rest.exchange(true)) m_restGo.set_value();
    }

private:
    void serve()
    {
        std::vector<int> connections;
        for (int listener : m_listeners) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) break;
            connections.push_back(fd);
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, n);
            }
        }
        m_readPromise.set_value();
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        m_firstGo.get_future().wait();
        if (!connections.empty())
            (void)::send(connections.front(), answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        m_restGo.get_future().wait();
        for (size_t i = 1; i < connections.size(); ++i)
            (void)::send(connections[i], answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        m_answeredPromise.set_value();
        for (int fd : connections)
            ::close(fd);
    }

    std::vector<int> m_listeners;
    std::vector<quint16> m_ports;
    std::promise<void> m_readPromise;
    std::future<void> m_read{m_readPromise.get_future()};
    std::promise<void> m_answeredPromise;
    std::future<void> m_answered{m_answeredPromise.get_future()};
    std::promise<void> m_firstGo;
    std::promise<void> m_restGo;
    std::atomic<bool> m_first{false};
    std::atomic<bool> m_rest{false};
    std::thread m_thread;
};

// Continuous time that moves only when told to (a machine asleep, or a caller's thread held up).
class SteppedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::nanoseconds continuous() const override { return m_continuous; }
    void step(Duration d) { m_continuous += d; }

private:
    std::chrono::nanoseconds m_continuous{std::chrono::hours(1)};
};

// The desktop's settings as libproxy gives them, through resolvers of its own (one a lookup
// thread): a host whose name starts with "held" is answered only once the test lets it go (a proxy
// script that takes its time); every host gets `answer`. It notes the hosts asked and how many
// lookups are held at once.
class HeldDesktop {
public:
    explicit HeldDesktop(QList<QByteArray> answer = {"direct://"}) : m_answer(std::move(answer))
    {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        ProxyLookups::setResolverMaker([this] { return std::make_unique<Resolver>(*this); });
    }
    ~HeldDesktop()
    {
        releaseAll();
        ProxyLookups::setResolverMaker(nullptr);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        // A lookup thread still inside a resolver of this desktop leaves it before it goes.
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_inside == 0; });
    }
    void release(const QString &host)
    {
        std::lock_guard lock(m_lock);
        m_released.insert(host.toStdString());
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_lock);
        m_all = true;
        m_changed.notify_all();
    }
    QStringList asked()
    {
        std::lock_guard lock(m_lock);
        return strings(m_asked);
    }
    QStringList askedUrls()
    {
        std::lock_guard lock(m_lock);
        return strings(m_askedUrls);
    }
    int heldNow()
    {
        std::lock_guard lock(m_lock);
        return m_held;
    }
    int mostHeldAtOnce()
    {
        std::lock_guard lock(m_lock);
        return m_mostHeld;
    }

private:
    struct Resolver final : ProxyResolver {
        explicit Resolver(HeldDesktop &desktop) : desktop(desktop) {}
        QList<QByteArray> proxiesFor(const QByteArray &url) override { return desktop.lookUp(url); }
        HeldDesktop &desktop;
    };
    QList<QByteArray> lookUp(const QByteArray &encoded)
    {
        const QUrl url = QUrl::fromEncoded(encoded);
        const std::string host = url.host().toStdString();
        std::unique_lock lock(m_lock);
        ++m_inside;
        m_asked.push_back(host);
        m_askedUrls.push_back(encoded.toStdString());
        if (url.host().startsWith(QLatin1String("held"))) {
            m_mostHeld = std::max(m_mostHeld, ++m_held);
            m_changed.wait(lock, [&] { return m_all || m_released.count(host); });
            --m_held;
        }
        --m_inside;
        m_changed.notify_all();
        return m_answer;
    }

    const QList<QByteArray> m_answer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;     // guarded by m_lock
    std::vector<std::string> m_askedUrls; // guarded by m_lock
    std::set<std::string> m_released;     // guarded by m_lock
    bool m_all = false;                   // guarded by m_lock
    int m_held = 0;                       // guarded by m_lock
    int m_mostHeld = 0;                   // guarded by m_lock
    int m_inside = 0;                     // guarded by m_lock
};

// Sends `request` and notes its result once it ends.
QCoro::Task<> sendNoting(Transport &transport, Request request, std::optional<Result> &result)
{
    result = co_await transport.send(std::move(request));
}

// A request for `host` (any name) answered by the local `server`.
Request toServerAs(const RawServer &server, const QString &host)
{
    QUrl url(server.url());
    url.setHost(host);
    Request request = get(url.toString());
    request.dialAddress = QStringLiteral("127.0.0.1");
    return request;
}

// Continuous time that takes its time to read once `slow` is set (a caller's thread that is
// held up now and then between two steps of its work).
class SlowClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::nanoseconds continuous() const override
    {
        if (slow) std::this_thread::sleep_for(2ms);
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    std::atomic<bool> slow{false};
};

// A plain HTTP server on loopback that never answers a request for /stall (and counts them) and
// answers any other at once, keeping its connection.
class StallingServer : public QObject {
public:
    StallingServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray &in = m_pending[socket];
                    in += socket->readAll();
                    for (qsizetype end = in.indexOf("\r\n\r\n"); end >= 0; end = in.indexOf("\r\n\r\n")) {
                        const bool stall = in.startsWith("GET /stall ");
                        in.remove(0, end + 4);
                        if (stall)
                            ++m_stalled;
                        else
                            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    }
                });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_pending.remove(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    ~StallingServer() override
    {
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }
    quint16 port() const { return m_server.serverPort(); }
    int stalled() const { return m_stalled; }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    int m_stalled = 0;
};

// The proxy variables of the environment, cleared for the test's scope and put back after it.
struct ProxyEnvironment {
    static constexpr const char *kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    ProxyEnvironment()
    {
        for (const char *name : kNames) {
            saved.append(qgetenv(name));
            qunsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (int i = 0; i < int(std::size(kNames)); ++i)
            if (saved[i].isNull())
                qunsetenv(kNames[i]);
            else
                qputenv(kNames[i], saved[i]);
    }
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;
    QByteArrayList saved;
};

constexpr auto kChildVariable = "VELMORA_TRANSPORT_ENDING_CHILD";

// The desktop's proxy, named after `delay` for hosts whose name starts with "slow" (a proxy script
// that takes its time), at once (none) for others; it notes the hosts it is asked about.
struct SlowDesktop : QNetworkProxyFactory {
    explicit SlowDesktop(std::chrono::milliseconds delay) : delay(delay) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        {
            std::lock_guard lock(m_lock);
            m_asked.push_back(query.url().host().toStdString());
        }
        if (query.url().host().startsWith(QLatin1String("slow"))) std::this_thread::sleep_for(delay);
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    // (Kept apart from Qt's shared containers, whose counts ThreadSanitizer sees only in part.)
    QStringList asked()
    {
        std::lock_guard lock(m_lock);
        return strings(m_asked);
    }
    const std::chrono::milliseconds delay;
    std::mutex m_lock;
    std::vector<std::string> m_asked;
};

// The child process of processEndsCleanlyWithRequestsInFlight: requests under way to a server that
// trickles its answer and to a port that never answers, and one whose desktop proxy takes 10 s to
// look up, then the application ends. The exit status is 0 when no libcurl call came after
// libcurl's global state was torn down.
int endWithRequestsInFlight(int argc, char **argv)
{
    auto *tasks = new std::vector<QCoro::Task<>>; // some never end, as in a process that quits
    int ended = 0;
    {
        QCoreApplication app(argc, argv);
        RawServer server;
        server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(1000, 'x'), true, 0, 10, 5}});
        SilentPort silent;
        NetworkTransport transport;
        *tasks = startMany(transport, silent.url(), 20, {}, ended);
        std::vector<QCoro::Task<>> streaming = startMany(transport, server.url(), 20, {}, ended);
        // (A factory with nothing of its own: the application's end frees it while the lookup
        // thread, not waited for, is still inside it.)
        struct Sleeping : QNetworkProxyFactory {
            QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
            {
                if (query.url().host() == QLatin1String("slow.test")) std::this_thread::sleep_for(10s);
                return {QNetworkProxy(QNetworkProxy::NoProxy)};
            }
        };
        QNetworkProxyFactory::setApplicationProxyFactory(new Sleeping);
        QUrl slowUrl(server.url());
        slowUrl.setHost(QStringLiteral("slow.test"));
        std::vector<QCoro::Task<>> lookingUp = startMany(transport, slowUrl.toString(), 1, {}, ended);
        QTimer::singleShot(300, &app, [&app] {
            // Its end begins: the test times what follows.
            std::fputs("ending\n", stdout);
            std::fflush(stdout);
            app.quit();
        });
        app.exec();
        if (ended != 0) return 2;
        // Half of the requests are dropped by their callers as the application ends, the others are
        // left as they are.
    }
    return curlcalls::callsAfterCleanup() == 0 ? 0 : 3;
}

constexpr auto kDiallingChildVariable = "VELMORA_TRANSPORT_DIALLING_CHILD";

// The child of aConnectionMadeAsTheLoopEndsOpensNoSocket: one request to an address that drops its
// SYNs, or (`racer`) to a name whose first address does so and whose second is a port nothing
// listens on, its attempt raced after a quarter second. Once the attempt's handle, or its racer's
// (the second handle added), is in libcurl, libcurl's next work (in which it makes that
// connection's socket) waits until the loop's end has begun (the application quits meanwhile).
// The exit status is 0 when the network thread opened no socket from then on.
int endWhileDialling(int argc, char **argv, bool racer)
{
    auto *tasks = new std::vector<QCoro::Task<>>; // never ends, as in a process that quits
    std::atomic<bool> ending{false};
    {
        QCoreApplication app(argc, argv);
        const DroppingListener dead("127.0.0.2", 0);
        if (!dead.ok()) return 2;
        curlcalls::resolveAs("dialling.test", {"127.0.0.2", "127.0.0.1"});
        // (The application quits at the word of the network thread, told through an atomic: what
        // Qt's queues hand between threads the thread checker does not see.)
        std::atomic<bool> quit{false};
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &app, [&] {
            if (quit) app.quit();
        });
        watch.start(5);
        curlcalls::afterHandlesAdded(racer ? 2 : 1, [&quit, &ending] {
            quit = true;
            // (The loop's end has begun once it is no longer to be had.)
            for (int waited = 0; CurlLoop::instance() && waited < 10'000; ++waited)
                std::this_thread::sleep_for(1ms);
            ending = !CurlLoop::instance();
            curlcalls::countSocketsOnThisThread();
        });
        int ended = 0;
        NetworkTransport transport;
        const QString url = QStringLiteral("http://%1:%2/")
                                .arg(racer ? QStringLiteral("dialling.test") : QStringLiteral("127.0.0.2"))
                                .arg(dead.port());
        *tasks = startMany(transport, url, 1, {}, ended);
        app.exec();
    }
    if (!ending) return 3;
    return curlcalls::socketsCounted() == 0 ? 0 : 4;
}

} // namespace

class TestTransportThread : public QObject {
    Q_OBJECT
private slots:
    void oneOriginHowEverItsPortIsWritten_data();
    void oneOriginHowEverItsPortIsWritten();
    void requestAfterManySilentStartsGoesAtOnce();
    void aHostThatStallsHoldsUpNoOtherHost();
    void aHostThatIsDownEndsEachRequestAtItsOwnLimit_data();
    void aHostThatIsDownEndsEachRequestAtItsOwnLimit();
    void aHostsBoundIsItsOwn_data();
    void aHostsBoundIsItsOwn();
    void handshakesThatStallCostNothingMore();
    void startsPastTheDescriptorLimitLeaveRoomForMore();
    void idleConnectionsTakeTheirPlaceInTheBound();
    void aBusyHttp2HostGoesOnWhileIdleConnectionsFillTheBound();
    void aBurstUnderALowDescriptorLimitIsAnswered();
    void hostsWaitingForTheBoundAreServedInTurn();
    void libcurlRunsOnItsOwnThreadOnly();
    void theDesktopsProxyIsAskedOffTheCallersThread();
    void aSlowProxyLookupHoldsNoTransferUp();
    void loopbackHopsWaitForNoLookup();
    void aSlowLookupHoldsUpOnlyTheHopsWaitingForItsAnswer();
    void lookupsGoOnABoundedNumberOfThreads();
    void theDesktopsAnswerIsTakenStrictly_data();
    void theDesktopsAnswerIsTakenStrictly();
    void aProxyOfNoKindTakenIsNotGoneAround();
    void theDesktopHearsNoCredentialsNorATunnelsPath();
    void libproxyFactoriesOnSeveralThreadsAtOnce();
    void hopsWaitingForOneAnswerShareItsLookup();
    void aCancelledHopIsLookedUpNowhere();
    void aRequestCancelledInItsHostsQueueIsNeverAdded();
    void anOriginIsAskedAgainAfterItsRequestsWereCancelled();
    void theEnvironmentNamesAProxyAsLibcurlReadsIt_data();
    void theEnvironmentNamesAProxyAsLibcurlReadsIt();
    void theEnvironmentsSocksProxyIsGivenNames_data();
    void theEnvironmentsSocksProxyIsGivenNames();
    void plainRequestsToOneAddressWaitForNoneThatStalls();
    void idleNetworkThreadMakesNoTurns();
    void aRequestEntersBetweenTwoReadySockets();
    void cancellingFromAnyThreadEndsOnceAndHandsNothingOn();
    void cancelsFromAnotherThreadAmidABatchHandNothingOn();
    void sinksThatCancelEachOthersRequestBothEnd();
    void aCancelOutsideASinkWaitsForAnotherThreadsPiece_data();
    void aCancelOutsideASinkWaitsForAnotherThreadsPiece();
    void requestsEndedWhileBytesPourInHearNothingMore();
    void piecesWaitingAtAnEndAreNotHandedOn_data();
    void aSecondSendingThreadRunsItsOwnLimits();
    void piecesWaitingAtAnEndAreNotHandedOn();
    void processEndsCleanlyWithRequestsInFlight();
    void aConnectionMadeAsTheLoopEndsOpensNoSocket_data();
    void aConnectionMadeAsTheLoopEndsOpensNoSocket();
};

void TestTransportThread::oneOriginHowEverItsPortIsWritten_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("http, its port named") << "http://host/a"
                                          << "http://host:80/b" << true;
    QTest::newRow("https, its port named") << "https://host/a"
                                           << "https://host:443/b" << true;
    QTest::newRow("case of scheme and host") << "HTTPS://Host/a"
                                             << "https://host/b" << true;
    QTest::newRow("user info is no part of it") << "https://u:p@host/a"
                                                << "https://host/b" << true;
    QTest::newRow("another port") << "https://host/a"
                                  << "https://host:8443/b" << false;
    QTest::newRow("the other scheme's port") << "http://host/a"
                                             << "http://host:443/b" << false;
    QTest::newRow("http against https") << "http://host/a"
                                        << "https://host/b" << false;
    QTest::newRow("same port, other scheme") << "http://host:8080/a"
                                             << "https://host:8080/b" << false;
    QTest::newRow("another host") << "https://host/a"
                                  << "https://host2/b" << false;
}

void TestTransportThread::oneOriginHowEverItsPortIsWritten()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(sameOrigin(QUrl(a), QUrl(b)), same);
    QCOMPARE(sameOrigin(QUrl(b), QUrl(a)), same);
}

void TestTransportThread::requestAfterManySilentStartsGoesAtOnce()
{
    // 200 requests to a host that never answers (connections that never become ready, over TLS
    // and not), then, once the network thread has set them all up, one to a server that answers
    // at once: it does not wait behind them, and its limit of 2 s is plenty. (Setting 200 up is
    // work that a loaded machine makes long: the limit judges what they cost after it.)
    SilentPort silent;
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    CurlLoop::instance();
    const int descriptorsBefore = eventDescriptors();
    const int handlesBefore = curlcalls::easyHandles();
    std::vector<QCoro::Task<>> tasks = startMany(transport, silent.url("https"), 150, source.token(), ended);
    std::vector<QCoro::Task<>> more = startMany(transport, silent.url("http"), 50, source.token(), ended);
    const auto settle = settleOnLeaving(source, ended, 200);
    // The caller's loop watches one descriptor for all of its requests, not one each.
    QVERIFY2(eventDescriptors() - descriptorsBefore <= 1,
             qPrintable(QStringLiteral("%1 more").arg(eventDescriptors() - descriptorsBefore)));
    QTRY_VERIFY_WITH_TIMEOUT(curlcalls::easyHandles() - handlesBefore >= 200, 60'000);
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Request request = get(server.url());
    request.totalTimeout = 2s;
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(r.response().body, QByteArray("ok"));
    QCOMPARE(ended, 0);
    source.cancel();
    QTRY_COMPARE(ended, 200);
}

void TestTransportThread::aHostThatStallsHoldsUpNoOtherHost()
{
    // 60 requests to a host that takes connections and never answers, each of its own
    // connection (as a bound request or a probe goes): a few connections go there (browsers'
    // six), the other requests wait their turn. 60 more over TLS to another such host, half of
    // them each of its own connection: its first handshake never ends, and they all wait for it
    // and for the connections made once the first has been slow (a host never reached takes six
    // descriptors at most). Meanwhile requests to other
    // hosts go at once: 12 at once to a slow server (more than one host's share: its own queue
    // moves as its answers end), one with a 1 s limit to a quick one, and requests to a closed
    // port end as refused at once, not at their limit.
    constexpr int kFew = 6;
    MutePort mute;
    NetworkTransport::Options unshared;
    unshared.reuseConnections = false;
    NetworkTransport fresh(unshared);
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> stalled = startMany(fresh, mute.url("http"), 60, source.token(), ended);
    MutePort muteTls;
    std::vector<QCoro::Task<>> unsharedTls = startMany(fresh, muteTls.url("https"), 30, source.token(), ended);
    std::vector<QCoro::Task<>> shared = startMany(transport, muteTls.url("https"), 30, source.token(), ended);
    const auto settle = settleOnLeaving(source, ended, 120);
    QTRY_COMPARE(muteTls.connections(), kFew);
    QTRY_VERIFY2(mute.connections() >= kFew, qPrintable(QString::number(mute.connections())));

    RawServer slow;
    slow.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 30}});
    int slowAnswered = 0;
    std::vector<QCoro::Task<>> slowTasks;
    for (int i = 0; i < 2 * kFew; ++i)
        slowTasks.push_back([](Transport &transport, QString url, int &answered) -> QCoro::Task<> {
            Request request = get(url);
            request.totalTimeout = 5s;
            const Result r = co_await transport.send(request);
            answered += r.ok() ? 1 : 0;
        }(transport, slow.url(), slowAnswered));
    RawServer quick;
    quick.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Request request = get(quick.url());
    request.totalTimeout = 1s;
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    quint16 closedPort = 0;
    {
        RawServer gone;
        closedPort = gone.port();
    }
    for (int i = 0; i < 2 * kFew; ++i) {
        Request refused = get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
        refused.totalTimeout = 1s;
        QCOMPARE(run(transport, refused).error().code, UrlError::CannotConnectToHost);
    }
    QTRY_COMPARE(slowAnswered, 2 * kFew);
    QCOMPARE(mute.connections(), kFew);
    QCOMPARE(muteTls.connections(), kFew);
    QCOMPARE(ended, 0);
    source.cancel();
    QTRY_COMPARE(ended, 120);
}

void TestTransportThread::aHostThatIsDownEndsEachRequestAtItsOwnLimit_data()
{
    // Requests at once to a host that is down, each with its idle limit (ms) and a whole limit of
    // 60 s: one that never answers the TLS handshake, and one that answers no connection at all
    // (its SYNs dropped). The host takes one request until a connection to it is ready, and those
    // waiting behind that first connection wait for the network as much as it does: each ends
    // timed out at its own idle limit, not one limit after another. The third row is three of the
    // client's API calls (getkey, check_app_version, add_push); in the last, each request names a
    // host of its own, all dialled at the one address, and the first two are cancelled at 1 s.
    QTest::addColumn<bool>("answersNoConnection");
    QTest::addColumn<QList<int>>("idleMs");
    QTest::addColumn<bool>("namesAtOneAddress");
    QTest::addColumn<int>("cancelled");
    QTest::newRow("TLS never answered, 10 at once") << false << QList<int>(10, 3000) << false << 0;
    QTest::newRow("SYNs dropped, 10 at once") << true << QList<int>(10, 3000) << false << 0;
    QTest::newRow("SYNs dropped, three API calls") << true << QList<int>{15000, 6000, 10000} << false << 0;
    QTest::newRow("TLS never answered, five names at one address, two cancelled")
        << false << QList<int>(5, 3000) << true << 2;
}

void TestTransportThread::aHostThatIsDownEndsEachRequestAtItsOwnLimit()
{
    QFETCH(bool, answersNoConnection);
    QFETCH(QList<int>, idleMs);
    QFETCH(bool, namesAtOneAddress);
    QFETCH(int, cancelled);
    MutePort mute;
    SilentPort silent;
    QVERIFY(silent.holdBacklog());
    const QString url = answersNoConnection ? silent.url("https") : mute.url("https");
    NetworkTransport transport;
    CancellationSource cancel;
    QTimer::singleShot(1000, [&cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    std::vector<std::optional<std::pair<int, qint64>>> ends(size_t(idleMs.size())); // code, when
    std::vector<QCoro::Task<>> tasks;
    for (qsizetype i = 0; i < idleMs.size(); ++i) {
        Request request = get(url, std::chrono::milliseconds(idleMs[i]));
        request.totalTimeout = 60s;
        if (namesAtOneAddress) {
            request.url.setHost(QStringLiteral("n%1.test").arg(i));
            request.dialAddress = QStringLiteral("127.0.0.1");
        }
        tasks.push_back([](Transport &transport, Request request, CancellationToken token, const QElapsedTimer &clock,
                           std::optional<std::pair<int, qint64>> &end) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request), token);
            end = std::pair{r.ok() ? 200 : r.error().code, clock.elapsed()};
        }(transport, request, i < cancelled ? cancel.token() : CancellationToken{}, clock, ends[size_t(i)]));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ends.begin(), ends.end(), [](const auto &e) { return e.has_value(); }),
                             60'000);
    for (qsizetype i = cancelled; i < idleMs.size(); ++i) {
        const auto [code, at] = *ends[size_t(i)];
        QCOMPARE(code, UrlError::TimedOut);
        // (Half a second for a loaded machine: the next limit is a whole limit later.)
        QVERIFY2(at >= idleMs[i] - 50 && at < idleMs[i] + 1500,
                 qPrintable(
                     QStringLiteral("request %1 (idle limit %2 ms) ended after %3 ms").arg(i).arg(idleMs[i]).arg(at)));
    }
}

void TestTransportThread::aHostsBoundIsItsOwn_data()
{
    // Hosts that share what libcurl counts its connections by, each as the caller named it: two
    // names dialled at one address (and the address by its own name), and two plain-http hosts
    // behind one HTTP proxy (the proxy here a server that answers each request itself).
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("names at one address") << false;
    QTest::newRow("plain http behind one proxy") << true;
}

void TestTransportThread::aHostsBoundIsItsOwn()
{
    // Six requests to a.test are held (ten sent: the rest wait their turn behind them); then
    // requests to the other hosts go at once, each answered within an idle limit of 3 s.
    QFETCH(bool, throughProxy);
    ProxyEnvironment environment;
    RawServer server;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    QList<RawServer::Answer> answers(6, {ok, true, 60'000});
    answers.append({ok});
    server.answers(answers);
    const QString port = QString::number(server.port());
    if (throughProxy) qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(port).toLatin1());
    const auto request = [&](const QString &host, std::chrono::milliseconds idle) {
        Request r = get(QStringLiteral("http://%1:%2/").arg(host, port), idle);
        r.totalTimeout = idle;
        if (!throughProxy) r.dialAddress = QStringLiteral("127.0.0.1");
        return r;
    };
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> held;
    for (int i = 0; i < 10; ++i)
        held.push_back([](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
            co_await transport.send(std::move(request), token);
            ++ended;
        }(transport, request(QStringLiteral("a.test"), 60s), source.token(), ended));
    const auto settle = settleOnLeaving(source, ended, 10);
    QTRY_COMPARE(server.requests(), 6);
    QStringList others{QStringLiteral("b.test")};
    if (!throughProxy) others.append(QStringLiteral("127.0.0.1"));
    for (const QString &host : others) {
        const Result r = run(transport, request(host, 3s));
        QVERIFY2(r.ok(), qPrintable(host + u' ' + (r.ok() ? QString() : r.error().message)));
    }
    QCOMPARE(server.requests(), 6 + int(others.size()));
    QCOMPARE(ended, 0);
}

void TestTransportThread::handshakesThatStallCostNothingMore()
{
    // 200 TLS handshakes that stall, one to each of 200 hosts: each costs the network thread its
    // first step, and nothing more while its host stays silent, whatever else the thread does (no
    // handle besides its request's: its address answered, and there is no other to race); once
    // they have all begun, a request to another host is answered within a limit of 1 s, and so is
    // one over a connection kept from before. (Their first steps are work that a loaded machine
    // makes long: the limit judges what they cost after it.)
    constexpr int kHosts = 200;
    std::vector<std::unique_ptr<MutePort>> hosts;
    for (int i = 0; i < kHosts; ++i)
        hosts.push_back(std::make_unique<MutePort>());
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    NetworkTransport transport;
    QVERIFY(run(transport, get(server.url())).ok()); // a connection kept
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    CancellationSource source;
    int ended = 0;
    const int stepsBefore = curlcalls::handshakeSteps();
    const int begunBefore = curlcalls::handshakesBegun();
    const int addedBefore = curlcalls::handlesAdded();
    std::vector<QCoro::Task<>> stalled;
    for (const auto &host : hosts)
        for (QCoro::Task<> &task : startMany(transport, host->url(), 1, source.token(), ended))
            stalled.push_back(std::move(task));
    const auto settle = settleOnLeaving(source, ended, kHosts);
    QTRY_COMPARE_WITH_TIMEOUT(curlcalls::handshakesBegun() - begunBefore, kHosts, 60'000);
    for (const QString &url : {other.url(), server.url()}) {
        Request request = get(url);
        request.totalTimeout = 1s;
        const Result r = run(transport, request);
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    }
    const auto connections = [&] {
        int sum = 0;
        for (const auto &host : hosts)
            sum += host->connections();
        return sum;
    };
    QTRY_COMPARE(connections(), kHosts);
    QTest::qWait(300); // the thread goes on with whatever else is ready
    const int steps = curlcalls::handshakeSteps() - stepsBefore;
    QVERIFY2(steps <= 2 * kHosts, qPrintable(QStringLiteral("%1 steps for %2 handshakes").arg(steps).arg(kHosts)));
    const int added = curlcalls::handlesAdded() - addedBefore;
    QVERIFY2(added == kHosts + 2, qPrintable(QStringLiteral("%1 handles for %2 requests").arg(added).arg(kHosts + 2)));
    source.cancel();
    QTRY_COMPARE(ended, kHosts);
}

void TestTransportThread::startsPastTheDescriptorLimitLeaveRoomForMore()
{
    // Under a common desktop limit of 1,024 descriptors, 2,000 requests (each of its own
    // connection) to a host that takes connections and never answers (over TLS and not) take a
    // few descriptors, not one each: a request made after them gets a connection of its own and
    // its answer, while they are all still under way (its own limits are far beyond the run: what
    // a loaded machine takes to set the 2,000 up fails nothing, and a request left waiting behind
    // them never ends). Spread over 50 such hosts they take no more than the process's cap.
    const SoftDescriptorLimit limit(1024);
    QVERIFY(limit.ok());
    NetworkTransport::Options unshared;
    unshared.reuseConnections = false;
    NetworkTransport fresh(unshared);
    NetworkTransport transport;
    {
        MutePort mute;
        CancellationSource source;
        int ended = 0;
        std::vector<QCoro::Task<>> tasks = startMany(fresh, mute.url("https"), 1000, source.token(), ended);
        std::vector<QCoro::Task<>> more = startMany(fresh, mute.url("http"), 1000, source.token(), ended);
        const auto settle = settleOnLeaving(source, ended, 2000);
        RawServer server;
        server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        Request request = get(server.url(), 1h);
        request.totalTimeout = 1h;
        const Result r = run(transport, request);
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(ended, 0);
        source.cancel();
        waitUntil([&] { return ended == 2000; });
    }
    // Many hosts, a few requests each or one each (each request a host's first): no more than the
    // process's cap go at once, a quarter of its 1,024 descriptors. The last: names of two
    // addresses each, the first of a host that is down (its SYNs dropped), the second one whose
    // TLS handshakes stall, so that each lone request is raced at the next address: the racers'
    // connections count as well.
    QCOMPARE(CurlLoop::connectionBound(), 256);
    const int kProcessCap = CurlLoop::connectionBound();
    for (const auto &row : {std::tuple{50, 40, false}, std::tuple{300, 1, false}, std::tuple{140, 1, true}}) {
        // (Named apart: clang 14's lambdas take no structured bindings.)
        const int hostCount = std::get<0>(row);
        const int each = std::get<1>(row);
        const bool raced = std::get<2>(row);
        std::vector<std::unique_ptr<MutePort>> hosts;
        std::vector<std::unique_ptr<SilentPort>> downs;
        std::vector<std::unique_ptr<MuteAt>> seconds;
        for (int i = 0; i < hostCount; ++i) {
            if (!raced) {
                hosts.push_back(std::make_unique<MutePort>());
                continue;
            }
            downs.push_back(std::make_unique<SilentPort>());
            QVERIFY(downs.back()->holdBacklog());
            seconds.push_back(std::make_unique<MuteAt>("127.0.0.2", downs.back()->port()));
        }
        CancellationSource source;
        int ended = 0;
        std::vector<QCoro::Task<>> stalled;
        for (int i = 0; i < hostCount; ++i) {
            QString url;
            if (raced) {
                const std::string name = "raced" + std::to_string(i) + ".test";
                curlcalls::resolveAs(name, {"127.0.0.1", "127.0.0.2"});
                url = QStringLiteral("https://%1:%2/").arg(QString::fromStdString(name)).arg(downs[size_t(i)]->port());
            } else {
                url = hosts[size_t(i)]->url("http");
            }
            for (QCoro::Task<> &task : startMany(fresh, url, each, source.token(), ended))
                stalled.push_back(std::move(task));
        }
        const auto settle = settleOnLeaving(source, ended, hostCount * each);
        // (A raced request that went holds a connection dialling its first address, which nothing
        // answers: its name was looked up as it went.)
        const auto dialling = [&] {
            if (!raced) return 0;
            std::set<std::string> names;
            for (const std::string &name : curlcalls::namesLookedUp())
                if (name.rfind("raced", 0) == 0) names.insert(name);
            return int(names.size());
        };
        const auto connections = [&] {
            int sum = dialling();
            for (const auto &host : hosts)
                sum += host->connections();
            for (const auto &second : seconds)
                sum += second->connections();
            return sum;
        };
        waitUntil([&] { return connections() >= kProcessCap; });
        // More would come as the hosts' first attempts have waited their while (the racers): every
        // attempt went before the bound was full, so once that while has passed since, and the
        // network thread has made a turn after it, all of them have come.
        const auto full = std::chrono::steady_clock::now();
        waitUntil([&] { return std::chrono::steady_clock::now() >= full + CurlLoop::kFirstAnswerWait; });
        afterALoopTurn();
        QVERIFY2(connections() == kProcessCap,
                 qPrintable(QStringLiteral("%1 hosts: %2 connections").arg(hostCount).arg(connections())));
        source.cancel();
        waitUntil([&] { return ended == hostCount * each; });
    }
}

// For a test's scope: a soft limit of 64 descriptors (the process's bound 16), and idle connections
// kept for an hour, so that only the bound closes them.
struct BoundOfSixteenKeptIdle {
    SoftDescriptorLimit limit{64};
    BoundOfSixteenKeptIdle() { CurlLoop::instance()->setIdleLimit(1h); }
    ~BoundOfSixteenKeptIdle() { CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit); }
};

void TestTransportThread::idleConnectionsTakeTheirPlaceInTheBound()
{
    // Under a soft limit of 64 descriptors (the process's bound 16), a request to each of 15 names
    // at a server that answers and keeps the connection, then one to another name that it never
    // answers: libcurl keeps the 15 connections idle, and with the one under way they fill the
    // bound. Then requests to new names, one after another, none answered, and six at once: each
    // goes once an idle connection has closed, never beside them all. Counted at the client, in
    // sockets open at once (one shut down and not closed yet holds its descriptor still), once the
    // server has read each request: the requests' own limits are far beyond the run, and the kept
    // connections outlast it, so that however slowly a loaded machine goes, only a connection past
    // the bound fails it.
    const BoundOfSixteenKeptIdle scope;
    QVERIFY(scope.limit.ok());
    const int bound = CurlLoop::connectionBound();
    QCOMPARE(bound, 16);
    StallingServer server;
    // The six of the burst go to a server of their own: libcurl looks at the connections it keeps
    // to the address a connection is for as it makes one, and would close those ended among them
    // before it opened another (not so for connections to other servers).
    StallingServer other;
    NetworkTransport transport;
    const auto stalled = [&] { return server.stalled() + other.stalled(); };
    const auto request = [&](const QString &name, const QString &path, quint16 port) {
        Request r = get(QStringLiteral("http://%1.test:%2%3").arg(name).arg(port).arg(path), 1h);
        r.dialAddress = QStringLiteral("127.0.0.1");
        r.totalTimeout = 1h;
        return r;
    };
    for (int i = 0; i < bound - 1; ++i) {
        const Result r = run(transport, request(QStringLiteral("kept%1").arg(i), QStringLiteral("/"), server.port()));
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    }
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> held;
    const auto settle = qScopeGuard([&] {
        source.cancel();
        (void)QTest::qWaitFor([&] { return ended == int(held.size()); }, 10'000);
    });
    CancellationSource early;
    const auto send = [&](const QString &name, quint16 port, CancellationToken token) {
        held.push_back([](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
            co_await transport.send(std::move(request), token);
            ++ended;
        }(transport, request(name, QStringLiteral("/stall"), port), token, ended));
    };
    // Sent, and read by the server.
    const auto hold = [&](const QString &name, CancellationToken token) {
        send(name, server.port(), token);
        waitUntil([&] { return stalled() == int(held.size()); });
    };
    hold(QStringLiteral("held"), source.token());
    // (Connections kept from earlier requests of the process, beyond the bound, close meanwhile.)
    waitUntil([&] { return curlcalls::connectionsOpen() <= bound; });
    QCOMPARE(curlcalls::connectionsOpen(), bound);
    (void)curlcalls::takeMostConnectionsOpen();
    for (int i = 1; i <= 3; ++i) {
        hold(QStringLiteral("new%1").arg(i), i == 1 ? source.token() : early.token());
        const int most = curlcalls::takeMostConnectionsOpen();
        QVERIFY2(most <= bound,
                 qPrintable(QStringLiteral("%1 connections open at once, %2 requests under way: the bound is %3")
                                .arg(most)
                                .arg(held.size())
                                .arg(bound)));
    }
    // Two of them cancelled, their connections closed: two places free. Then six at once, at once
    // after libcurl's last look for dead connections (it looks once a second at most, as it makes a
    // connection): two go, and as many idle connections as the four others take are ended together
    // and closed at one look (a handle of the loop's own), not one a look; none of the six goes
    // beside those still open.
    early.cancel();
    waitUntil([&] { return ended == 2 && curlcalls::connectionsOpen() == bound - 2; });
    const int handlesBefore = curlcalls::easyHandles();
    for (int i = 4; i <= 9; ++i)
        send(QStringLiteral("new%1").arg(i), other.port(), source.token());
    waitUntil([&] { return stalled() == int(held.size()); });
    const int most = curlcalls::takeMostConnectionsOpen();
    QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 connections open at once, %2 requests under way: the bound "
                                                      "is %3")
                                           .arg(most)
                                           .arg(held.size())
                                           .arg(bound)));
    // (A second look where a request's connection had libcurl look just before the first.)
    const int looks = curlcalls::easyHandles() - handlesBefore - 6;
    QVERIFY2(looks <= 2, qPrintable(QStringLiteral("%1 looks for dead connections for six requests").arg(looks)));
    QCOMPARE(ended, 2);
}

void TestTransportThread::aBusyHttp2HostGoesOnWhileIdleConnectionsFillTheBound()
{
    // Under a soft limit of 64 descriptors (the process's bound 16), ten idle connections kept
    // from requests to ten names, and six requests under way to an HTTP/2 host, their answers held:
    // the host counts six places, and the bound is full. Its next requests need no connection of
    // their own (they go as streams beside the others), but a place must be free for them: one idle
    // connection is ended for them, not one each, and they reach the server, not only once the
    // idle ones close at their limit (an hour here).
    const BoundOfSixteenKeptIdle scope;
    QVERIFY(scope.limit.ok());
    const int bound = CurlLoop::connectionBound();
    QCOMPARE(bound, 16);
    StallingServer server;
    H2Server h2;
    H2Server::Answer held;
    held.held = true;
    h2.answers({H2Server::Answer{}, held});
    NetworkTransport transport({h2.caPath()});
    for (int i = 0; i < 10; ++i) {
        Request r = get(QStringLiteral("http://kept%1.test:%2/").arg(i).arg(server.port()), 1h);
        r.dialAddress = QStringLiteral("127.0.0.1");
        const Result result = run(transport, r);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
    }
    // Its first request answered: the host is reached, its connection settled.
    const Result first = run(transport, get(h2.url(), 1h));
    QVERIFY2(first.ok(), qPrintable(first.ok() ? QString() : first.error().message));
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> sent;
    const auto settle = qScopeGuard([&] {
        source.cancel();
        h2.releaseAnswers();
        (void)QTest::qWaitFor([&] { return ended == int(sent.size()); }, 10'000);
    });
    const auto send = [&] {
        sent.push_back([](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
            co_await transport.send(std::move(request), token);
            ++ended;
        }(transport, get(h2.url(), 1h), source.token(), ended));
    };
    for (int i = 0; i < 6; ++i)
        send();
    waitUntil([&] { return h2.requests() == 7; });
    // (Connections kept from earlier requests of the process, beyond the bound, close meanwhile.)
    waitUntil([&] { return curlcalls::connectionsOpen() <= bound; });
    // Twenty more: one place is all their streams need, one idle connection ended for them.
    for (int i = 0; i < 20; ++i)
        send();
    QVERIFY2(QTest::qWaitFor([&] { return h2.requests() == 27; }, 20'000),
             qPrintable(QStringLiteral("%1 of 20 more requests sent: %2 connections open, the bound %3")
                            .arg(h2.requests() - 7)
                            .arg(curlcalls::connectionsOpen())
                            .arg(bound)));
    waitUntil([&] { return curlcalls::connectionsOpen() <= 10; });
    QVERIFY2(
        curlcalls::connectionsOpen() == 10,
        qPrintable(
            QStringLiteral("%1 idle connections ended for the host's streams").arg(11 - curlcalls::connectionsOpen())));
    QCOMPARE(ended, 0);
}

void TestTransportThread::aBurstUnderALowDescriptorLimitIsAnswered()
{
    // Under a soft limit of 64 descriptors (the process's bound a quarter of it), 100 requests at
    // once, each to a name of its own looked up on the way, at one server (in this process: its
    // ends of the connections count too) that answers each after 100 ms and closes: every one is
    // answered, none fails for want of a descriptor (a socket, or the pair of a name's lookup).
    // Before it, under the usual limit, a request to each of 40 names left its connection kept,
    // and their server has gone since (idle connections hold descriptors until libcurl closes
    // them). Three rounds: those of one round give way to the next. The requests' own limits are
    // far beyond the run, and what is counted is what they waited for, not how long: a loaded
    // machine fails none (bench_transport times the rounds).
    NetworkTransport transport;
    const auto burst = [&](const RawServer &server, const char *prefix, int names) {
        std::vector<std::optional<Result>> results{size_t(names)};
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < names; ++i) {
            const std::string name = prefix + std::to_string(i) + ".test";
            curlcalls::resolveAs(name, {"127.0.0.1"});
            Request request =
                get(QStringLiteral("http://%1:%2/").arg(QString::fromStdString(name)).arg(server.port()), 1h);
            request.totalTimeout = 1h;
            tasks.push_back([](Transport &transport, Request request, std::optional<Result> &result) -> QCoro::Task<> {
                result = co_await transport.send(std::move(request));
            }(transport, std::move(request), results[size_t(i)]));
        }
        waitUntil([&] { return std::all_of(results.begin(), results.end(), [](const auto &r) { return r; }); });
        QStringList failed;
        for (int i = 0; i < names; ++i) {
            const auto &r = results[size_t(i)];
            if (!r || !r->ok())
                failed << QStringLiteral("%1%2: %3")
                              .arg(QString::fromLatin1(prefix))
                              .arg(i)
                              .arg(!r ? QStringLiteral("not ended") : r->error().message);
        }
        return failed;
    };
    {
        RawServer keeps;
        keeps.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}});
        const QStringList failed = burst(keeps, "kept", 40);
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral("; "))));
    }
    const SoftDescriptorLimit limit(64);
    QVERIFY(limit.ok());
    QCOMPARE(CurlLoop::connectionBound(), 16);
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 100}});
    for (int round = 1; round <= 3; ++round) {
        const int handlesBefore = curlcalls::easyHandles();
        const QStringList failed = burst(server, qPrintable(QStringLiteral("low%1-").arg(round)), 100);
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("round %1, %2 failed: %3")
                                                  .arg(round)
                                                  .arg(failed.size())
                                                  .arg(failed.mid(0, 3).join(QStringLiteral("; ")))));
        // A connection that ends gives its descriptor to the next request at once, not at the
        // loop's next look for dead connections (a handle of libcurl's made for that alone, besides
        // the requests' hundred). Requests that waited for those looks would take one for each
        // sixteen that go after the first sixteen, six a round, however fast the machine: a round
        // takes the one that clears what the round before left, and at most two more where
        // libcurl was still making the connections of requests that had gone (names looked up on
        // a loaded machine) as others ended.
        const int looks = curlcalls::easyHandles() - handlesBefore - 100;
        QVERIFY2(looks <= 3,
                 qPrintable(QStringLiteral("round %1: %2 looks for dead connections").arg(round).arg(looks)));
    }
}

void TestTransportThread::hostsWaitingForTheBoundAreServedInTurn()
{
    // Under a soft limit of 64 descriptors (the process's bound 16), 20 requests to each of ten
    // names at one server that answers each after 100 ms, and once the bound is full, one request
    // to an eleventh name: it goes as its turn among the hosts comes, within a round or two of the
    // connections that end, not once the 200 before it are nearly all answered. Turns are counted
    // in answers, not in time: the requests' own limits are far beyond the run, so that however
    // slowly a loaded machine goes, only a turn that never comes fails one.
    const SoftDescriptorLimit limit(64);
    QVERIFY(limit.ok());
    QCOMPARE(CurlLoop::connectionBound(), 16);
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 100}});
    NetworkTransport transport;
    const auto request = [&](const QString &name) {
        Request r = get(QStringLiteral("http://%1.test:%2/").arg(name).arg(server.port()), 1h);
        r.dialAddress = QStringLiteral("127.0.0.1");
        r.totalTimeout = 1h;
        return r;
    };
    int ended = 0;
    int failed = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int host = 0; host < 10; ++host)
        for (int i = 0; i < 20; ++i)
            tasks.push_back([](Transport &transport, Request request, int &ended, int &failed) -> QCoro::Task<> {
                const Result result = co_await transport.send(std::move(request));
                ++ended;
                if (!result.ok()) ++failed;
            }(transport, request(QStringLiteral("turn-a%1").arg(host)), ended, failed));
    waitUntil([&] { return ended >= 16; });
    const int endedBefore = ended;
    const Result last = platform::testing::waitFor(transport.send(request(QStringLiteral("turn-z"))));
    QVERIFY2(last.ok(), qPrintable(last.ok() ? QString() : last.error().message));
    QVERIFY2(ended - endedBefore < 60,
             qPrintable(QStringLiteral("%1 of the others ended before it").arg(ended - endedBefore)));
    waitUntil([&] { return ended == 200; });
    QCOMPARE(failed, 0);
}

void TestTransportThread::libcurlRunsOnItsOwnThreadOnly()
{
    // Whatever the requests, libcurl is called on one thread, never the one that sends them (the
    // one that draws, in the application), and never to change a transfer from inside its own
    // callbacks.
    RawServer server;
    server.answers({{"HTTP/1.1 301 Moved\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n", false},
                    {"HTTP/1.1 204 No Content\r\n\r\nextra bytes", false},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}});
    NetworkTransport transport;
    QVERIFY(run(transport, get(server.url())).ok());
    QVERIFY(run(transport, get(server.url())).ok());
    const std::set<std::thread::id> threads = curlcalls::threads();
    QCOMPARE(threads.size(), size_t(1));
    QVERIFY(*threads.begin() != std::this_thread::get_id());
    QCOMPARE(curlcalls::changesFromCallbacks(), 0);
}

void TestTransportThread::theDesktopsProxyIsAskedOffTheCallersThread()
{
    // The desktop's proxy lookup may take its time (a settings daemon, a proxy script): the thread
    // that draws never waits for it. The desktop names no proxy here.
    struct Noting : QNetworkProxyFactory {
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
        {
            std::lock_guard lock(m_lock);
            threads.insert(std::this_thread::get_id());
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        std::set<std::thread::id> asked()
        {
            std::lock_guard lock(m_lock);
            return threads;
        }
        std::mutex m_lock;
        std::set<std::thread::id> threads;
    };
    RawServer server; // (a server's listening socket asks too)
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto *noting = new Noting;
    const DesktopFactory desktop(noting);
    NetworkTransport transport;
    // (Qt asks nothing for a loopback address: the request names a host, dialled here.)
    QUrl url(server.url());
    url.setHost(QStringLiteral("asked.test"));
    Request request = get(url.toString());
    request.dialAddress = QStringLiteral("127.0.0.1");
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    const std::set<std::thread::id> asked = noting->asked();
    QCOMPARE(int(asked.size()), 1);
    QVERIFY(!asked.count(std::this_thread::get_id()));
}

void TestTransportThread::aSlowProxyLookupHoldsNoTransferUp()
{
    // The desktop takes 2 s to name the proxy of one host (a proxy script, say). A transfer
    // already under way goes on meanwhile, and ends before that lookup does; requests cancelled
    // during their lookup or waiting for it never go out, and the waiting one is not looked up.
    struct Slow : QNetworkProxyFactory {
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
        {
            if (query.url().host() == QLatin1String("slow.test")) {
                ++asked;
                std::this_thread::sleep_for(2s);
                ++answered;
            }
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        std::atomic<int> asked{0};
        std::atomic<int> answered{0};
    };
    RawServer trickling; // (servers made before the factory: a listening socket asks too)
    trickling.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + QByteArray(20, 'x'), true, 0, 40, 20}});
    RawServer other;
    other.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto *slow = new Slow;
    const DesktopFactory desktop(slow);
    NetworkTransport transport;
    bool underWayEnded = false;
    bool endedBeforeTheLookup = false;
    QCoro::Task<> underWay = [](Transport &transport, QString url, Slow &slow, bool &ended,
                                bool &before) -> QCoro::Task<> {
        Request sent = get(url);
        const Result r = co_await transport.send(std::move(sent));
        before = r.ok() && slow.answered == 0;
        ended = true;
    }(transport, trickling.url(), *slow, underWayEnded, endedBeforeTheLookup);
    QTRY_COMPARE(trickling.requests(), 1);
    QUrl url(other.url());
    url.setHost(QStringLiteral("slow.test"));
    Request request = get(url.toString());
    request.dialAddress = QStringLiteral("127.0.0.1");
    const Result r = run(transport, request);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QTRY_VERIFY(underWayEnded);
    QVERIFY(endedBeforeTheLookup);

    CancellationSource source;
    int cancelled = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 2; ++i)
        tasks.push_back(
            [](Transport &transport, Request request, CancellationToken token, int &cancelled) -> QCoro::Task<> {
                const Result r = co_await transport.send(std::move(request), token);
                cancelled += !r.ok() && r.error().code == UrlError::Cancelled ? 1 : 0;
            }(transport, request, source.token(), cancelled));
    QTRY_COMPARE(slow->asked.load(), 2);
    source.cancel();
    QTRY_COMPARE(cancelled, 2);
    QTRY_COMPARE(slow->answered.load(), 2);
    QTest::qWait(100); // (where the requests would have gone once looked up)
    QCOMPARE(slow->asked.load(), 2);
    QCOMPARE(other.connections(), 1);
}

void TestTransportThread::loopbackHopsWaitForNoLookup()
{
    // While the desktop takes 2 s to name the proxy of one host, hops to localhost and to a
    // loopback address (for which Qt asks no proxy factory) go straight to their server, within a
    // limit of 1 s, and the desktop is not asked about them.
    RawServer server; // (made before the factory: a listening socket asks too)
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto *slow = new SlowDesktop(2s);
    const DesktopFactory desktop(slow);
    NetworkTransport transport;
    QUrl slowUrl(server.url());
    slowUrl.setHost(QStringLiteral("slow.test"));
    Request slowRequest = get(slowUrl.toString());
    slowRequest.dialAddress = QStringLiteral("127.0.0.1");
    bool slowAnswered = false;
    QCoro::Task<> lookingUp = [](Transport &transport, Request request, bool &answered) -> QCoro::Task<> {
        answered = (co_await transport.send(std::move(request))).ok();
    }(transport, slowRequest, slowAnswered);
    QTRY_COMPARE(slow->asked(), QStringList{QStringLiteral("slow.test")});
    for (const QString &host :
         {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}) {
        QUrl url(server.url());
        url.setHost(host);
        Request request = get(url.toString());
        request.dialAddress = QStringLiteral("127.0.0.1");
        request.totalTimeout = 1s;
        const Result r = run(transport, request);
        QVERIFY2(r.ok(), qPrintable(host + QLatin1String(": ") + (r.ok() ? QString() : r.error().message)));
    }
    QCOMPARE(slow->asked(), QStringList{QStringLiteral("slow.test")});
    QTRY_VERIFY_WITH_TIMEOUT(slowAnswered, 10000);
}

void TestTransportThread::aSlowLookupHoldsUpOnlyTheHopsWaitingForItsAnswer()
{
    // The desktop takes its time over the proxy of held-a.test (a proxy script, say). Meanwhile a
    // hop to held-b.test, whose lookup is slow too, is asked and answered as soon as its own
    // answer comes, and one to a third origin at once; a second hop to held-a.test waits for the
    // first one's answer and is not asked again.
    RawServer server; // (servers made before the desktop's settings are on: a listening socket asks)
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HeldDesktop desktop;
    NetworkTransport transport;
    std::optional<Result> a;
    std::optional<Result> a2;
    std::optional<Result> b;
    QCoro::Task<> sendA = sendNoting(transport, toServerAs(server, QStringLiteral("held-a.test")), a);
    QTRY_COMPARE(desktop.asked(), QStringList{QStringLiteral("held-a.test")});
    QCoro::Task<> sendA2 = sendNoting(transport, toServerAs(server, QStringLiteral("held-a.test")), a2);
    QCoro::Task<> sendB = sendNoting(transport, toServerAs(server, QStringLiteral("held-b.test")), b);
    QTRY_COMPARE(desktop.heldNow(), 2);
    desktop.release(QStringLiteral("held-b.test"));
    QTRY_VERIFY(b.has_value());
    QVERIFY2(b->ok(), qPrintable(b->ok() ? QString() : b->error().message));
    Request quick = toServerAs(server, QStringLiteral("quick.test"));
    quick.totalTimeout = 1s;
    const Result r = run(transport, quick);
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QVERIFY(!a && !a2);
    desktop.release(QStringLiteral("held-a.test"));
    QTRY_VERIFY(a.has_value() && a2.has_value());
    QVERIFY(a->ok() && a2->ok());
    QCOMPARE(desktop.asked().count(QStringLiteral("held-a.test")), 1);
}

void TestTransportThread::lookupsGoOnABoundedNumberOfThreads()
{
    // Ten origins whose lookups all take their time, asked one after another while lookup threads
    // that had finished theirs are still free (two at least): a few are asked at once, whichever
    // threads take them, the others wait their turn, and each is answered once the lookups before
    // it are.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HeldDesktop desktop;
    NetworkTransport transport;
    {
        std::optional<Result> first;
        std::optional<Result> second;
        QCoro::Task<> a = sendNoting(transport, toServerAs(server, QStringLiteral("held-first.test")), first);
        QCoro::Task<> b = sendNoting(transport, toServerAs(server, QStringLiteral("held-second.test")), second);
        QTRY_COMPARE(desktop.heldNow(), 2);
        desktop.release(QStringLiteral("held-first.test"));
        desktop.release(QStringLiteral("held-second.test"));
        QTRY_VERIFY(first && second);
    }
    constexpr int kOrigins = 10;
    std::vector<std::optional<Result>> results(kOrigins);
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kOrigins; ++i)
        tasks.push_back(sendNoting(transport, toServerAs(server, QStringLiteral("held-%1.test").arg(i)), results[i]));
    QTRY_COMPARE(desktop.heldNow(), ProxyLookups::kThreads);
    QTest::qWait(200); // (where more would be asked)
    QCOMPARE(desktop.heldNow(), ProxyLookups::kThreads);
    desktop.releaseAll();
    QTRY_VERIFY(std::all_of(results.begin(), results.end(), [](const auto &r) { return r.has_value(); }));
    for (const auto &r : results)
        QVERIFY2(r->ok(), qPrintable(r->ok() ? QString() : r->error().message));
    QCOMPARE(desktop.mostHeldAtOnce(), ProxyLookups::kThreads);
    QCOMPARE(desktop.asked().size(), kOrigins + 2);
}

void TestTransportThread::theDesktopsAnswerIsTakenStrictly_data()
{
    // What libproxy answers, in order of preference, and the proxy libcurl is given ("" direct;
    // "none": the hop does not go).
    QTest::addColumn<QByteArrayList>("answer");
    QTest::addColumn<QByteArray>("proxy");
    const QByteArray none = "none";
    QTest::newRow("direct") << QByteArrayList{"direct://"} << QByteArray();
    QTest::newRow("no answer at all") << QByteArrayList{} << QByteArray();
    QTest::newRow("http") << QByteArrayList{"http://proxy.test:3128"} << QByteArray("http://proxy.test:3128");
    QTest::newRow("http, trailing slash")
        << QByteArrayList{"http://proxy.test:3128/"} << QByteArray("http://proxy.test:3128");
    QTest::newRow("http, no port") << QByteArrayList{"http://proxy.test"} << QByteArray("http://proxy.test:8080");
    QTest::newRow("http, user and password")
        << QByteArrayList{"http://me:p%40ss%3Aw@proxy.test:3128"} << QByteArray("http://me:p%40ss:w@proxy.test:3128");
    QTest::newRow("http, IPv6") << QByteArrayList{"http://[::1]:3128"} << QByteArray("http://[::1]:3128");
    QTest::newRow("socks: version 5, the name resolved by the proxy")
        << QByteArrayList{"socks://socks.test:1080"} << QByteArray("socks5h://socks.test:1080");
    QTest::newRow("socks5") << QByteArrayList{"socks5://socks.test"} << QByteArray("socks5h://socks.test:1080");
    QTest::newRow("the first of the list") << QByteArrayList{"direct://", "http://proxy.test:3128"} << QByteArray();
    QTest::newRow("a kind not taken, then one taken")
        << QByteArrayList{"socks4://s.test:1080", "https://p.test:443", "http://proxy.test:3128"}
        << QByteArray("http://proxy.test:3128");
    QTest::newRow("a kind not taken, then direct")
        << QByteArrayList{"socks4://s.test:1080", "direct://"} << QByteArray();
    QTest::newRow("socks4 alone") << QByteArrayList{"socks4://s.test:1080"} << none;
    QTest::newRow("an https proxy alone") << QByteArrayList{"https://p.test:443"} << none;
    QTest::newRow("ftp alone") << QByteArrayList{"ftp://p.test:21"} << none;
    QTest::newRow("port 0") << QByteArrayList{"http://p.test:0"} << none;
    QTest::newRow("port past 65535") << QByteArrayList{"http://p.test:70000"} << none;
    QTest::newRow("no host") << QByteArrayList{"http://:3128"} << none;
    QTest::newRow("a path") << QByteArrayList{"http://p.test:3128/x"} << none;
    QTest::newRow("a query") << QByteArrayList{"http://p.test:3128?x"} << none;
    QTest::newRow("a line break") << QByteArrayList{"http://p.test:3128\r\nX: y"} << none;
    QTest::newRow("a space") << QByteArrayList{"http://p.test :3128"} << none;
    QTest::newRow("a blank in the user name") << QByteArrayList{"http://m e@p.test:3128"} << none;
    QTest::newRow("a control character") << QByteArrayList{"http://p.test:3128\x01"} << none;
    QTest::newRow("a delete character") << QByteArrayList{"http://p.te\x7fst:3128"} << none;
    QTest::newRow("no scheme") << QByteArrayList{"p.test:3128"} << none;
    QTest::newRow("garbage") << QByteArrayList{"::::"} << none;
}

void TestTransportThread::theDesktopsAnswerIsTakenStrictly()
{
    QFETCH(QByteArrayList, answer);
    QFETCH(QByteArray, proxy);
    const std::optional<QByteArray> chosen = chosenProxy(answer);
    QCOMPARE(chosen.value_or("none"), proxy);
}

void TestTransportThread::aProxyOfNoKindTakenIsNotGoneAround()
{
    // The desktop names only a proxy of a kind the client does not speak: the request fails as
    // unable to connect, and nothing goes to the server around that proxy. With "direct" after it,
    // the request goes straight to the server.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    {
        HeldDesktop desktop({"socks4://127.0.0.1:1"});
        NetworkTransport transport;
        const Result r = run(transport, toServerAs(server, QStringLiteral("elsewhere.test")));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, UrlError::CannotConnectToHost);
        QCOMPARE(server.requests(), 0);
    }
    HeldDesktop desktop({"socks4://127.0.0.1:1", "direct://"});
    NetworkTransport transport;
    const Result r = run(transport, toServerAs(server, QStringLiteral("elsewhere.test")));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(server.requests(), 1);
}

void TestTransportThread::theDesktopHearsNoCredentialsNorATunnelsPath()
{
    // A proxy script is handed what a browser hands it: no user and password, and of an https
    // URL (its path and query go inside the tunnel) the origin alone.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HeldDesktop desktop;
    NetworkTransport transport;
    Request plain = toServerAs(server, QStringLiteral("plain.test"));
    plain.url.setUserInfo(QStringLiteral("me:secret"));
    plain.url.setPath(QStringLiteral("/a/b"));
    plain.url.setQuery(QStringLiteral("q=1"));
    QVERIFY(run(transport, plain).ok());
    Request tunnelled = get(QStringLiteral("https://me:secret@tls.test:8443/private/path?token=x#f"), 1s);
    tunnelled.dialAddress = QStringLiteral("127.0.0.1");
    QVERIFY(!run(transport, tunnelled).ok()); // (no TLS server there)
    QCOMPARE(desktop.askedUrls(), (QStringList{QStringLiteral("http://plain.test:%1/a/b?q=1").arg(server.port()),
                                               QStringLiteral("https://tls.test:8443/")}));
}

void TestTransportThread::libproxyFactoriesOnSeveralThreadsAtOnce()
{
    // libproxy itself, a factory on each of several threads at once (as the lookup threads have
    // them), the proxy named by the environment: each thread gets the right answer every time.
    const QByteArray before = qgetenv("http_proxy");
    qputenv("http_proxy", "http://proxy.test:3128");
    const auto restore = qScopeGuard([&] {
        if (before.isNull())
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", before);
    });
    constexpr int kThreads = 4;
    constexpr int kLookups = 100;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::unique_ptr<ProxyResolver> resolver = makeDesktopResolver();
            for (int i = 0; i < kLookups; ++i) {
                const QByteArray url = "https://host-" + QByteArray::number(t * kLookups + i) + ".test/";
                right += chosenProxy(resolver->proxiesFor(url)) == QByteArray("http://proxy.test:3128") ? 1 : 0;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(right.load(), kThreads * kLookups);
}

void TestTransportThread::hopsWaitingForOneAnswerShareItsLookup()
{
    // Seven hops to a host whose proxy the desktop takes 500 ms to name: three over TLS to three
    // paths (a proxy sees none of a TLS hop's path), three to one plain URL and one to another.
    // Those waiting for an answer already asked take it: three lookups, not seven one after
    // another.
    MutePort mute;
    auto *slow = new SlowDesktop(500ms);
    const DesktopFactory desktop(slow);
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (const QString &url : {QStringLiteral("https://slow.test:%1/a"), QStringLiteral("https://slow.test:%1/b"),
                               QStringLiteral("https://slow.test:%1/c"), QStringLiteral("http://slow.test:%1/x"),
                               QStringLiteral("http://slow.test:%1/x"), QStringLiteral("http://slow.test:%1/x"),
                               QStringLiteral("http://slow.test:%1/y")}) {
        Request request = get(url.arg(mute.port()), 1h);
        request.dialAddress = QStringLiteral("127.0.0.1");
        tasks.push_back(
            [](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
                co_await transport.send(std::move(request), token);
                ++ended;
            }(transport, request, source.token(), ended));
    }
    QTRY_COMPARE(slow->asked().size(), 3);
    QTest::qWait(750); // (where a fourth lookup would end)
    QCOMPARE(slow->asked().size(), 3);
    QCOMPARE(ended, 0);
    source.cancel();
    QTRY_COMPARE(ended, 7);
}

void TestTransportThread::aCancelledHopIsLookedUpNowhere()
{
    // The desktop names a proxy for every host (one that refuses: no hop gets further than it).
    // Four origins' lookups take their time, so a fifth request waits for a lookup thread; it is
    // cancelled meanwhile, and a sixth's whole limit passes there. Neither reaches libcurl nor
    // the desktop once the lookups are free again: no transfer is set up for them and their host
    // names are asked of no resolver (a hop that went around the proxy would ask the system's). A
    // later request to the first's origin is looked up and goes to the proxy.
    HeldDesktop desktop({"http://127.0.0.1:1"});
    NetworkTransport transport;
    std::vector<std::optional<Result>> held(ProxyLookups::kThreads);
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < ProxyLookups::kThreads; ++i)
        tasks.push_back(sendNoting(transport, get(QStringLiteral("http://held-%1.test/").arg(i)), held[size_t(i)]));
    QTRY_COMPARE(desktop.heldNow(), ProxyLookups::kThreads);
    const int handlesBefore = curlcalls::easyHandles(); // (the held hops have none yet)
    CancellationSource source;
    std::optional<Result> cancelled;
    QCoro::Task<> cancelledTask = [](Transport &transport, CancellationToken token,
                                     std::optional<Result> &result) -> QCoro::Task<> {
        Request sent = get(QStringLiteral("http://held-cancelled.test/"));
        result = co_await transport.send(std::move(sent), token);
    }(transport, source.token(), cancelled);
    source.cancel();
    QTRY_VERIFY(cancelled.has_value());
    QCOMPARE(cancelled->error().code, UrlError::Cancelled);
    Request late = get(QStringLiteral("http://held-late.test/"));
    late.totalTimeout = 200ms;
    std::optional<Result> timedOut;
    QCoro::Task<> lateTask = sendNoting(transport, late, timedOut);
    QTRY_VERIFY(timedOut.has_value());
    QCOMPARE(timedOut->error().code, UrlError::TimedOut);
    desktop.releaseAll();
    QTRY_VERIFY(std::all_of(held.begin(), held.end(), [](const auto &r) { return r.has_value(); }));
    for (const auto &r : held)
        QCOMPARE(r->error().code, UrlError::CannotConnectToHost);
    // (The held hops went through the network thread and a refused connection since their lookup
    // threads were free again; no request since has cleared the ended ones out of their way.)
    QCOMPARE(desktop.asked().count(QStringLiteral("held-late.test")), 0);
    QCOMPARE(run(transport, get(QStringLiteral("http://held-cancelled.test/"))).error().code,
             UrlError::CannotConnectToHost);
    QCOMPARE(desktop.asked().count(QStringLiteral("held-cancelled.test")), 1);
    QCOMPARE(desktop.asked().count(QStringLiteral("held-late.test")), 0);
    QCOMPARE(curlcalls::easyHandles() - handlesBefore, ProxyLookups::kThreads + 1);
    for (const std::string &name : curlcalls::namesLookedUp())
        QVERIFY2(name.find("held") == std::string::npos, name.c_str());

    // Nor does a request cancelled before the network thread takes it (one that asks no proxy
    // lookup: the thread is held up in its action on another request's socket meanwhile).
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    std::promise<void> inAction;
    std::promise<void> letGo;
    curlcalls::holdNextSocketAction([&, go = letGo.get_future().share()] {
        inAction.set_value();
        (void)go.wait_for(10s);
    });
    bool released = false;
    const auto release = qScopeGuard([&] {
        curlcalls::holdNextSocketAction({});
        if (!released) letGo.set_value();
    });
    std::optional<Result> first;
    QCoro::Task<> firstTask = sendNoting(transport, get(server.url()), first);
    QVERIFY(inAction.get_future().wait_for(10s) == std::future_status::ready);
    const int handlesNow = curlcalls::easyHandles();
    CancellationSource early;
    std::optional<Result> dropped;
    QCoro::Task<> droppedTask = [](Transport &transport, QString url, CancellationToken token,
                                   std::optional<Result> &result) -> QCoro::Task<> {
        Request sent = get(url);
        result = co_await transport.send(std::move(sent), token);
    }(transport, server.url(), early.token(), dropped);
    early.cancel();
    QTRY_VERIFY(dropped.has_value());
    QCOMPARE(dropped->error().code, UrlError::Cancelled);
    letGo.set_value();
    released = true;
    QTRY_VERIFY(first.has_value());
    QVERIFY(first->ok());
    QCOMPARE(curlcalls::easyHandles(), handlesNow);
    QCOMPARE(server.requests(), 1);
}

void TestTransportThread::aRequestCancelledInItsHostsQueueIsNeverAdded()
{
    // Six requests to one host take its share; a seventh waits its turn. It is cancelled while the
    // network thread is inside the action that ends one of the six, which makes room for it: the
    // room goes to no request its caller is done with (its removal comes after that action), so
    // it never reaches libcurl, and the server sees six requests.
    RawServer server;
    RawServer::Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    answer.delayMs = 300;
    server.answers({answer});
    NetworkTransport transport;
    std::vector<std::optional<Result>> first(6);
    std::vector<QCoro::Task<>> tasks;
    for (auto &result : first)
        tasks.push_back(sendNoting(transport, get(server.url()), result));
    QTRY_COMPARE(server.requests(), 6);
    // (The server answers on this thread: it is waited for with the event loop running.)
    std::atomic<bool> inAction = false;
    std::promise<void> letGo;
    curlcalls::holdNextSocketAction([&, go = letGo.get_future().share()] {
        inAction = true;
        (void)go.wait_for(10s);
    });
    bool released = false;
    const auto release = qScopeGuard([&] {
        curlcalls::holdNextSocketAction({});
        if (!released) letGo.set_value();
    });
    CancellationSource source;
    std::optional<Result> waiting;
    QCoro::Task<> waitingTask = [](Transport &transport, QString url, CancellationToken token,
                                   std::optional<Result> &result) -> QCoro::Task<> {
        Request sent = get(url);
        result = co_await transport.send(std::move(sent), token);
    }(transport, server.url(), source.token(), waiting);
    QTRY_VERIFY(inAction.load());
    const int added = curlcalls::handlesAdded();
    source.cancel();
    QTRY_VERIFY(waiting.has_value());
    QCOMPARE(waiting->error().code, UrlError::Cancelled);
    letGo.set_value();
    released = true;
    QTRY_VERIFY(std::all_of(first.begin(), first.end(), [](const auto &r) { return r.has_value(); }));
    for (const auto &r : first)
        QVERIFY(r->ok());
    QTest::qWait(300);
    QCOMPARE(curlcalls::handlesAdded(), added);
    QCOMPARE(server.requests(), 6);
}

void TestTransportThread::anOriginIsAskedAgainAfterItsRequestsWereCancelled()
{
    // Four requests cancelled while their origins' proxies are looked up, and a fifth cancelled
    // while it waited for a lookup thread: later requests to each of those origins are looked up
    // and answered (none is left marked as being asked).
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HeldDesktop desktop;
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i <= ProxyLookups::kThreads; ++i)
        tasks.push_back(
            [](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
                co_await transport.send(std::move(request), token);
                ++ended;
            }(transport, toServerAs(server, QStringLiteral("held-%1.test").arg(i)), source.token(), ended));
    QTRY_COMPARE(desktop.heldNow(), ProxyLookups::kThreads);
    source.cancel();
    QTRY_COMPARE(ended, ProxyLookups::kThreads + 1);
    desktop.releaseAll();
    for (int i = 0; i <= ProxyLookups::kThreads; ++i) {
        Request later = toServerAs(server, QStringLiteral("held-%1.test").arg(i));
        later.totalTimeout = 5s;
        const Result r = run(transport, later);
        QVERIFY2(r.ok(),
                 qPrintable(QStringLiteral("held-%1.test: %2").arg(i).arg(r.ok() ? QString() : r.error().message)));
    }
    QCOMPARE(server.requests(), ProxyLookups::kThreads + 1);
}

void TestTransportThread::theEnvironmentNamesAProxyAsLibcurlReadsIt_data()
{
    // The proxy variables set, and whether they name a proxy for http and for https as libcurl
    // reads them (an upper-case HTTP_PROXY it leaves alone; an empty value is none). Where they
    // name none, the desktop is asked.
    QTest::addColumn<QByteArrayList>("variables");
    QTest::addColumn<bool>("forHttp");
    QTest::addColumn<bool>("forHttps");
    const QByteArray p = "=http://127.0.0.1:1";
    QTest::newRow("none") << QByteArrayList{} << false << false;
    QTest::newRow("HTTP_PROXY alone") << QByteArrayList{"HTTP_PROXY" + p} << false << false;
    QTest::newRow("http_proxy") << QByteArrayList{"http_proxy" + p} << true << false;
    QTest::newRow("HTTPS_PROXY") << QByteArrayList{"HTTPS_PROXY" + p} << false << true;
    QTest::newRow("https_proxy") << QByteArrayList{"https_proxy" + p} << false << true;
    QTest::newRow("ALL_PROXY") << QByteArrayList{"ALL_PROXY" + p} << true << true;
    QTest::newRow("all_proxy") << QByteArrayList{"all_proxy" + p} << true << true;
    QTest::newRow("HTTP_PROXY and HTTPS_PROXY") << QByteArrayList{"HTTP_PROXY" + p, "HTTPS_PROXY" + p} << false << true;
    QTest::newRow("empty http_proxy, ALL_PROXY") << QByteArrayList{"http_proxy=", "ALL_PROXY" + p} << true << true;
    QTest::newRow("empty https_proxy, HTTPS_PROXY")
        << QByteArrayList{"https_proxy=", "HTTPS_PROXY" + p} << false << true;
    QTest::newRow("empty values only") << QByteArrayList{"http_proxy=", "HTTPS_PROXY=", "all_proxy="} << false << false;
}

void TestTransportThread::theEnvironmentNamesAProxyAsLibcurlReadsIt()
{
    QFETCH(QByteArrayList, variables);
    QFETCH(bool, forHttp);
    QFETCH(bool, forHttps);
    const ProxyEnvironment environment;
    for (const QByteArray &variable : variables) {
        const qsizetype equals = variable.indexOf('=');
        qputenv(variable.left(equals).constData(), variable.mid(equals + 1));
    }
    QCOMPARE(environmentNamesProxy(QStringLiteral("http")), forHttp);
    QCOMPARE(environmentNamesProxy(QStringLiteral("https")), forHttps);
    // An http request: the desktop is asked for its proxy unless the environment names one.
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    HeldDesktop desktop;
    NetworkTransport transport;
    const Result r = run(transport, toServerAs(server, QStringLiteral("env.test")));
    QCOMPARE(desktop.asked().count(QStringLiteral("env.test")), forHttp ? 0 : 1);
    if (!forHttp) QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
}

void TestTransportThread::theEnvironmentsSocksProxyIsGivenNames_data()
{
    // A SOCKS proxy named in the environment resolves the names of the hops it carries, as the
    // desktop's does: none is looked up here (a name the user reaches through it never leaks to the
    // local resolver). The variable set ("PROXY" stands for the proxy's host and port), and the
    // place the proxy is asked for ("NAME" the hop's host name and port, empty: the hop goes
    // straight to its host). Only the proxy knows the name.
    QTest::addColumn<QByteArrayList>("variables");
    QTest::addColumn<QString>("asked");
    QTest::newRow("socks5") << QByteArrayList{"all_proxy=socks5://PROXY"} << "NAME";
    QTest::newRow("socks5h") << QByteArrayList{"ALL_PROXY=socks5h://PROXY"} << "NAME";
    QTest::newRow("socks4") << QByteArrayList{"http_proxy=socks4://PROXY"} << "NAME";
    QTest::newRow("socks4a") << QByteArrayList{"all_proxy=socks4a://PROXY"} << "NAME";
    QTest::newRow("socks") << QByteArrayList{"all_proxy=socks://PROXY"} << "NAME";
    QTest::newRow("SOCKS5, upper case") << QByteArrayList{"all_proxy=SOCKS5://PROXY"} << "NAME";
    QTest::newRow("no_proxy still holds") << QByteArrayList{"all_proxy=socks5://PROXY", "no_proxy=127.0.0.1"} << "";
}

void TestTransportThread::theEnvironmentsSocksProxyIsGivenNames()
{
    QFETCH(QByteArrayList, variables);
    QFETCH(QString, asked);
    const ProxyEnvironment environment;
    SocksProxy proxy;
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const QString name = QStringLiteral("socks-env.test");
    proxy.route(name, QStringLiteral("127.0.0.1"));
    for (const QByteArray &variable : variables) {
        const qsizetype equals = variable.indexOf('=');
        qputenv(variable.left(equals).constData(),
                QByteArray(variable.mid(equals + 1)).replace("PROXY", "127.0.0.1:" + QByteArray::number(proxy.port())));
    }
    NetworkTransport transport;
    const size_t lookedUpBefore = curlcalls::namesLookedUp().size();
    const bool direct = asked.isEmpty();
    const QString host = direct ? QStringLiteral("127.0.0.1") : name;
    const Result r = run(transport, get(QStringLiteral("http://%1:%2/").arg(host).arg(server.port()), 5s));
    QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
    QCOMPARE(proxy.log(), direct ? QStringList{} : QStringList{QStringLiteral("%1:%2").arg(name).arg(server.port())});
    const std::vector<std::string> lookedUp = curlcalls::namesLookedUp();
    QVERIFY2(std::find(lookedUp.begin() + qsizetype(lookedUpBefore), lookedUp.end(), name.toStdString()) ==
                 lookedUp.end(),
             "the hop's name was looked up outside the proxy");
}

void TestTransportThread::plainRequestsToOneAddressWaitForNoneThatStalls()
{
    // Five plain-http requests to a.test whose answers never come; then, at the same address and
    // port, requests to b.test, to the address itself and a quick one to a.test (a sixth
    // connection, within a host's six): each is answered within 3 s. Plain http never shares a
    // connection between requests at once, so none of them waits to learn whether it could.
    constexpr int kStalled = 5;
    StallingServer server;
    NetworkTransport transport;
    CancellationSource source;
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kStalled; ++i) {
        Request stall = get(QStringLiteral("http://a.test:%1/stall").arg(server.port()), 1h);
        stall.dialAddress = QStringLiteral("127.0.0.1");
        tasks.push_back(
            [](Transport &transport, Request request, CancellationToken token, int &ended) -> QCoro::Task<> {
                co_await transport.send(std::move(request), token);
                ++ended;
            }(transport, stall, source.token(), ended));
    }
    const auto settle = settleOnLeaving(source, ended, kStalled);
    QTRY_VERIFY(server.stalled() >= 1);
    for (const QString &host : {QStringLiteral("b.test"), QStringLiteral("127.0.0.1"), QStringLiteral("a.test")}) {
        Request quick = get(QStringLiteral("http://%1:%2/quick").arg(host).arg(server.port()));
        quick.dialAddress = QStringLiteral("127.0.0.1");
        quick.totalTimeout = 3s;
        const Result r = run(transport, quick);
        QVERIFY2(r.ok(), qPrintable(host + QLatin1String(": ") + (r.ok() ? QString() : r.error().message)));
    }
    QTRY_COMPARE(server.stalled(), kStalled);
    QCOMPARE(ended, 0);
}

void TestTransportThread::aRequestEntersBetweenTwoReadySockets()
{
    // Forty answers arrive while the network thread is held up, so its next wait finds all their
    // sockets ready at once. A request made while it acts on the first of them enters the multi
    // handle before it acts on the next one, not after the other 38.
    constexpr int kServers = 40;
    ManyServers servers(kServers);
    RawServer quick;
    quick.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    NetworkTransport transport;
    std::vector<std::optional<Result>> results(kServers);
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kServers; ++i)
        tasks.push_back(sendNoting(transport, get(servers.url(i), 60s), results[size_t(i)]));
    QVERIFY(servers.allRead(10s));
    // libcurl's own moments for the new connections (some 200 ms after each began; the end of their
    // connect time-out, their idle limit, a minute on) have passed,
    // and the network thread waits for nothing but sockets: an action on one socket also runs every
    // transfer whose moment has come, and would find their answers before the thread looked at
    // their sockets (when the hold below outlasted those moments, as on a loaded machine, the
    // forty answers were all taken inside the first action and no batch was left to look at).
    QTRY_VERIFY(curlcalls::lastPollLimitMs() == -1 || curlcalls::lastPollLimitMs() > 10'000);

    // The network thread is held inside its action on the first answer while the others arrive.
    std::promise<void> held;
    std::promise<void> arrived;
    curlcalls::holdNextSocketAction([&, go = arrived.get_future().share()] {
        held.set_value();
        (void)go.wait_for(10s);
    });
    // Inside its first action on the ones that arrived meanwhile, a request is made.
    std::promise<void> batch;
    std::promise<void> posted;
    curlcalls::atBatch(kServers / 2, [&, go = posted.get_future().share()] {
        batch.set_value();
        (void)go.wait_for(10s);
    });
    const auto release = qScopeGuard([&] {
        curlcalls::holdNextSocketAction({});
        curlcalls::atBatch(0, {});
    });
    servers.answerFirst();
    QVERIFY(held.get_future().wait_for(10s) == std::future_status::ready);
    servers.answerRest();
    // The answers are in this side's sockets before the network thread looks again (a fixed pause
    // for them was too short on a loaded machine: the server's thread had not written them all,
    // the thread found fewer ready at once than the test needs, and the test's next wait failed).
    QVERIFY(servers.restAnswered(10s));
    arrived.set_value();
    QVERIFY(batch.get_future().wait_for(10s) == std::future_status::ready);
    const int actions = curlcalls::socketActions();
    std::optional<Result> quickResult;
    QCoro::Task<> quickTask = sendNoting(transport, get(quick.url()), quickResult);
    posted.set_value();
    QTRY_VERIFY(quickResult.has_value());
    QVERIFY(quickResult->ok());
    QTRY_VERIFY(std::all_of(results.begin(), results.end(), [](const auto &r) { return r && r->ok(); }));
    QCOMPARE(curlcalls::socketActionsAtNextAdd(), actions);
}

void TestTransportThread::idleNetworkThreadMakesNoTurns()
{
    // Once its requests have ended (a connection kept, a request to a silent host cancelled), the
    // network thread waits without turning: no wake-up to look whether there is work.
    SilentPort silent;
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    NetworkTransport transport;
    QVERIFY(run(transport, get(server.url())).ok());
    CancellationSource source;
    QTimer::singleShot(50, &server, [&] { source.cancel(); });
    QCOMPARE(run(transport, get(silent.url()), source.token()).error().code, UrlError::Cancelled);
    const int before = curlcalls::polls();
    QTest::qWait(500); // a stretch of idle time, watched
    QVERIFY2(curlcalls::polls() - before <= 2, qPrintable(QString::number(curlcalls::polls() - before)));
    // Nor once its kept connections have closed (after the idle limit: 30 s, 300 ms here).
    CurlLoop::instance()->setIdleLimit(300ms);
    struct Restore {
        ~Restore() { CurlLoop::instance()->setIdleLimit(CurlLoop::kIdleConnectionLimit); }
    } restore;
    QTRY_COMPARE(server.open(), 0);
    const int closed = curlcalls::polls();
    QTest::qWait(500);
    QVERIFY2(curlcalls::polls() - closed <= 2, qPrintable(QString::number(curlcalls::polls() - closed)));
    // Nor while an answer's head has stopped halfway (the thread waits for its next bytes).
    const QByteArray half = "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 2\r\n";
    RawServer halting;
    halting.answers({{half + "Content-Length: 2\r\n\r\nok", true, 0, int(half.size()), 60'000}});
    CancellationSource halt;
    bool ended = false;
    QCoro::Task<> waiting = [](Transport &transport, QString url, CancellationToken token,
                               bool &ended) -> QCoro::Task<> {
        Request sent = get(url);
        co_await transport.send(std::move(sent), token);
        ended = true;
    }(transport, halting.url(), halt.token(), ended);
    QTRY_COMPARE(halting.requests(), 1);
    QTest::qWait(100); // the head's first lines arrive
    const int halted = curlcalls::polls();
    QTest::qWait(500);
    QVERIFY2(curlcalls::polls() - halted <= 2, qPrintable(QString::number(curlcalls::polls() - halted)));
    QVERIFY(!ended);
    halt.cancel();
    QTRY_VERIFY(ended);
    // Nor once the server closes a connection kept from its answer: libcurl forgot its socket when
    // the answer ended, and a socket is watched for one report at a time, armed again only while
    // libcurl still names it.
    std::optional<RawServer> closing;
    closing.emplace();
    closing->answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    QVERIFY(run(transport, get(closing->url())).ok());
    const int kept = curlcalls::polls();
    closing.reset(); // its end of the kept connection closes
    QTest::qWait(500);
    // (The request's own end may still cost the thread a turn or two here; a socket reported
    // without end costs it tens of thousands.)
    QVERIFY2(curlcalls::polls() - kept <= 10, qPrintable(QString::number(curlcalls::polls() - kept)));
}

void TestTransportThread::cancellingFromAnyThreadEndsOnceAndHandsNothingOn()
{
    // A streamed answer trickles; another thread cancels at a different moment each round. The
    // request ends as cancelled, and once the cancel has returned nothing more reaches the sink or
    // the progress function.
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + QByteArray(400, 'x'), true, 0, 4, 2}});
    NetworkTransport transport;
    for (int round = 0; round < 12; ++round) {
        CancellationSource source;
        std::atomic<bool> cancelled{false};
        std::promise<void> firstBytes;
        bool told = false;
        int late = 0;
        Request request = get(server.url());
        request.bodySink = [&](QByteArrayView) {
            late += cancelled ? 1 : 0;
            if (!std::exchange(told, true)) firstBytes.set_value();
        };
        request.progress = [&](qint64, qint64) { late += cancelled ? 1 : 0; };
        std::thread canceller([&, round, ready = firstBytes.get_future()]() mutable {
            ready.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3)); // the moment, not a wait
            source.cancel();
            cancelled = true;
        });
        const Result r = run(transport, request, source.token());
        canceller.join();
        QVERIFY2(!r.ok() && r.error().code == UrlError::Cancelled,
                 qPrintable(r.ok() ? QStringLiteral("answered") : r.error().message));
        QCOMPARE(late, 0);
    }
    // Cancelled from the sink itself: not even that chunk's progress is told.
    CancellationSource source;
    bool cancelled = false;
    int late = 0;
    Request request = get(server.url());
    request.bodySink = [&](QByteArrayView) {
        late += cancelled ? 1 : 0;
        source.cancel();
        cancelled = true;
    };
    request.progress = [&](qint64, qint64) { late += cancelled ? 1 : 0; };
    const Result r = run(transport, request, source.token());
    QVERIFY(!r.ok() && r.error().code == UrlError::Cancelled);
    QVERIFY(cancelled);
    QCOMPARE(late, 0);
}

void TestTransportThread::cancelsFromAnotherThreadAmidABatchHandNothingOn()
{
    // The pieces of a streamed answer come faster than the caller's thread hands them on (it is
    // held up now and then between two steps of its work: its clock is slow to read), so they wait
    // for its look in batches; another thread cancels at a different moment each round while they
    // are handed on. Once cancel() has returned, no piece reaches the sink or the progress
    // function, whatever the moment, and none is still there.
    SlowClock clock;
    NetworkTransport::Options options;
    options.clock = &clock;
    NetworkTransport transport(options);
    for (int round = 0; round < 12; ++round) {
        HeldServer server(500us);
        CancellationSource source;
        std::atomic<bool> cancelled{false};
        std::promise<void> reached;
        const int target = 3 + 2 * round; // the pieces handed on before the cancel
        int pieces = 0;
        int late = 0;
        Request request = get(server.url());
        request.bodySink = [&](QByteArrayView) {
            late += cancelled ? 1 : 0;
            if (++pieces == 1) {
                server.letGo();
                clock.slow = true;
            }
            if (pieces == target) reached.set_value();
        };
        request.progress = [&](qint64, qint64) { late += cancelled ? 1 : 0; };
        std::thread canceller([&, round, ready = reached.get_future()]() mutable {
            ready.wait();
            std::this_thread::sleep_for(std::chrono::microseconds(700 * round)); // the moment
            source.cancel();
            cancelled = true;
        });
        const Result r = run(transport, request, source.token());
        canceller.join();
        clock.slow = false;
        QVERIFY2(!r.ok() && r.error().code == UrlError::Cancelled,
                 qPrintable(r.ok() ? QStringLiteral("answered") : r.error().message));
        QVERIFY2(late == 0, qPrintable(QStringLiteral("round %1: %2 after the cancel").arg(round).arg(late)));
    }
    // A cancel that comes while the sink is at work returns once the sink has returned (its caller
    // may then free what the sink uses).
    HeldServer server;
    CancellationSource source;
    std::promise<void> inSink;
    std::atomic<bool> sinking{false};
    bool sinkingAtReturn = true;
    Request request = get(server.url());
    request.bodySink = [&](QByteArrayView) {
        if (sinking.exchange(true)) return;
        inSink.set_value();
        std::this_thread::sleep_for(100ms);
        sinking = false;
    };
    std::thread canceller([&, ready = inSink.get_future()] {
        ready.wait();
        source.cancel();
        sinkingAtReturn = sinking;
    });
    const Result r = run(transport, request, source.token());
    canceller.join();
    QCOMPARE(r.error().code, UrlError::Cancelled);
    QVERIFY(!sinkingAtReturn);
}
void TestTransportThread::sinksThatCancelEachOthersRequestBothEnd()
{
    // Two threads, each with a loop of its own, stream an answer each; each sink, handed its first
    // piece, waits until the other sink is at work too and then cancels the other thread's request.
    // The first cancel waits for the other's hand-off; the second, which would wait for the first
    // in turn, does not: both requests end as cancelled.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        HeldServer serverA;
        HeldServer serverB;
        CancellationSource sourceA;
        CancellationSource sourceB;
        std::atomic<int> inSinks{0};
        std::atomic<int> codeA{0};
        std::atomic<int> codeB{0};
        std::promise<void> endedA;
        std::promise<void> endedB;
        const auto worker = [&inSinks](QString url, CancellationToken own, CancellationSource &other,
                                       std::atomic<int> &code, std::promise<void> &ended) {
            QEventLoop loop;
            QCoro::Task<> task = [](QString url, CancellationToken own, CancellationSource &other,
                                    std::atomic<int> &inSinks, std::atomic<int> &code,
                                    QEventLoop &loop) -> QCoro::Task<> {
                NetworkTransport transport;
                bool first = true;
                Request request = get(url);
                request.bodySink = [&](QByteArrayView) {
                    if (!std::exchange(first, false)) return;
                    ++inSinks;
                    // Both sinks at work at once (bounded: a sink that never comes fails below).
                    for (int i = 0; i < 5000 && inSinks < 2; ++i)
                        std::this_thread::sleep_for(1ms);
                    other.cancel();
                };
                const Result r = co_await transport.send(request, own);
                code = r.ok() ? 200 : r.error().code;
                loop.quit();
            }(url, own, other, inSinks, code, loop);
            loop.exec();
            ended.set_value();
        };
        std::thread a(worker, serverA.url(), sourceA.token(), std::ref(sourceB), std::ref(codeA), std::ref(endedA));
        std::thread b(worker, serverB.url(), sourceB.token(), std::ref(sourceA), std::ref(codeB), std::ref(endedB));
        const bool bothEnded = endedA.get_future().wait_for(10s) == std::future_status::ready &&
                               endedB.get_future().wait_for(10s) == std::future_status::ready;
        // (Threads held in each other's cancel can be neither joined nor left behind.)
        if (!bothEnded) qFatal("round %d: the two sinks hold each other up", round);
        a.join();
        b.join();
        QCOMPARE(inSinks.load(), 2);
        QCOMPARE(codeA.load(), UrlError::Cancelled);
        QCOMPARE(codeB.load(), UrlError::Cancelled);
    }
}

void TestTransportThread::aCancelOutsideASinkWaitsForAnotherThreadsPiece_data()
{
    // Where the main thread cancels a request whose sink is at work on another thread: after it
    // has handed pieces on to a sink of its own (those hand-offs are over), from a completion that
    // comes in an event loop run inside a sink of its own, and from one that processEvents()
    // delivers inside such a sink. Each way the cancel waits for the other thread's piece: once it
    // has returned, the sink is no longer at work.
    QTest::addColumn<bool>("fromANestedLoop");
    QTest::addColumn<bool>("byProcessEvents");
    QTest::newRow("after a sink of its own") << false << false;
    QTest::newRow("from a completion in a loop inside a sink") << true << false;
    QTest::newRow("from a completion processEvents() delivers inside a sink") << true << true;
}

void TestTransportThread::aCancelOutsideASinkWaitsForAnotherThreadsPiece()
{
    QFETCH(bool, fromANestedLoop);
    QFETCH(bool, byProcessEvents);
    // The other thread's request: its sink, handed its first piece, stays at work until the cancel
    // has begun, and a moment more.
    struct Other {
        std::atomic<bool> sinking{false};
        std::atomic<bool> cancelling{false};
        std::promise<void> inSink;
        std::atomic<int> code{0};
    } other;
    HeldServer otherServer;
    CancellationSource source;
    std::thread worker([&] {
        QEventLoop loop;
        QCoro::Task<> task = [](QString url, CancellationToken token, Other &other, QEventLoop &loop) -> QCoro::Task<> {
            NetworkTransport transport;
            bool first = true;
            Request request = get(url);
            request.bodySink = [&](QByteArrayView) {
                if (!std::exchange(first, false)) return;
                other.sinking = true;
                other.inSink.set_value();
                for (int i = 0; i < 10'000 && !other.cancelling; ++i)
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(50ms);
                other.sinking = false;
            };
            const Result r = co_await transport.send(request, token);
            other.code = r.ok() ? 200 : r.error().code;
            loop.quit();
        }(otherServer.url(), source.token(), other, loop);
        loop.exec();
    });
    const auto join = qScopeGuard([&] {
        other.cancelling = true;
        source.cancel();
        worker.join();
    });
    NetworkTransport transport;
    HeldServer own;
    RawServer quick;
    quick.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::shared_future<void> inSink = other.inSink.get_future().share();
    bool sinkingAtReturn = true;
    bool cancelled = false;
    const std::function<void()> cancel = [&] {
        other.cancelling = true;
        source.cancel();
        sinkingAtReturn = other.sinking;
        cancelled = true;
    };
    bool first = true;
    Request request = get(own.url());
    request.bodySink = [&](QByteArrayView) {
        if (!std::exchange(first, false)) return;
        if (fromANestedLoop) {
            (void)inSink.wait_for(10s);
            QEventLoop nested;
            QCoro::Task<> completion = [](Transport &transport, QString url, std::function<void()> cancel,
                                          QEventLoop &nested) -> QCoro::Task<> {
                Request sent = get(url);
                co_await transport.send(std::move(sent));
                cancel();
                nested.quit();
            }(transport, quick.url(), cancel, nested);
            if (byProcessEvents) {
                QElapsedTimer waited;
                waited.start();
                while (!cancelled && waited.elapsed() < 10'000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            } else {
                nested.exec();
            }
        }
        own.letGo();
    };
    std::optional<Result> mine;
    // (The cancel of the first row comes in the same loop, at the same depth, as its sink's pieces.)
    QCoro::Task<> task = [](Transport &transport, Request request, bool fromANestedLoop,
                            std::shared_future<void> inSink, std::function<void()> cancel,
                            std::optional<Result> &result) -> QCoro::Task<> {
        Result r = co_await transport.send(std::move(request));
        result = std::move(r);
        if (fromANestedLoop) co_return;
        (void)inSink.wait_for(10s);
        cancel();
    }(transport, request, fromANestedLoop, inSink, cancel, mine);
    QTRY_VERIFY_WITH_TIMEOUT(mine.has_value() && cancelled, 20'000);
    QVERIFY2(mine->ok(), qPrintable(mine->ok() ? QString() : mine->error().message));
    QVERIFY2(!sinkingAtReturn, "the cancel returned while the other thread's sink was at work");
}

void TestTransportThread::requestsEndedWhileBytesPourInHearNothingMore()
{
    // Answers that never end, as fast as they are read, each request against a short limit of its
    // own: each ends on its limit while the network thread still has news of it on the way, and
    // that news finds no request to go to (the requests are gone; under the sanitizers a late look
    // at one is an error).
    RawServer server;
    RawServer::Answer endless{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n", true};
    endless.endlessLine = QByteArray(1000, 'x');
    server.answers({endless});
    NetworkTransport transport;
    constexpr int kRequests = 20;
    std::vector<int> codes;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < kRequests; ++i)
        tasks.push_back([](Transport &transport, Request request,
                           std::vector<int> &codes) -> QCoro::Task<> {
            const Result r = co_await transport.send(std::move(request));
            codes.push_back(r.ok() ? 0 : r.error().code);
        }(
                                                        transport,
                                                        [&] {
                                                            Request request = get(server.url());
                                                            request.totalTimeout =
                                                                std::chrono::milliseconds(50 + 5 * i);
                                                            request.maxBodyBytes = qint64(1) << 40;
                                                            request.bodySink = [](QByteArrayView) {};
                                                            return request;
                                                        }(),
                                                        codes));
    QTRY_COMPARE(int(codes.size()), kRequests);
    QTest::qWait(200); // what was on its way arrives
    QCOMPARE(codes, std::vector<int>(kRequests, UrlError::TimedOut));
}

void TestTransportThread::piecesWaitingAtAnEndAreNotHandedOn_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("cancelled from another thread") << "another thread";
    QTest::newRow("cancelled from the sink") << "sink";
    QTest::newRow("whole limit found passed at the next piece") << "limit";
}

void TestTransportThread::piecesWaitingAtAnEndAreNotHandedOn()
{
    // The first piece of a streamed answer reaches the sink. Then, while the caller's thread is
    // busy (inside the sink, or with other work of its loop), the rest of the answer (199 pieces
    // and its end) reaches the network thread and waits for the caller's next look, and the
    // request ends: cancelled from another thread or from the sink, or its whole limit passed
    // meanwhile (the machine slept). None of the waiting pieces reaches the sink or the progress
    // function.
    QFETCH(QString, end);
    HeldServer server;
    SteppedClock clock;
    NetworkTransport::Options options;
    options.clock = &clock;
    NetworkTransport transport(options);
    CancellationSource source;
    bool ended = false;
    int pieces = 0;
    int late = 0;
    Request request = get(server.url());
    request.totalTimeout = 10s;
    auto restArrivesAndTheRequestEnds = [&] {
        server.release();
        std::this_thread::sleep_for(100ms); // the moment the rest takes to reach the network thread
        if (end == QLatin1String("another thread"))
            std::thread([&] { source.cancel(); }).join();
        else if (end == QLatin1String("sink"))
            source.cancel();
        else
            clock.step(request.totalTimeout.value());
        ended = true;
    };
    request.bodySink = [&](QByteArrayView) {
        late += ended ? 1 : 0;
        if (++pieces > 1) return;
        if (end == QLatin1String("sink"))
            restArrivesAndTheRequestEnds();
        else
            QTimer::singleShot(0, restArrivesAndTheRequestEnds); // other work of the caller's loop
    };
    request.progress = [&](qint64, qint64) { late += ended ? 1 : 0; };
    const Result r = run(transport, request, source.token());
    QVERIFY(!r.ok());
    QCOMPARE(r.error().code, end == QLatin1String("limit") ? int(UrlError::TimedOut) : int(UrlError::Cancelled));
    QCOMPARE(pieces, 1);
    QCOMPARE(late, 0);
}

void TestTransportThread::aSecondSendingThreadRunsItsOwnLimits()
{
    // Another thread with a loop of its own sends requests through a transport with the default
    // scheduler while this one sends too: each thread's wait limits run on that thread's own loop
    // (the application's shared scheduler belongs to the main thread, and is never called from
    // another), and fire there.
    struct Noting : Scheduler {
        TimerId schedule(Duration delay, std::function<void()> fn) override
        {
            note();
            return m_qt.schedule(delay, std::move(fn));
        }
        void cancel(TimerId id) override
        {
            note();
            m_qt.cancel(id);
        }
        void note()
        {
            if (std::this_thread::get_id() != m_main) ++foreign;
        }
        QtScheduler m_qt;
        std::thread::id m_main = std::this_thread::get_id();
        std::atomic<int> foreign{0};
    } noting;
    Scheduler::setShared(&noting);
    struct Restore {
        ~Restore() { Scheduler::setShared(nullptr); }
    } restore;
    SilentPort silent;
    RawServer server;
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    constexpr int kRounds = 20;
    std::atomic<int> timedOut{0};
    std::atomic<int> answered{0};
    // (The thread makes everything it uses itself: what Qt hands between threads goes under
    // locks of Qt's, which ThreadSanitizer does not see.)
    std::thread sender([silentUrl = silent.url("http"), serverUrl = server.url(), &timedOut, &answered] {
        QEventLoop loop;
        QCoro::Task<> task = [](QString silentUrl, QString serverUrl, std::atomic<int> &timedOut,
                                std::atomic<int> &answered, QEventLoop &loop) -> QCoro::Task<> {
            NetworkTransport transport;
            for (int i = 0; i < kRounds; ++i) {
                Request toSilent = get(silentUrl, 20ms);
                const Result quiet = co_await transport.send(std::move(toSilent));
                timedOut += !quiet.ok() && quiet.error().code == UrlError::TimedOut ? 1 : 0;
                Request toServer = get(serverUrl);
                const Result r = co_await transport.send(std::move(toServer));
                answered += r.ok() ? 1 : 0;
            }
            loop.quit();
        }(silentUrl, serverUrl, timedOut, answered, loop);
        loop.exec();
    });
    const QString silentUrl = silent.url("http");
    const QString serverUrl = server.url();
    NetworkTransport transport;
    for (int i = 0; i < kRounds; ++i) {
        QCOMPARE(run(transport, get(silentUrl, 20ms)).error().code, UrlError::TimedOut);
        QVERIFY(run(transport, get(serverUrl)).ok());
    }
    QTRY_COMPARE(answered.load() + timedOut.load(), 2 * kRounds);
    sender.join();
    QCOMPARE(timedOut.load(), kRounds);
    QCOMPARE(noting.foreign.load(), 0);
}

void TestTransportThread::processEndsCleanlyWithRequestsInFlight()
{
    // (The child's quit does not wait for its proxy lookup of 10 s. Timed from the moment its end
    // begins: starting a process is work that a loaded machine makes long.)
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QByteArray said;
    while (!said.contains("ending\n") && child.waitForReadyRead(60'000))
        said += child.readAllStandardOutput();
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY2(said.contains("ending\n"), said.constData());
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
}

void TestTransportThread::aConnectionMadeAsTheLoopEndsOpensNoSocket_data()
{
    QTest::addColumn<QString>("dialling");
    QTest::newRow("a request's attempt") << QStringLiteral("attempt");
    QTest::newRow("the racer of a lone attempt") << QStringLiteral("racer");
}

void TestTransportThread::aConnectionMadeAsTheLoopEndsOpensNoSocket()
{
    // A connection libcurl makes once the application's end has begun (the network loop no longer
    // to be had) is refused its socket: no port is dialled, nothing is counted, nothing crashes.
    QFETCH(QString, dialling);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kDiallingChildVariable), dialling);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() != 3, "the loop's end never began");
    QVERIFY2(child.exitCode() != 4, "a socket was opened after the loop's end had begun");
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) return endWithRequestsInFlight(argc, argv);
    if (qEnvironmentVariableIsSet(kDiallingChildVariable))
        return endWhileDialling(argc, argv, qgetenv(kDiallingChildVariable) == "racer");
    QCoreApplication app(argc, argv);
    TestTransportThread test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transportthread.moc"
