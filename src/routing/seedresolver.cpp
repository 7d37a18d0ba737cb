/*
 * Turns host names into /24 blocks by running blocking IPv4 lookups on a thread pool and keeping
 * the answers in a time-stamped cache. resolve() picks the hosts whose entry is missing or
 * expired, creates a Pass for them in its own coroutine frame and waits for it to finish. Workers
 * post their answers to the resolver's thread, which finds the pass by its id and lets it write
 * the cache. The result is read from the cache alone, so an expired entry still serves when its
 * new lookup fails.
 */
#include "routing/seedresolver.h"

#include <QCoroSignal>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <vector>

namespace routing {

// One lookup pass over the stale hosts of a call: a sliding window of lookups, a time limit per
// host and one for the pass. It ends when every lookup it started has answered.
class SeedResolver::Pass : public QObject {
    Q_OBJECT
public:
    // The id comes from a counter that only grows, so a late answer for an ended pass cannot reach
    // another one.
    Pass(SeedResolver *resolver, QStringList hosts, platform::CancellationToken token)
        : m_resolver(resolver), m_id(++resolver->m_lastPass), m_hosts(std::move(hosts)), m_counts(m_hosts.size(), true),
          m_token(std::move(token))
    {
        resolver->m_passes.insert(m_id, this);
    }
    ~Pass() override
    {
        if (!m_resolver) return;
        m_resolver->m_passes.remove(m_id);
        cancelTimers();
    }

    void start()
    {
        m_deadline = m_resolver->scheduler().schedule(kTotal, [this] {
            m_deadline = 0;
            stop();
        });
        m_cancel = m_token.onCancel([this] { QMetaObject::invokeMethod(this, [this] { stop(); }); });
        // A token cancelled before the start ends the pass here, and fill() then launches nothing.
        if (m_token.isCancelled()) stop();
        fill();
        checkDone();
    }
    bool done() const { return m_done; }

    // The resolver is going: the pass ends now, without its outstanding answers, and never
    // touches the resolver again.
    void abandon()
    {
        // The scheduler is reached through the resolver, so the timers go before the pointer is
        // cleared; checkDone() below then finds none left to cancel.
        if (m_resolver) {
            m_resolver->m_passes.remove(m_id);
            cancelTimers();
        }
        m_resolver = nullptr;
        m_cancel.reset();
        m_stopped = true;
        m_running = 0;
        checkDone();
    }

signals:
    void finished();

private:
    void fill()
    {
        while (!m_stopped && m_running < kConcurrency && m_next < m_hosts.size())
            launch(m_next++);
    }

    void launch(int index)
    {
        ++m_running;
        const QString host = m_hosts[index];
        // The limit runs from the launch. Its expiry frees no place in the window, because the
        // blocking call still holds its thread until it returns.
        m_timers[index] = m_resolver->scheduler().schedule(kPerHost, [this, index] {
            m_timers.remove(index);
            m_counts[index] = false; // a later answer is discarded
        });
        SeedResolver *resolver = m_resolver;
        const quint64 id = m_id;
        Lookup lookup = resolver->m_lookup;
        // The resolver outlives every job of its pool (its destructor waits for them); the answer
        // goes to the pass only while that pass still exists.
        resolver->m_pool.start([resolver, id, index, host, lookup] {
            std::optional<QStringList> blocks = lookup(host);
            QMetaObject::invokeMethod(resolver, [resolver, id, index, blocks] {
                if (Pass *pass = resolver->m_passes.value(id)) pass->answered(index, blocks);
            });
        });
    }

    void answered(int index, const std::optional<QStringList> &blocks)
    {
        // Late and failed answers give their place back too; otherwise the pass would never end.
        --m_running;
        if (const auto timer = m_timers.take(index)) m_resolver->scheduler().cancel(timer);
        // A failed lookup leaves any older entry and its time untouched, so a host still missing
        // or expired is tried again by the next call.
        if (m_counts[index] && !m_stopped && blocks)
            m_resolver->m_cache.insert(m_hosts[index], ResolvedHost{*blocks, m_resolver->nowMs()});
        fill();
        checkDone();
    }

    void cancelTimers()
    {
        if (m_deadline) m_resolver->scheduler().cancel(m_deadline);
        m_deadline = 0;
        for (auto timer : std::as_const(m_timers))
            m_resolver->scheduler().cancel(timer);
        m_timers.clear();
    }

    // Launches no more hosts and lets no later answer into the cache, but the pass still waits for
    // the lookups already running.
    void stop()
    {
        if (m_stopped) return;
        m_stopped = true;
        checkDone();
    }

    void checkDone()
    {
        // After a stop only the running lookups matter; without one, every host must also have
        // been launched. m_done keeps finished() to a single emission.
        if (m_done || m_running > 0 || (!m_stopped && m_next < m_hosts.size())) return;
        m_done = true;
        cancelTimers();
        m_cancel.reset();
        emit finished();
    }

    QPointer<SeedResolver> m_resolver;
    quint64 m_id;
    QStringList m_hosts;
    std::vector<bool> m_counts;
    platform::CancellationToken m_token;
    platform::CancelRegistration m_cancel;
    QHash<int, platform::Scheduler::TimerId> m_timers;
    platform::Scheduler::TimerId m_deadline = 0;
    int m_next = 0;
    int m_running = 0;
    bool m_stopped = false;
    bool m_done = false;
};

SeedResolver::SeedResolver(Lookup lookup, platform::Clock *clock, platform::Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_lookup(lookup ? std::move(lookup) : Lookup(&SeedResolver::lookupIPv4Blocks)), m_clock(clock),
      m_scheduler(scheduler)
{
    // The pool serves all passes of this resolver, so overlapping calls together still run at most
    // eight lookups.
    m_pool.setMaxThreadCount(kConcurrency);
}

SeedResolver::~SeedResolver()
{
    m_pool.waitForDone();
    // A call still waiting for lookups ends; it finds the resolver gone when it resumes.
    const QList<Pass *> passes = m_passes.values();
    // The loop walks a copy because abandon() removes each pass from the table.
    for (Pass *pass : passes)
        pass->abandon();
}

SeedResolver &SeedResolver::shared()
{
    // Never deleted, so the destructor's wait for running lookups does not happen at program exit.
    static SeedResolver *resolver = new SeedResolver();
    return *resolver;
}

platform::Clock &SeedResolver::clock() const
{
    return m_clock ? *m_clock : platform::Clock::shared();
}

platform::Scheduler &SeedResolver::scheduler() const
{
    return m_scheduler ? *m_scheduler : platform::Scheduler::shared();
}

double SeedResolver::nowMs() const
{
    return double(clock().now().toMSecsSinceEpoch());
}

QCoro::Task<QStringList> SeedResolver::resolve(QStringList hosts, platform::CancellationToken token)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString &host : hosts)
        if (!seen.contains(host)) {
            seen.insert(host);
            unique << host;
        }
    if (unique.isEmpty()) co_return QStringList();

    const double now = nowMs();
    QStringList stale;
    // An entry aged 599999 ms is used without a lookup; at 600000 ms it is stale.
    for (const QString &host : unique) {
        const auto it = m_cache.constFind(host);
        if (it == m_cache.cend() || now - it->atMs >= kTtlMs) stale << host;
    }
    if (!stale.isEmpty()) {
        // The end of a pass is delivered on a later turn, by when the resolver may be gone.
        QPointer<SeedResolver> self(this);
        Pass pass(this, stale, token);
        pass.start();
        // A pass can end inside start(); waiting then would be for a signal already emitted.
        if (!pass.done()) co_await qCoro(&pass, &Pass::finished);
        if (!self) co_return QStringList();
    }

    QStringList out;
    QSet<QString> added;
    for (const QString &host : unique) {
        const auto it = m_cache.constFind(host);
        if (it == m_cache.cend()) continue;
        for (const QString &block : it->cidrs)
            if (!added.contains(block)) {
                added.insert(block);
                out << block;
            }
    }
    co_return out;
}

std::optional<QStringList> SeedResolver::lookupIPv4Blocks(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answer = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &answer) != 0 || !answer) return std::nullopt;
    QStringList blocks;
    for (addrinfo *entry = answer; entry; entry = entry->ai_next) {
        if (!entry->ai_addr || entry->ai_family != AF_INET) continue;
        char text[16] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        const QStringList parts = QString::fromLatin1(text).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (parts.size() != 4) continue;
        // The last part becomes 0, so two addresses that differ only there, say .5 and .9, give
        // one block.
        const QString block = parts.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".0/24");
        if (!blocks.contains(block)) blocks << block;
    }
    freeaddrinfo(answer);
    if (blocks.isEmpty()) return std::nullopt;
    return blocks;
}

} // namespace routing

#include "seedresolver.moc"
