#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace routing {

// Turns the domains of Sites mode into IPv4 /24 blocks with the system resolver. Results are kept
// in memory for ten minutes; at most eight lookups run at a time; a host's answer counts only
// within 3 s and one call's lookups only within 8 s. The blocking lookups run on worker threads,
// never on the main thread. Main thread.
class SeedResolver : public QObject {
    Q_OBJECT
public:
    // One blocking lookup: the host's distinct /24 blocks in answer order, or none.
    using Lookup = std::function<std::optional<QStringList>(const QString &host)>;

    static constexpr double kTtlMs = 600000;
    static constexpr int kConcurrency = 8;
    static constexpr platform::Duration kPerHost{3000};
    static constexpr platform::Duration kTotal{8000};

    explicit SeedResolver(Lookup lookup = {}, platform::Clock *clock = nullptr,
                          platform::Scheduler *scheduler = nullptr, QObject *parent = nullptr);
    ~SeedResolver() override;
    static SeedResolver &shared();

    // The /24 blocks of the hosts, in host order, each once. A cancelled token ends the wait for
    // further answers; the call then returns what the cache holds.
    QCoro::Task<QStringList> resolve(QStringList hosts, platform::CancellationToken token = {});

    // getaddrinfo for IPv4, reduced to /24 blocks.
    static std::optional<QStringList> lookupIPv4Blocks(const QString &host);

    bool hasCacheEntry(const QString &host) const { return m_cache.contains(host); }

private:
    struct ResolvedHost {
        QStringList cidrs;
        double atMs = 0;
    };
    class Pass;

    double nowMs() const;
    platform::Clock &clock() const;
    platform::Scheduler &scheduler() const;

    Lookup m_lookup;
    platform::Clock *m_clock;
    platform::Scheduler *m_scheduler;
    QHash<QString, ResolvedHost> m_cache;
    QThreadPool m_pool;
    QHash<quint64, Pass *> m_passes;
    quint64 m_lastPass = 0;
    friend class Pass;
};

} // namespace routing
