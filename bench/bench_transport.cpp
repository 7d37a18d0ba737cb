// Times 20 sequential signed API calls ("getkey") against the service stand-in, through the
// client's API service, over the transport as the client uses it (connections and TLS sessions
// kept) and over the same transport opening a connection and a TLS session for every call, and
// prints both: the first call of the first round, the median of the later calls and the whole run.
// Then, side by side, what a new TLS connection costs the main thread (its CPU time for one
// request, against one over a kept connection) and the longest turn of the main thread (a 1 ms
// timer's worst lateness) with no requests, while 50 requests start at once over new connections,
// while a health probe runs, while 30 icons come at once from 10 hosts, and while 200 requests
// start to a host that never answers, with the time from start to answer of one request made just
// after them. Then, after 30 and after 200 starts to a host that takes the connection and never
// answers the TLS handshake: the network thread's CPU per start, and the time to answer of a
// request to another origin made just after them (over a new connection, with a 1 s limit, over a
// kept one). Then many requests at once to one host whose answers take their time: 20 to an HTTPS
// host (HTTP/1.1, a request a connection) answering each after 2 s with an idle limit of 3 s, 30 to
// an HTTP/2 origin answering each after 1 s, and 200 with the default limits to an HTTP/2 host
// answering 256 KB after 2 s; 30 with an idle limit of 3 s to an HTTP/2 origin allowing one stream
// a connection and to one that goes away and speaks HTTP/1.1 alone after (the most connections at
// once); 30 (half POSTs) to an HTTP/2 origin refusing a second stream, cold and over a kept
// connection, and to one alternating with an HTTP/1.1 server that closes each connection (the
// requests the server acted on); 10 to a host whose connections are ready 2.5 s after their accept
// with the first cancelled, and to one whose first connection is ready after 4 s (how many of the
// other nine are answered); another name dialled at one address beside six held there; a request to
// another host 300 ms after 600 to one HTTP/2 host (over a new TLS connection, as alone): how many
// are answered, when the last one ends and the main thread's longest turn (the HTTP/2 servers run
// on a thread of their own). Then requests to a host that is down (10 to one that never answers the
// TLS handshake, 10 and three API calls to one whose SYNs are dropped): when each ended; three at
// once to a name whose remembered address went silent and whose other came up. Last,
// under 1,024 descriptors, a request to another host after 2,000 starts to a host that never
// answers; under 64, three rounds of 100 requests at once to names of their own (each round's time)
// and an eleventh host's request behind 200 to ten (its time to answer).
//
//   bench_transport [rounds]     (default 3; the later calls and the run are medians over the rounds)

#include "health/netprobe.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/curlcalls.h"
#include "platform/http/networktransport.h"
#include "support/droppinglistener.h"
#include "support/h2server.h"
#include "support/rawserver.h"
#include "support/servicestandin.h"
#include "support/silentport.h"
#include "testing/fakekeychain.h"
#include "testing/standaloneapi.h"

#include <functional>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

using namespace api;

namespace {

constexpr int kCalls = 20;

struct Run {
    double firstMs = 0;
    double restMedianMs = 0;
    double totalMs = 0;
    int failures = 0;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// kCalls "getkey" calls, one after another, through a fresh API service on `transport`.
Run measure(platform::http::Transport &transport, const ServiceStandin &standin)
{
    QTemporaryDir home;
    platform::KeyValueStore defaults(home.filePath(QStringLiteral("defaults.kv")));
    platform::FakeKeychain keychain;
    StandaloneApi api(standin.origin(), transport, defaults, keychain, [](SupportLog::Event, const QString &) {});

    Run run;
    std::vector<double> rest;
    QElapsedTimer whole;
    whole.start();
    for (int i = 0; i < kCalls; ++i) {
        QElapsedTimer one;
        one.start();
        try {
            QCoro::waitFor(api.service.getKey());
        } catch (...) {
            ++run.failures;
        }
        const double ms = double(one.nsecsElapsed()) / 1e6;
        if (i == 0)
            run.firstMs = ms;
        else
            rest.push_back(ms);
    }
    run.totalMs = double(whole.nsecsElapsed()) / 1e6;
    run.restMedianMs = median(rest);
    return run;
}

// A request to `url` with no idle limit to speak of, under way until `token` is cancelled; `ended`
// counts it then.
QCoro::Task<> untilCancelled(platform::http::Transport &transport, QUrl url, platform::CancellationToken token,
                             int &ended)
{
    platform::http::Request r;
    r.url = std::move(url);
    r.timeout = std::chrono::hours(1);
    co_await transport.send(r, token);
    ++ended;
}

// The time from start to answer of one request to `url` over `transport`, in ms (-1: it failed).
double answerMs(platform::http::Transport &transport, const QString &url)
{
    platform::http::Request one;
    one.url = QUrl(url);
    QElapsedTimer clock;
    clock.start();
    const bool ok = QCoro::waitFor(transport.send(one)).ok();
    return ok ? double(clock.nsecsElapsed()) / 1e6 : -1.0;
}

// The longest gap between turns of the event loop while `work` runs to its end: a 1 ms timer
// notes when it gets to run.
template <typename Work> double longestStallMs(Work work)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    work();
    tick.stop();
    return std::max(0.0, double(longest) / 1e6 - 1.0);
}

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

double threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

// The CPU of every thread of the process but the calling one (the transport's network thread,
// and its proxy lookups: none here; the stand-in is a process of its own).
double otherThreadsCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

// A figure of /proc/self/status, in MB: VmRSS (resident now) or VmHWM (its peak).
double residentMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').front().toDouble() / 1024;
    return -1;
}

// Main-thread CPU of one request over a new TLS connection and of one over a kept connection
// (the median of `count` each), and the longest stall of the event loop while `burst` requests
// start at once over new connections and while a health probe (a new connection, by design) runs.
void measureTheLoop(const ServiceStandin &standin)
{
    constexpr int kCount = 20;
    constexpr int kBurst = 50;
    platform::http::NetworkTransport::Options freshOptions{standin.caPath()};
    freshOptions.reuseConnections = false;
    platform::http::NetworkTransport fresh(freshOptions);
    platform::http::NetworkTransport kept({standin.caPath()});
    auto request = [&] {
        platform::http::Request r;
        r.url = QUrl(standin.url(QStringLiteral("/__down?bytes=100")));
        return r;
    };
    // The process's first connection sets up OpenSSL and reads the system's roots once.
    QCoro::waitFor(fresh.send(request()));
    QCoro::waitFor(kept.send(request()));
    auto cpuOf = [&](platform::http::Transport &transport) {
        std::vector<double> each;
        for (int i = 0; i < kCount; ++i) {
            const double before = threadCpuMs();
            QCoro::waitFor(transport.send(request()));
            each.push_back(threadCpuMs() - before);
        }
        return median(each);
    };
    const double newConnection = cpuOf(fresh);
    const double keptConnection = cpuOf(kept);

    // The machine's own noise: the same timer with nothing to do.
    const double idleStall = longestStallMs([] {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    });

    // Requests started together, each from a task of its own, run until every one has ended.
    auto together = [](platform::http::Transport &transport, const std::vector<platform::http::Request> &requests,
                       int &failed) {
        int done = 0;
        std::vector<QCoro::Task<>> tasks;
        for (const platform::http::Request &r : requests)
            tasks.push_back([](platform::http::Transport &transport, platform::http::Request one, int &failed,
                               int &done) -> QCoro::Task<> {
                const platform::http::Result result = co_await transport.send(std::move(one));
                failed += result.ok() ? 0 : 1;
                ++done;
            }(transport, r, failed, done));
        while (done < int(requests.size()))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    };

    int failed = 0;
    const double burstStall = longestStallMs([&] { together(fresh, std::vector(kBurst, request()), failed); });

    health::NetProbe probe({&fresh, {}});
    bool alive = false;
    const double probeStall = longestStallMs([&] {
        alive = QCoro::waitFor(probe.tunnelProbe({QUrl(standin.url(QStringLiteral("/__down?bytes=1")))}, 8000));
    });

    // The service icons: 30 at once from 10 hosts (names of the stand-in's, each its own origin),
    // over the client's transport (no connection or TLS session of theirs is kept from before).
    constexpr int kIcons = 30;
    constexpr int kIconHosts = 10;
    int iconsFailed = 0;
    double iconStall = 0;
    {
        platform::http::NetworkTransport icons({standin.caPath()});
        std::vector<platform::http::Request> requests;
        for (int i = 0; i < kIcons; ++i) {
            platform::http::Request r;
            r.url = QUrl(QStringLiteral("https://icon%1.service-standin.test:%2/__down?bytes=4000")
                             .arg(i % kIconHosts)
                             .arg(standin.port()));
            r.dialAddress = QStringLiteral("127.0.0.1");
            requests.push_back(r);
        }
        iconStall = longestStallMs([&] { together(icons, requests, iconsFailed); });
    }

    // 200 answers of 256 KB at once over kept connections: the peak of the process's resident
    // memory over what it held before they started (the peak is reset first).
    constexpr int kLarge = 200;
    int largeFailed = 0;
    double largeMb = 0;
    {
        std::vector<platform::http::Request> requests(kLarge, request());
        for (platform::http::Request &r : requests)
            r.url = QUrl(standin.url(QStringLiteral("/__down?bytes=262144")));
        const double before = residentMb("VmRSS");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        together(kept, requests, largeFailed);
        largeMb = reset ? residentMb("VmHWM") - before : -1; // -1: the peak could not be reset
    }

    // 200 starts to a host that never answers (a local port whose listener takes no connection:
    // past its backlog, connections wait for the answer to their first packet), then one request
    // to the stand-in over a new connection: the longest turn while they start and it runs, and
    // its time from start to answer beside that of the same request with nothing before it.
    constexpr int kSilent = 200;
    auto timed = [&] { return answerMs(fresh, standin.url(QStringLiteral("/__down?bytes=100"))); };
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i)
        alone.push_back(timed());
    const double aloneMs = median(alone);
    double afterSilentMs = 0;
    int silentEnded = 0;
    platform::CancellationSource silence;
    static const SilentPort silent;
    const QUrl silentUrl(silent.url());
    // The starts themselves, in one turn of the caller's: what its own sends cost it.
    std::vector<QCoro::Task<>> silentTasks;
    QElapsedTimer starting;
    starting.start();
    for (int i = 0; i < kSilent; ++i)
        silentTasks.push_back(untilCancelled(fresh, silentUrl, silence.token(), silentEnded));
    const double startingMs = double(starting.nsecsElapsed()) / 1e6;
    const double silentStall = longestStallMs([&] {
        afterSilentMs = timed();
        silence.cancel();
        while (silentEnded < kSilent)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    });

    // Starts to a host that takes the connection and never answers the TLS handshake (a host
    // that stalls), 30 and then 200 of them: the CPU the network thread spends on each, and the
    // time from start to answer of a request to another origin made just after them (over a new
    // TLS connection; with a 1 s limit; over a connection kept from before).
    struct Stalled {
        int starts = 0;
        double cpuPerStartMs = 0;
        double newMs = 0;
        double limitedMs = 0;
        int limitedError = 0;
        double keptMs = 0;
    };
    std::vector<Stalled> stalled;
    // `starts` starts to a fresh mute port, then `after` (which measures) and a second for them to
    // settle; they are then cancelled and waited for.
    auto behindStarts = [&](int starts, auto after) {
        const MutePort mute;
        platform::CancellationSource stop;
        int ended = 0;
        std::vector<QCoro::Task<>> tasks;
        const double cpuBefore = otherThreadsCpuMs();
        for (int i = 0; i < starts; ++i)
            tasks.push_back(untilCancelled(fresh, QUrl(mute.url()), stop.token(), ended));
        after();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const double cpu = otherThreadsCpuMs() - cpuBefore;
        stop.cancel();
        while (ended < starts)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return cpu;
    };
    for (const int starts : {30, 200}) {
        Stalled row;
        row.starts = starts;
        QCoro::waitFor(kept.send(request())); // a connection kept for the last request below
        const double cpu = behindStarts(starts, [&] {
            row.newMs = timed();
            row.keptMs = answerMs(kept, standin.url(QStringLiteral("/__down?bytes=100")));
        });
        // What the starts cost the network thread, the two requests' own share counted in.
        row.cpuPerStartMs = cpu / starts;
        behindStarts(starts, [&] {
            platform::http::Request limited = request();
            limited.totalTimeout = std::chrono::seconds(1);
            QElapsedTimer one;
            one.start();
            const platform::http::Result r = QCoro::waitFor(fresh.send(limited));
            row.limitedMs = double(one.nsecsElapsed()) / 1e6;
            row.limitedError = r.ok() ? 0 : r.error().code;
        });
        stalled.push_back(row);
    }

    std::printf("\nThe event loop (main thread), the roots read once per process:\n");
    std::printf("%-46s %7.2f ms CPU (over a kept one: %.2f ms)\n", "a request over a new TLS connection", newConnection,
                keptConnection);
    std::printf("The longest turn of the main thread (a 1 ms timer's worst lateness):\n");
    std::printf("%-46s %7.2f ms\n", "no requests (the machine's own noise)", idleStall);
    std::printf("%-46s %7.2f ms (failed %d)\n", "50 requests at once, new TLS connections", burstStall, failed);
    std::printf("%-46s %7.2f ms (answered: %s)\n", "a health probe", probeStall, alive ? "yes" : "no");
    std::printf("%-46s %7.2f ms (failed %d)\n", "30 icons at once from 10 hosts", iconStall, iconsFailed);
    std::printf("%-46s %7.2f ms (the 200 sends: %.2f ms)\n", "after 200 starts to a host that never answers",
                silentStall, startingMs);
    std::printf("Memory: 200 answers of 256 KB at once, peak over before %.1f MB (-1: not measured; failed %d)\n",
                largeMb, largeFailed);
    std::printf("A request over a new TLS connection, from start to answer (-1: failed):\n");
    std::printf("%-46s %7.2f ms\n", "with nothing before it (median of 5)", aloneMs);
    std::printf("%-46s %7.2f ms\n", "just after those 200 starts", afterSilentMs);
    std::printf("Starts to a host that takes the connection and never answers the TLS handshake:\n");
    for (const Stalled &row : stalled) {
        std::printf("after %3d such starts: network thread's CPU per start %6.2f ms\n", row.starts, row.cpuPerStartMs);
        std::printf("  %-44s %7.2f ms (alone: %.2f ms; -1: failed)\n", "a request over a new TLS connection", row.newMs,
                    aloneMs);
        std::printf("  %-44s %7.2f ms (%s)\n", "the same with a 1 s limit", row.limitedMs,
                    row.limitedError ? qPrintable(QStringLiteral("ended %1").arg(row.limitedError)) : "answered");
        std::printf("  %-44s %7.2f ms\n", "a request over a connection kept", row.keptMs);
    }
}

// `count` requests at once, made by `make`, run until every one has ended: how many were answered,
// the time from their start to the last end, and the main thread's longest turn meanwhile.
struct AtOnce {
    int answered = 0;
    double seconds = 0;
    double turnMs = 0;
};

// Requests to `url` made in turn, every second one a POST (10 s idle limit each).
std::function<platform::http::Request()> halfPosts(const QString &url)
{
    return [url, n = 0]() mutable {
        platform::http::Request one;
        one.url = QUrl(url);
        one.timeout = std::chrono::seconds(10);
        if (n++ % 2 == 1) {
            one.method = "POST";
            one.body = "{}";
        }
        return one;
    };
}
template <typename Make> AtOnce atOnce(platform::http::Transport &transport, int count, Make make)
{
    AtOnce out;
    int done = 0;
    QElapsedTimer clock;
    clock.start();
    std::vector<QCoro::Task<>> tasks;
    out.turnMs = longestStallMs([&] {
        for (int i = 0; i < count; ++i)
            tasks.push_back([](platform::http::Transport &transport, platform::http::Request one, int &answered,
                               int &done) -> QCoro::Task<> {
                const platform::http::Result result = co_await transport.send(std::move(one));
                answered += result.ok() ? 1 : 0;
                ++done;
            }(transport, make(), out.answered, done));
        while (done < count)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    });
    out.seconds = double(clock.nsecsElapsed()) / 1e9;
    return out;
}

// An HTTP/2 server on a thread of its own: what the measured thread does is the client's alone.
class H2ServerThread {
public:
    H2ServerThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        call([this] { m_server = std::make_unique<H2Server>(); });
    }
    ~H2ServerThread()
    {
        call([this] { m_server.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // Runs `f` on the server's thread, and returns what it returns.
    template <typename F> std::invoke_result_t<F> call(F f)
    {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
        } else {
            std::invoke_result_t<F> result{};
            QMetaObject::invokeMethod(
                &m_context, [&] { result = f(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }
    H2Server &server() { return *m_server; } // (on its thread: through call())
    QString url()
    {
        return call([this] { return m_server->url(); });
    }
    QString caPath()
    {
        return call([this] { return m_server->caPath(); });
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<H2Server> m_server;
};

// Many requests at once to one host whose answers take their time, and to hosts that are down.
void measureOneSlowHost(ServiceStandin &standin)
{
    using namespace std::chrono_literals;
    std::printf("Many requests at once to one host whose answers take their time (answered, the last end, the main "
                "thread's longest turn; the HTTP/2 servers on a thread of their own):\n");
    const auto row = [](const char *name, int count, const AtOnce &r, const QString &more = {}) {
        std::printf("%-62s %3d of %d, %5.2f s, turn %6.2f ms%s\n", name, r.answered, count, r.seconds, r.turnMs,
                    qPrintable(more));
    };
    {
        platform::http::NetworkTransport transport({standin.caPath()});
        standin.script(QStringLiteral("/slow"), 200, QStringLiteral("{}"), 20, 2000);
        const AtOnce r = atOnce(transport, 20, [&] {
            platform::http::Request one;
            one.url = QUrl(standin.url(QStringLiteral("/slow")));
            one.timeout = 3s;
            return one;
        });
        standin.clear();
        row("20, HTTPS (HTTP/1.1), each after 2 s, idle limit 3 s", 20, r);
    }
    {
        H2ServerThread h2;
        h2.call([&] { h2.server().answer({H2Server::End::Whole, "ok", true, 1000}); });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, 30, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            return one;
        });
        row("30, HTTP/2, each after 1 s", 30, r,
            QStringLiteral(" (%1 connection)").arg(h2.call([&] { return h2.server().connections(); })));
    }
    {
        H2ServerThread h2;
        h2.call([&] { h2.server().answer({H2Server::End::Whole, QByteArray(256 * 1024, 'b'), true, 2000}); });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, 200, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            return one;
        });
        row("200, HTTP/2, 256 KB each after 2 s, the default limits", 200, r);
    }
    // No request waits for another's answer: one request to an HTTP/2 host answered after 5 s (or
    // 20 s, past the others' idle limit of 10 s), then ten answered at once, over a new connection
    // and over one kept from a request before; and bursts over a kept connection, each answered
    // after 1 s (3 at once: what the client sends its API host at a start).
    for (const bool kept : {false, true})
        for (const int slowMs : {5000, 20'000}) {
            H2ServerThread h2;
            h2.call([&] {
                const H2Server::Answer quick{H2Server::End::Whole, "ok", true, 0};
                QList<H2Server::Answer> answers{{H2Server::End::Whole, "slow", true, slowMs}, quick};
                if (kept) answers.prepend(quick);
                h2.server().answers(answers);
            });
            platform::http::NetworkTransport transport({h2.caPath()});
            const QString url = h2.url();
            if (kept) answerMs(transport, url);
            const int before = h2.call([&] { return h2.server().requests(); });
            platform::CancellationSource slowOne;
            bool slowEnded = false;
            QCoro::Task<> slow = [](platform::http::Transport &transport, QString url,
                                    platform::CancellationToken token, bool &ended) -> QCoro::Task<> {
                platform::http::Request one;
                one.url = QUrl(url);
                one.timeout = 60s;
                co_await transport.send(std::move(one), token);
                ended = true;
            }(transport, url, slowOne.token(), slowEnded);
            while (h2.call([&] { return h2.server().requests(); }) == before)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            const AtOnce r = atOnce(transport, 10, [&] {
                platform::http::Request one;
                one.url = QUrl(url);
                one.timeout = 10s;
                return one;
            });
            const QString name = QStringLiteral("10 beside one answered after %1 s, HTTP/2, %2")
                                     .arg(slowMs / 1000)
                                     .arg(kept ? QStringLiteral("kept") : QStringLiteral("cold"));
            row(qPrintable(name), 10, r);
            slowOne.cancel();
            while (!slowEnded)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
    // A slow first answer beside a hundred: one request to a new HTTP/2 host answered after 5 s,
    // then 100 answered after 500 ms each (the 100 wait 250 ms for the first connection to settle).
    {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().answers({{H2Server::End::Whole, "slow", true, 5000}, {H2Server::End::Whole, "ok", true, 500}});
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        platform::CancellationSource slowOne;
        bool slowEnded = false;
        QCoro::Task<> slow = [](platform::http::Transport &transport, QString url, platform::CancellationToken token,
                                bool &ended) -> QCoro::Task<> {
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 60s;
            co_await transport.send(std::move(one), token);
            ended = true;
        }(transport, url, slowOne.token(), slowEnded);
        while (h2.call([&] { return h2.server().requests(); }) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const AtOnce r = atOnce(transport, 100, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 20s;
            return one;
        });
        row("100 beside one answered after 5 s, each after 0.5 s, HTTP/2", 100, r,
            QStringLiteral(" (%1 connections)").arg(h2.call([&] { return h2.server().connections(); })));
        slowOne.cancel();
        while (!slowEnded)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // A new HTTP/2 host: a start's three requests and a burst, to a server that takes any number of
    // connections, to one that resets a client's third connection (with four streams a connection
    // in the burst, so one connection does not carry it), and to one whose connections go away
    // after their first answer.
    struct NewHost {
        const char *name;
        int count;
        int streams;
        int takes;
        bool goesAway;
        int delayMs;
    };
    for (const NewHost &c : {NewHost{"3 at a start, new HTTP/2 host, quick answers", 3, 0, 0, false, 0},
                             NewHost{"3 at a start, a server taking two connections", 3, 0, 2, false, 0},
                             NewHost{"30, taking two connections, 4 streams each, after 200 ms", 30, 4, 2, false, 200},
                             NewHost{"30, each connection going away after its first answer", 30, 0, 0, true, 100}}) {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().answer({H2Server::End::Whole, "ok", true, c.delayMs});
            if (c.streams > 0) h2.server().allowStreams(c.streams);
            if (c.takes > 0) h2.server().takeConnections(c.takes);
            if (c.goesAway) h2.server().goAwayAfterFirstAnswer();
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, c.count, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 10s;
            return one;
        });
        row(c.name, c.count, r,
            QStringLiteral(" (%1 connections, %2 reset)")
                .arg(h2.call([&] { return h2.server().connections(); }))
                .arg(h2.call([&] { return h2.server().resetConnections(); })));
    }
    // 30 at once, half of them POSTs, to an HTTP/2 origin whose connections go away after their
    // first answer (naming its stream the last taken), answered after 100 ms and at once: how many
    // are answered, and how many the server acted on.
    for (const int delayMs : {100, 0}) {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().answer({H2Server::End::Whole, "ok", true, delayMs});
            h2.server().goAwayAfterFirstAnswer();
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, 30, halfPosts(url));
        row(delayMs ? "30, half POSTs, going away after each first answer (100 ms)"
                    : "30, half POSTs, going away after each first answer (at once)",
            30, r,
            QStringLiteral(" (acted on %1, %2 connections)")
                .arg(h2.call([&] { return h2.server().answered(); }))
                .arg(h2.call([&] { return h2.server().connections(); })));
    }
    // A server that acts on no request on its new connections (idle limit 20 s, 30 s whole): a GET
    // and a POST to an origin refusing every stream, a GET to one going away as each connection
    // starts, and five GETs at once to the first: when the last ended, the connections it cost.
    struct Unacted {
        const char *name;
        H2Server::End end;
        QByteArray method;
        int count;
    };
    for (const Unacted &c :
         {Unacted{"1 GET, every stream refused", H2Server::End::Refused, "GET", 1},
          Unacted{"1 POST, every stream refused", H2Server::End::Refused, "POST", 1},
          Unacted{"1 GET, going away as each connection starts", H2Server::End::RefusedByGoaway, "GET", 1},
          Unacted{"5 GETs at once, every stream refused", H2Server::End::Refused, "GET", 5}}) {
        H2ServerThread h2;
        h2.call([&] { h2.server().answer({c.end}); });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, c.count, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 20s;
            one.totalTimeout = 30s;
            one.method = c.method;
            if (c.method == "POST") one.body = "{}";
            return one;
        });
        row(c.name, c.count, r,
            QStringLiteral(" (%1 connections)").arg(h2.call([&] { return h2.server().connections(); })));
    }
    for (const int count : {30, 3}) {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().answers({{H2Server::End::Whole, "ok", true, 0}, {H2Server::End::Whole, "ok", true, 1000}});
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        answerMs(transport, url);
        const AtOnce r = atOnce(transport, count, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            return one;
        });
        row(count == 30 ? "30, HTTP/2 over a kept connection, each after 1 s"
                        : "3, HTTP/2 over a kept connection, each after 1 s",
            count, r, QStringLiteral(" (%1 connections)").arg(h2.call([&] { return h2.server().connections(); })));
    }
    // Six connections to a host whatever it speaks: 30 at once, each answered after 1 s, with an
    // idle limit of 3 s, to an HTTP/2 origin allowing one stream a connection, and to one that
    // goes away at its first request and speaks HTTP/1.1 alone from then on.
    for (const bool goesToHttp1 : {false, true}) {
        H2ServerThread h2;
        h2.call([&] {
            const H2Server::Answer later{H2Server::End::Whole, "ok", true, 1000};
            if (goesToHttp1) {
                h2.server().answers({{H2Server::End::GoneToHttp1, "ok", true, 1000}, later});
            } else {
                h2.server().allowStreams(1);
                h2.server().answer(later);
            }
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        const AtOnce r = atOnce(transport, 30, [&] {
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 10s;
            one.totalTimeout = 30s;
            return one;
        });
        row(goesToHttp1 ? "30, HTTP/1.1 after a GOAWAY, each after 1 s, idle limit 10 s"
                        : "30, HTTP/2 allowing one stream, each after 1 s, idle limit 10 s",
            30, r, QStringLiteral(" (at most %1 connections at once)").arg(h2.call([&] {
                return h2.server().mostConnectionsAtOnce();
            })));
    }
    // 30 at once (half of them POSTs), each answered after 200 ms, to an HTTP/2 origin allowing one
    // stream a connection and refusing more, cold and over a connection kept from before, and to
    // a host whose connections alternate between it and an HTTP/1.1 server closing each after one
    // answer: how many are answered, how many requests the server acted on, the most connections.
    for (const int kind : {0, 1, 2}) {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().allowStreams(1);
            if (kind == 2) h2.server().alternateWithHttp1ThatCloses();
            h2.server().answer({H2Server::End::Whole, "ok", true, 200});
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        if (kind == 1) answerMs(transport, url);
        const int before = h2.call([&] { return h2.server().requests(); });
        const AtOnce r = atOnce(transport, 30, halfPosts(url));
        const auto [acted, most] = h2.call([&] {
            return std::pair{h2.server().requests() - before, h2.server().mostConnectionsAtOnce()};
        });
        row(kind == 0   ? "30, HTTP/2 refusing a second stream, cold"
            : kind == 1 ? "30, HTTP/2 refusing a second stream, over a kept one"
                        : "30, HTTP/2 (one stream) and HTTP/1.1 in turn",
            30, r, QStringLiteral(" (acted on %1; at most %2 connections at once)").arg(acted).arg(most));
    }
    // 10 at once with an idle limit of 3 s to a host whose connections are ready a while after
    // their accept: every one 2.5 s after, the first request cancelled at 1 s; the first 4 s after
    // and later ones at once. How many of the other nine are answered, and when the last ends.
    for (const bool slowFirst : {false, true}) {
        H2ServerThread h2;
        h2.call([&] {
            h2.server().speakHttp1();
            h2.server().handshakeDelays(slowFirst ? QList<int>{4000, 0} : QList<int>{2500});
            h2.server().answer({H2Server::End::Whole, "ok"});
        });
        platform::http::NetworkTransport transport({h2.caPath()});
        const QString url = h2.url();
        platform::CancellationSource first;
        if (!slowFirst) QTimer::singleShot(1000, [&first] { first.cancel(); });
        int answered = 0, done = 0;
        QElapsedTimer clock;
        clock.start();
        std::vector<QCoro::Task<>> tasks;
        const double turn = longestStallMs([&] {
            for (int i = 0; i < 10; ++i) {
                platform::http::Request one;
                one.url = QUrl(url);
                one.timeout = 3s;
                tasks.push_back([](platform::http::Transport &transport, platform::http::Request one,
                                   platform::CancellationToken token, int i, int &answered,
                                   int &done) -> QCoro::Task<> {
                    const platform::http::Result r = co_await transport.send(std::move(one), token);
                    answered += r.ok() && i > 0 ? 1 : 0;
                    ++done;
                }(transport, one, i == 0 ? first.token() : platform::CancellationToken{}, i, answered, done));
            }
            while (done < 10)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        });
        std::printf("%-62s %3d of 9, %5.2f s, turn %6.2f ms\n",
                    slowFirst ? "10, the first connection ready after 4 s, idle 3 s"
                              : "10, ready 2.5 s after accept, first cancelled at 1 s",
                    answered, double(clock.nsecsElapsed()) / 1e9, turn);
    }
    // Six requests held by a plain host dialled at 127.0.0.1, then one to another name dialled
    // there: its time from start to answer, beside the same alone.
    {
        RawServer server;
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        platform::http::NetworkTransport transport;
        const auto named = [&](const char *host) {
            platform::http::Request one;
            one.url = QUrl(QStringLiteral("http://%1:%2/").arg(QLatin1String(host)).arg(server.port()));
            one.dialAddress = QStringLiteral("127.0.0.1");
            one.timeout = 3s;
            return one;
        };
        server.answer(ok);
        QElapsedTimer clock;
        clock.start();
        platform::http::Request first = named("b.test");
        QCoro::waitFor(transport.send(std::move(first)));
        const double alone = double(clock.nsecsElapsed()) / 1e6;
        QList<RawServer::Answer> answers(6, {ok, true, 10'000});
        answers.append({ok});
        server.answers(answers);
        platform::CancellationSource leave;
        std::vector<QCoro::Task<>> held;
        for (int i = 0; i < 6; ++i)
            held.push_back([](platform::http::Transport &transport, platform::http::Request one,
                              platform::CancellationToken token) -> QCoro::Task<> {
                co_await transport.send(std::move(one), token);
            }(transport, named("a.test"), leave.token()));
        while (server.requests() < 6)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        clock.restart();
        platform::http::Request beside = named("b.test");
        const bool answered = QCoro::waitFor(transport.send(std::move(beside))).ok();
        const double besideMs = double(clock.nsecsElapsed()) / 1e6;
        leave.cancel();
        std::printf("%-62s %7.1f ms%s (alone %.1f ms)\n", "another name at one address beside six held", besideMs,
                    answered ? "" : " (failed)", alone);
        QCoreApplication::processEvents();
    }
    // One busy HTTP/2 host beside another: a request to another host alone (the slowest of 3), and
    // 300 ms after 600 requests at once to an HTTP/2 host answering each after 2 s.
    {
        H2ServerThread h2;
        h2.call([&] { h2.server().answer({H2Server::End::Whole, "ok", true, 2000}); });
        platform::http::NetworkTransport transport({h2.caPath()});
        // Alone and beside measured the same way: each over a new TLS connection of its own.
        platform::http::NetworkTransport::Options fresh;
        fresh.extraCaFile = standin.caPath();
        fresh.reuseConnections = false;
        platform::http::NetworkTransport other(fresh);
        const auto timed = [&] { return answerMs(other, standin.url(QStringLiteral("/__down?bytes=10"))); };
        double alone = 0;
        for (int i = 0; i < 3; ++i)
            alone = std::max(alone, timed());
        const QString url = h2.url();
        double beside = 0;
        const AtOnce r = atOnce(transport, 600, [&, n = 0]() mutable {
            if (++n == 600) QTimer::singleShot(300, [&] { beside = timed(); });
            platform::http::Request one;
            one.url = QUrl(url);
            one.timeout = 20s;
            return one;
        });
        row("600, HTTP/2, each after 2 s", 600, r,
            QStringLiteral(" (another host 300 ms after: %1 ms; alone %2 ms; each over a new TLS connection)")
                .arg(beside, 0, 'f', 1)
                .arg(alone, 0, 'f', 1));
    }
    // A host that is down: 10 at once with an idle limit of 3 s (60 s whole) to a host that never
    // answers the TLS handshake and to one whose SYNs are dropped; three API calls at once (idle
    // limits of 15, 6 and 10 s, 30 s whole) to the second. When each ended.
    std::printf("Requests at once to a host that is down (when each ended, in order of their start):\n");
    const auto downRow = [](const char *name, const QString &url, const std::vector<int> &idleSeconds,
                            int wholeSeconds) {
        platform::http::NetworkTransport transport;
        QElapsedTimer clock;
        clock.start();
        std::vector<double> ends(idleSeconds.size(), -1);
        int done = 0;
        std::vector<QCoro::Task<>> tasks;
        const double turn = longestStallMs([&] {
            for (size_t i = 0; i < idleSeconds.size(); ++i) {
                platform::http::Request one;
                one.url = QUrl(url);
                one.timeout = std::chrono::seconds(idleSeconds[i]);
                one.totalTimeout = std::chrono::seconds(wholeSeconds);
                tasks.push_back([](platform::http::Transport &transport, platform::http::Request one,
                                   const QElapsedTimer &clock, double &end, int &done) -> QCoro::Task<> {
                    co_await transport.send(std::move(one));
                    end = double(clock.nsecsElapsed()) / 1e9;
                    ++done;
                }(transport, one, clock, ends[i], done));
            }
            while (done < int(idleSeconds.size()))
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        });
        QStringList at;
        for (const double e : ends)
            at.append(QString::number(e, 'f', 1));
        std::printf("%-50s %s s, turn %.2f ms\n", name, qPrintable(at.join(u' ')), turn);
    };
    {
        const MutePort mute;
        downRow("10, TLS never answered, idle 3 s", mute.url(), std::vector<int>(10, 3), 60);
    }
    {
        SilentPort silent;
        silent.holdBacklog();
        downRow("10, SYNs dropped, idle 3 s", silent.url(), std::vector<int>(10, 3), 60);
        downRow("3 API calls, SYNs dropped, idle 15 / 6 / 10 s", silent.url(), {15, 6, 10}, 30);
    }
    // A name of two addresses: a lone request learns the live one; then it goes silent (its SYNs
    // dropped) and the other comes up. Three at once (idle limit 8 s, 30 s whole): how many are
    // answered, when the last ends, and how many the other address answered.
    std::printf("A name whose remembered address went silent and whose other came up:\n");
    {
        RawServer live;
        live.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}});
        const quint16 port = live.port();
        DroppingListener dead("127.0.0.2", port);
        curlcalls::resolveAs("moved.test", {"127.0.0.1", "127.0.0.2"});
        CountingServer other;
        platform::http::NetworkTransport transport;
        const auto request = [port] {
            platform::http::Request one;
            one.url = QUrl(QStringLiteral("http://moved.test:%1/").arg(port));
            one.timeout = 8s;
            one.totalTimeout = 30s;
            return one;
        };
        const AtOnce first = atOnce(transport, 1, request);
        live.stopListening();
        const DroppingListener down("127.0.0.1", port);
        const bool moved = dead.ok() && down.ok() && first.answered == 1 && dead.release(other.server);
        const AtOnce r = atOnce(transport, 3, request);
        row("3 at once after the remembered address went silent", 3, r,
            moved ? QStringLiteral(" (the other address answered %1)").arg(other.requests)
                  : QStringLiteral(" (not set up)"));
    }
}

// Under a desktop's usual limit of 1,024 descriptors, 2,000 starts (each of its own connection,
// half of them over TLS) to a host that takes connections and never answers, then a request to
// another host over a new TLS connection: its time from start to answer, beside the same alone.
void measureAfterManyStarts(ServiceStandin &standin)
{
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
    platform::http::NetworkTransport::Options unshared{standin.caPath()};
    unshared.reuseConnections = false;
    platform::http::NetworkTransport fresh(unshared);
    const auto timed = [&] { return answerMs(fresh, standin.url(QStringLiteral("/__down?bytes=10"))); };
    std::vector<double> alone;
    for (int i = 0; i < 5; ++i)
        alone.push_back(timed());
    const MutePort mute;
    platform::CancellationSource stop;
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 2000; ++i)
        tasks.push_back(untilCancelled(fresh, QUrl(mute.url(i % 2 ? "http" : "https")), stop.token(), ended));
    const double after = timed();
    stop.cancel();
    while (ended < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    setrlimit(RLIMIT_NOFILE, &before);
    std::printf("Under 1,024 descriptors, a request to another host over a new TLS connection: alone %.1f ms "
                "(median of 5), after 2,000 starts to a host that never answers %.1f ms\n",
                median(alone), after);
}

// Under a soft limit of 64 descriptors (the process's bound of connections 16), at one server in
// this process (its ends of the connections count too) that answers each request after 100 ms and
// closes: three rounds of 100 requests at once, each to a name of its own looked up on the way (how
// many were answered, and each round's time: 0.7 s at the least, sixteen at a time, when a
// connection that ends gives its descriptor to the next at once); then 20 to each of ten names and,
// once sixteen have ended, one to an eleventh (its time to answer, and how many of the others
// ended meanwhile: it goes as its turn among the hosts comes).
void measureLowDescriptorLimit()
{
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(64, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
    RawServer server;
    server.answers({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 100}});
    const quint16 port = server.port();
    platform::http::NetworkTransport transport;
    const auto named = [port](const QString &name) {
        platform::http::Request one;
        one.url = QUrl(QStringLiteral("http://%1:%2/").arg(name).arg(port));
        one.timeout = std::chrono::hours(1);
        one.totalTimeout = std::chrono::hours(1);
        return one;
    };
    std::printf("Under 64 descriptors (16 connections), at a server answering each after 100 ms:\n");
    QStringList rounds;
    int answered = 0;
    for (int round = 1; round <= 3; ++round) {
        int n = 0;
        const AtOnce r = atOnce(transport, 100, [&] {
            const std::string name = "low" + std::to_string(round) + "-" + std::to_string(n++) + ".test";
            curlcalls::resolveAs(name, {"127.0.0.1"});
            return named(QString::fromStdString(name));
        });
        answered += r.answered;
        rounds << QString::number(r.seconds, 'f', 2);
    }
    std::printf("%-50s %d of 300, rounds %s s\n", "100 at once to names of their own, three rounds", answered,
                qPrintable(rounds.join(u' ')));
    int ended = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int host = 0; host < 10; ++host)
        for (int i = 0; i < 20; ++i) {
            platform::http::Request one = named(QStringLiteral("turn-a%1.test").arg(host));
            one.dialAddress = QStringLiteral("127.0.0.1");
            tasks.push_back(
                [](platform::http::Transport &transport, platform::http::Request one, int &ended) -> QCoro::Task<> {
                    co_await transport.send(std::move(one));
                    ++ended;
                }(transport, std::move(one), ended));
        }
    while (ended < 16)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const int endedBefore = ended;
    platform::http::Request last = named(QStringLiteral("turn-z.test"));
    last.dialAddress = QStringLiteral("127.0.0.1");
    QElapsedTimer clock;
    clock.start();
    const bool ok = QCoro::waitFor(transport.send(last)).ok();
    const double lastMs = ok ? double(clock.nsecsElapsed()) / 1e6 : -1.0;
    const int endedMeanwhile = ended - endedBefore;
    while (ended < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    std::printf("%-50s %7.1f ms (-1: failed), %d of the 200 ended meanwhile\n",
                "an eleventh host behind 20 to each of ten", lastMs, endedMeanwhile);
    setrlimit(RLIMIT_NOFILE, &before);
}

void print(const char *name, const std::vector<Run> &runs)
{
    std::vector<double> rest, total;
    int failures = 0;
    for (const Run &r : runs) {
        rest.push_back(r.restMedianMs);
        total.push_back(r.totalMs);
        failures += r.failures;
    }
    std::printf("%-34s first %7.2f ms   each later %7.2f ms   %d calls %8.1f ms   failed %d\n", name,
                runs.front().firstMs, median(rest), kCalls, median(total), failures);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ServiceStandin standin;
    if (!standin.start()) {
        std::fprintf(stderr, "the service stand-in did not start\n");
        return 1;
    }
    // The kept transport goes first: its first call of the first round opens the run's first
    // connection; later rounds find that connection kept. The other one never keeps any.
    std::vector<Run> fresh, kept;
    for (int round = 0; round < rounds; ++round) {
        {
            platform::http::NetworkTransport transport({standin.caPath()});
            kept.push_back(measure(transport, standin));
        }
        {
            platform::http::NetworkTransport::Options options{standin.caPath()};
            options.reuseConnections = false;
            platform::http::NetworkTransport transport(options);
            fresh.push_back(measure(transport, standin));
        }
    }
    std::printf("%d sequential signed API calls (getkey) against the service stand-in; the first call of the first "
                "round, the rest medians of %d rounds:\n",
                kCalls, rounds);
    print("a connection per call", fresh);
    print("connections kept (the client)", kept);
    measureTheLoop(standin);
    measureOneSlowHost(standin);
    measureAfterManyStarts(standin);
    measureLowDescriptorLimit();
    return 0;
}
