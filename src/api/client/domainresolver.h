#pragma once

#include "platform/clock/clock.h"
#include "platform/http/transport.h"
#include "platform/tasks/cancellation.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsManager;

namespace platform {
class KeyValueStore;
}

namespace api {

// Chooses the API domain of every request. It remembers the current domain across launches,
// learns new ones from two remote sources, puts a domain that keeps failing into quarantine and
// falls back to the built-in default domain when nothing better is known. Lives on the main thread.
class DomainResolver : public QObject {
    Q_OBJECT
public:
    struct State {
        std::optional<QString> domain;
        double fetchedAt = 0;
        double lastAttemptAt = 0;
        qint64 refreshFailures = 0;
        double lastReachableAt = 0;
        qint64 transportFailures = 0;
        double quarantineUntil = 0;

        bool operator==(const State &) const = default;
        QByteArray toJson() const;
        static std::optional<State> fromJson(const QByteArray &json);
    };

    struct Sources {
        QString defaultDomain;
        QString manifestURL; // first source, tag "manifest"
        QString googleURL;   // second source, tag "google"; asked only for a quarantined default domain
    };

    // Receives the diagnostic-log lines (category, message; an empty message for none). By
    // default they go to the support log.
    using LogSink = std::function<void(const QString &category, const QString &message)>;

    inline static const QString kStateKey = QStringLiteral("domainResolverStateV1");
    inline static const QString kLegacyKey = QStringLiteral("cachedApiDomain");
    static constexpr double kQuarantineSeconds = 600;
    static constexpr platform::Duration kSourceFetchLimit{8'000};
    // A source answers one domain: anything larger is not one.
    static constexpr qint64 kSourceAnswerLimit = 64 * 1024;
    static constexpr platform::Duration kSourceRequestTimeout{5'000};

    DomainResolver(Sources sources, platform::http::Transport &transport, platform::KeyValueStore &defaults,
                   platform::Clock &clock, platform::Scheduler &scheduler, QObject *parent = nullptr);
    ~DomainResolver() override;

    // On this build's deployment values, its own transport, the standard defaults and shared clock.
    static DomainResolver &shared();

    // The domain for the next request. Never fails.
    QCoro::Task<QString> currentDomain();
    // A request to `url` received an HTTP answer (any status).
    void noteReachable(const QString &url);
    // The last attempt of a request to `url` failed without an answer; `kind` from failureKind().
    void noteTransportFailure(const QString &url, int kind);

    // 0 dns, 1 connect (also every error that is no URL-loading error), 2 tls, 3 timeout,
    // 6 cancelled, 7 no internet.
    static int failureKind(const platform::http::Error &error);
    static QString urlErrorCategory(const platform::http::Error &error);
    static bool isValidDomainURL(const QString &text);
    static bool sameHost(const QString &a, const QString &b);

    void setLogSink(LogSink sink);
    // Where analytics events go besides the signal below (none by default; shared() uses the hub).
    void setAnalytics(AnalyticsManager *analytics);
    State state() const { return m_state; }
    const Sources &sources() const { return m_sources; }

signals:
    // Analytics events: "domain_switch" with "to" and "reason" (the hub's domain-switch event),
    // "domain_resolver_failed" with "reason", "api_failure" with "endpoint" and "code" or "reason".
    void analyticsEvent(const QString &name, const QVariantMap &params);

private:
    struct Flight;

    QCoro::Task<std::optional<QString>> refreshShared();
    QCoro::Task<std::optional<QString>> refreshFromSources();
    std::optional<QString> acceptSourceAnswer(const QString &answer, const QString &source);
    QCoro::Task<std::optional<QString>> fetchFromSource(QString url);
    QCoro::Task<std::optional<QString>> fetchDomain(QString url, platform::CancellationToken token);
    void sanitizeClocks(double now);
    // Takes the state the settings hold (or the domain an older version kept); false when they hold
    // neither.
    bool loadState();
    void persistState();
    QString useDefaultDomain(double now);

    void startBackgroundRefresh();
    bool refreshDue(double now) const;
    bool inQuarantine(double now) const { return now < m_state.quarantineUntil; }
    double now() const;
    void log(const QString &category, const QString &message = {});
    void report(const QString &name, const QVariantMap &params);

    Sources m_sources;
    platform::http::Transport &m_transport;
    platform::KeyValueStore &m_defaults;
    platform::Clock &m_clock;
    platform::Scheduler &m_scheduler;
    LogSink m_log;
    AnalyticsManager *m_analytics = nullptr;

    State m_state;
    // The state was made from nothing (the settings held none when it was read).
    bool m_stateMadeFromNothing = false;
    std::shared_ptr<Flight> m_inFlight;
    int m_inFlightGeneration = 0;
    double m_lastResolverDeadLog = 0;
    bool m_failoverReported = false;
    QString m_lastFetchFailCategory = QStringLiteral("unknown");
};

} // namespace api
