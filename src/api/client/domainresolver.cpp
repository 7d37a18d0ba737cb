/*
 * Decides which domain a request goes to, from one saved state of times and counters.
 * currentDomain() hands out the remembered domain while it is in good standing, and otherwise
 * waits for refreshShared(), which gathers concurrent callers behind one run of
 * refreshFromSources(). A usable answer passes through fetchDomain() and acceptSourceAnswer() into
 * the state; without one, the default domain is used. Callers feed the outcome of their requests
 * back through noteReachable() and noteTransportFailure(), which clear or raise the counters that
 * the next currentDomain() reads. Coroutines hold a QPointer and check it after a wait, before
 * they touch members again.
 */
#include "api/client/domainresolver.h"

#include "api/client/deploymentvalues.h"
#include "api/client/obfuscatedvaluestore.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <vector>

namespace api {

using namespace platform::http;

// One refresh from the sources and everyone waiting for its result.
struct DomainResolver::Flight {
    bool done = false;
    std::optional<QString> result;
    std::vector<std::coroutine_handle<>> waiters;

    // Holds a share of the flight, so the result outlives the resolver's own pointer to it. A
    // caller that arrives after finish() does not suspend, since nobody would resume it any more.
    struct Awaiter {
        std::shared_ptr<Flight> flight;
        bool await_ready() const { return flight->done; }
        void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
        std::optional<QString> await_resume() const { return flight->result; }
    };

    // The result is in place before anyone wakes, because resume() runs the waiter right here. The
    // list is moved out first, so that a resumed coroutine cannot disturb the loop.
    void finish(std::optional<QString> value)
    {
        done = true;
        result = std::move(value);
        auto toResume = std::move(waiters);
        waiters.clear();
        for (auto h : toResume)
            h.resume();
    }
};

namespace {

// A missing key and a value of another type both give nullopt, so fromJson() can tell them from a
// stored 0.
std::optional<double> number(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

// JSON numbers arrive as doubles. The bound of 9.0e15 lies just under 2^53, up to which a double
// holds whole numbers exactly: 3.0 gives 3, while 2.5 and 1e16 give nullopt.
std::optional<qint64> integer(const QJsonObject &o, const char *key)
{
    const auto d = number(o, key);
    if (!d || std::floor(*d) != *d || std::fabs(*d) > 9.0e15) return std::nullopt;
    return qint64(*d);
}

// For the host_down log line. Kind 1 takes the default branch; noteTransportFailure() has turned
// away kinds outside 0 to 3 before it calls this.
const char *kindName(int kind)
{
    switch (kind) {
    case 0:
        return "dns";
    case 2:
        return "tls";
    case 3:
        return "timeout";
    default:
        return "connect";
    }
}

bool isTlsError(int code)
{
    return code == UrlError::SecureConnectionFailed || code == UrlError::ServerCertificateUntrusted ||
           code == UrlError::ServerCertificateHasBadDate || code == UrlError::ServerCertificateNotYetValid ||
           code == UrlError::ServerCertificateHasUnknownRoot || code == UrlError::ClientCertificateRejected;
}

// These errors describe the device's own connection, so they become kind 7, which never counts
// against a domain.
bool isOfflineError(int code)
{
    return code == UrlError::NotConnectedToInternet || code == UrlError::InternationalRoamingOff ||
           code == UrlError::DataNotAllowed || code == UrlError::CallIsActive;
}

// A domain learnt from a source is used over HTTPS only, as every request URL is.
QString raisedToHttps(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (url.scheme().toLower() != QLatin1String("http")) return text;
    url.setScheme(QStringLiteral("https"));
    // An explicit port 80 would otherwise survive the change of scheme and send HTTPS to the plain
    // HTTP port. Port 80 is dropped, which means 443 for https; a port such as 8080 is kept.
    if (url.port() == 80) url.setPort(-1);
    return url.toString();
}

} // namespace

// An absent domain is left out, which fromJson() reads back as no domain. QJsonObject keeps its
// keys sorted, so equal states give equal bytes, and the constructor relies on that for its
// comparison.
QByteArray DomainResolver::State::toJson() const
{
    QJsonObject o;
    if (domain) o.insert(QStringLiteral("domain"), *domain);
    o.insert(QStringLiteral("fetchedAt"), fetchedAt);
    o.insert(QStringLiteral("lastAttemptAt"), lastAttemptAt);
    o.insert(QStringLiteral("refreshFailures"), refreshFailures);
    o.insert(QStringLiteral("lastReachableAt"), lastReachableAt);
    o.insert(QStringLiteral("transportFailures"), transportFailures);
    o.insert(QStringLiteral("quarantineUntil"), quarantineUntil);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// All or nothing: one missing or mistyped number rejects the whole state, so counters and times
// from a half-readable record are never mixed with defaults.
std::optional<DomainResolver::State> DomainResolver::State::fromJson(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    State s;
    const QJsonValue domain = o.value(QLatin1String("domain"));
    // No domain, or null, is a legal state. A domain of any other type than string marks the
    // record as damaged.
    if (domain.isString())
        s.domain = domain.toString();
    else if (!domain.isUndefined() && !domain.isNull())
        return std::nullopt;
    const auto fetchedAt = number(o, "fetchedAt");
    const auto lastAttemptAt = number(o, "lastAttemptAt");
    const auto refreshFailures = integer(o, "refreshFailures");
    const auto lastReachableAt = number(o, "lastReachableAt");
    const auto transportFailures = integer(o, "transportFailures");
    const auto quarantineUntil = number(o, "quarantineUntil");
    if (!fetchedAt || !lastAttemptAt || !refreshFailures || !lastReachableAt || !transportFailures || !quarantineUntil)
        return std::nullopt;
    s.fetchedAt = *fetchedAt;
    s.lastAttemptAt = *lastAttemptAt;
    s.refreshFailures = *refreshFailures;
    s.lastReachableAt = *lastReachableAt;
    s.transportFailures = *transportFailures;
    s.quarantineUntil = *quarantineUntil;
    return s;
}

// The default sink drops a line whose category SupportLog does not know. The saved state is loaded
// here, so it is in place before the first call to currentDomain().
DomainResolver::DomainResolver(Sources sources, Transport &transport, platform::KeyValueStore &defaults,
                               platform::Clock &clock, platform::Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_transport(transport), m_defaults(defaults), m_clock(clock),
      m_scheduler(scheduler), m_log([](const QString &category, const QString &message) {
          if (const auto event = SupportLog::fromRawValue(category)) SupportLog::log(*event, message);
      })
{
    m_stateMadeFromNothing = !loadState();
    // A state made from nothing while the settings could not be read gives way to the one they hold
    // once they read (the store reports the key then), and the resolver goes on from that one.
    connect(&m_defaults, &platform::KeyValueStore::changed, this, [this](const QString &key) {
        // Once the state comes from the settings or has been saved normally, later changes to the
        // key are ignored: memory then leads and the settings follow.
        if (key != kStateKey || !m_stateMadeFromNothing) return;
        const auto data = m_defaults.bytesValue(kStateKey);
        // Stored bytes equal to the state in memory bring nothing new, so a reload is skipped.
        if (!data || *data == m_state.toJson()) return;
        m_stateMadeFromNothing = !loadState();
    });
}

// The full state wins over the legacy key, which is tried when the state is absent or unreadable.
// If neither serves, m_state stays as it was.
bool DomainResolver::loadState()
{
    const double t = now();
    std::optional<State> loaded;
    if (const auto data = m_defaults.bytesValue(kStateKey)) loaded = State::fromJson(*data);
    bool found = true;
    if (loaded) {
        m_state = *loaded;
        // Only the domain is dropped when it is not valid. The times and counters stay, so the
        // backoff between refreshes goes on across a restart.
        if (m_state.domain && !isValidDomainURL(*m_state.domain)) m_state.domain.reset();
    } else if (const auto legacy = m_defaults.stringValue(kLegacyKey); legacy && isValidDomainURL(*legacy)) {
        // The legacy key holds a bare domain, so it counts as fetched and reachable now.
        // lastAttemptAt stays 0, which makes a refresh due at once: the first currentDomain()
        // returns this domain and checks it in the background.
        m_state = State{*legacy, t, 0, 0, t, 0, 0};
    } else {
        found = false;
    }
    sanitizeClocks(t);
    return found;
}

DomainResolver::~DomainResolver() = default;

DomainResolver &DomainResolver::shared()
{
    // Transport and resolver are created on first use and never deleted, so no destructor runs at
    // exit while a request may still refer to them. The transport must come first, as the resolver
    // keeps a reference to it.
    static auto *transport = new NetworkTransport({deployment::extraTrustedCaFile()});
    static auto *resolver = [] {
        auto &store = ObfuscatedValueStore::shared();
        return new DomainResolver({store.text(ValueId::DefaultDomain), store.text(ValueId::DomainManifestUrl),
                                   store.text(ValueId::DomainSecondSourceUrl)},
                                  *transport, platform::KeyValueStore::standard(), platform::Clock::shared(),
                                  platform::Scheduler::shared());
    }();
    // The static makes this run once; a later call to shared() does not set the hub again.
    static const bool wired = (resolver->setAnalytics(&AnalyticsManager::shared()), true);
    Q_UNUSED(wired);
    return *resolver;
}

void DomainResolver::setLogSink(LogSink sink)
{
    m_log = std::move(sink);
}

// The pointer is not owned. Null ends the hand-over to the hub, while the signal in report() is
// still emitted.
void DomainResolver::setAnalytics(AnalyticsManager *analytics)
{
    m_analytics = analytics;
}

// The signal goes out at once, within the caller's turn. The hub gets copies of the name and
// parameters, so the caller's map may be gone by then.
void DomainResolver::report(const QString &name, const QVariantMap &params)
{
    emit analyticsEvent(name, params);
    if (!m_analytics) return;
    // Handed to the hub on a later turn of the main thread; the resolver does not wait.
    QPointer<AnalyticsManager> hub(m_analytics);
    QMetaObject::invokeMethod(
        m_analytics,
        [hub, name, params] {
            if (!hub) return;
            if (name == QLatin1String("domain_switch")) {
                hub->trackDomainSwitch(params.value(QStringLiteral("to")).toString(),
                                       params.value(QStringLiteral("reason")).toString());
                return;
            }
            AnalyticsManager::Parameters p;
            for (auto it = params.begin(); it != params.end(); ++it)
                p.insert(it.key(), it.value().toString());
            hub->track(p);
        },
        Qt::QueuedConnection);
}

double DomainResolver::now() const
{
    return m_clock.nowSecsF();
}

void DomainResolver::log(const QString &category, const QString &message)
{
    if (m_log) m_log(category, message);
}

// Both http and https pass, because raisedToHttps() lifts a source's answer afterwards. Strict
// parsing refuses malformed text instead of repairing it.
bool DomainResolver::isValidDomainURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    // Scheme, host and port only: a path, query, fragment or user part would reach every
    // request URL built on the domain.
    const QString path = url.path();
    return !url.host().isEmpty() && (path.isEmpty() || path == QLatin1String("/")) && !url.hasQuery() &&
           !url.hasFragment() && url.userInfo().isEmpty();
}

// Compares hosts alone, so a full request URL matches the domain it was built on whatever its
// path, port or scheme. Text without a host matches nothing, not even itself: a bare name without
// a scheme parses as a path.
bool DomainResolver::sameHost(const QString &a, const QString &b)
{
    const QUrl ua(a, QUrl::StrictMode), ub(b, QUrl::StrictMode);
    if (!ua.isValid() || !ub.isValid() || ua.host().isEmpty() || ub.host().isEmpty()) return false;
    return ua.host().toLower() == ub.host().toLower();
}

// The result steers noteTransportFailure(): 0 to 3 count against the domain, 6 clears the count
// and 7 is ignored. Unlisted URL errors, such as a lost connection, fall to 1.
int DomainResolver::failureKind(const Error &error)
{
    if (!error.isUrlError()) return 1;
    const int c = error.code;
    if (c == UrlError::CannotFindHost || c == UrlError::DNSLookupFailed) return 0;
    if (isTlsError(c)) return 2;
    if (c == UrlError::TimedOut) return 3;
    if (c == UrlError::Cancelled) return 6;
    if (isOfflineError(c)) return 7;
    return 1;
}

// Finer than failureKind(), for use as a reason in analytics: a lost connection is conn_reset here
// but plain kind 1 there.
QString DomainResolver::urlErrorCategory(const Error &error)
{
    if (!error.isUrlError()) return QStringLiteral("other");
    const int c = error.code;
    if (c == UrlError::CannotFindHost || c == UrlError::DNSLookupFailed) return QStringLiteral("dns_fail");
    if (c == UrlError::TimedOut) return QStringLiteral("timeout");
    if (c == UrlError::CannotConnectToHost) return QStringLiteral("connect_fail");
    if (isTlsError(c)) return QStringLiteral("tls_fail");
    if (c == UrlError::NetworkConnectionLost) return QStringLiteral("conn_reset");
    if (isOfflineError(c)) return QStringLiteral("net_unreachable");
    if (c == UrlError::Cancelled) return QStringLiteral("cancelled");
    return QStringLiteral("other");
}

// The wait doubles with each failed refresh up to a cap: 30 s after none, 60 after one, 120, 240,
// 480, then 600 from the fifth on, where 30 * 32 = 960 is cut. The clamp keeps the shift valid for
// a negative or huge stored count. A lastAttemptAt of 0 is due at once.
bool DomainResolver::refreshDue(double t) const
{
    const qint64 n = std::clamp<qint64>(m_state.refreshFailures, 0, 10);
    const double interval = std::min(30.0 * double(qint64(1) << n), 600.0);
    return t - m_state.lastAttemptAt >= interval;
}

// Repairs times that lie in the future, as happens when the clock is set back. Otherwise a refresh
// would not come due until the clock had caught up, and a quarantine could last far beyond its
// length: at t = 1000 an end of 9000 is cut to 1600.
void DomainResolver::sanitizeClocks(double t)
{
    bool changed = false;
    if (m_state.lastAttemptAt > t) {
        m_state.lastAttemptAt = 0;
        changed = true;
    }
    if (m_state.quarantineUntil > t + kQuarantineSeconds) {
        m_state.quarantineUntil = t + kQuarantineSeconds;
        changed = true;
    }
    if (m_state.fetchedAt > t) {
        m_state.fetchedAt = t;
        changed = true;
    }
    if (m_state.lastReachableAt > t) {
        m_state.lastReachableAt = t;
        changed = true;
    }
    // This time lives in memory alone, so its repair needs no save.
    if (m_lastResolverDeadLog > t) m_lastResolverDeadLog = 0;
    if (changed) persistState();
}

void DomainResolver::persistState()
{
    // A state made from nothing is written in place of an absent one: while the settings cannot be
    // read, it never goes over what they hold.
    using Origin = platform::KeyValueStore::Origin;
    // As soon as the settings can be read, the state in memory counts as a normal one and this
    // write replaces what is stored. From then on the handler in the constructor does nothing.
    if (m_stateMadeFromNothing && !m_defaults.fileUnreadable()) m_stateMadeFromNothing = false;
    QList<std::pair<QString, QVariant>> values{{kStateKey, m_state.toJson()}};
    // The legacy key is kept in step in the same write, so loadState() finds a current domain
    // there if the state cannot be parsed. Without a domain the old value stays.
    if (m_state.domain) values.append({kLegacyKey, *m_state.domain});
    m_defaults.setValues(values, m_stateMadeFromNothing ? Origin::InPlaceOfAbsent : Origin::Chosen);
}

// Nobody waits for the outcome; it shows in m_state. The task is tied to the application and not
// to the resolver, hence the check that the resolver still exists.
void DomainResolver::startBackgroundRefresh()
{
    QPointer<DomainResolver> self(this);
    platform::startTask(QCoreApplication::instance(), [self]() -> QCoro::Task<> {
        if (self) co_await self->refreshShared();
    });
}

QCoro::Task<QString> DomainResolver::currentDomain()
{
    const double t = now();
    sanitizeClocks(t);
    // The failure count is checked besides the quarantine because it outlives it. Once the 600 s
    // are over the count is still 3 or more, so the domain must first be confirmed by a source, or
    // by an answered request through noteReachable().
    if (m_state.domain && isValidDomainURL(*m_state.domain) && !inQuarantine(t) && m_state.transportFailures <= 2) {
        // A domain in good standing is returned without waiting for the network; the refresh
        // serves later calls.
        if (refreshDue(t)) startBackgroundRefresh();
        // A copy: QCoro's co_return moves from an lvalue.
        co_return QString(*m_state.domain);
    }
    QPointer<DomainResolver> self(this);
    const std::optional<QString> refreshed = co_await refreshShared();
    // A found domain is returned before the check on the resolver, as it needs no member. Only a
    // resolver destroyed during the wait leads to the empty string.
    if (refreshed) co_return *refreshed;
    if (!self) co_return QString();
    co_return useDefaultDomain(now());
}

QCoro::Task<std::optional<QString>> DomainResolver::refreshShared()
{
    // Named awaiters: g++ 12 may destroy a temporary awaiter of a co_await twice.
    if (m_inFlight) {
        Flight::Awaiter joined{m_inFlight};
        std::optional<QString> shared = co_await joined;
        co_return shared;
    }
    const int g = m_inFlightGeneration++;
    auto flight = std::make_shared<Flight>();
    m_inFlight = flight;
    QPointer<DomainResolver> self(this);
    // The refresh runs in a task of its own, and the caller that started it waits on the flight
    // like those who join. finish() runs even when the resolver is gone, with no result, so
    // waiters are not left suspended.
    platform::startTask(QCoreApplication::instance(), [self, flight]() -> QCoro::Task<> {
        std::optional<QString> result;
        if (self) result = co_await self->refreshFromSources();
        flight->finish(std::move(result));
    });
    Flight::Awaiter started{flight};
    std::optional<QString> result = co_await started;
    // Clears just the flight started here. If the generation or pointer has moved on, a newer
    // flight is in place and must stay for its joiners.
    if (self && m_inFlightGeneration == g + 1 && m_inFlight == flight) m_inFlight.reset();
    co_return result;
}

QCoro::Task<std::optional<QString>> DomainResolver::refreshFromSources()
{
    QPointer<DomainResolver> self(this);
    double t = now();
    // Reached inside the backoff when the remembered domain is out of favour. No source is asked
    // then: the caller gets the domain if it is in good standing by now, and otherwise falls back
    // to the default.
    if (!refreshDue(t)) {
        if (m_state.domain && isValidDomainURL(*m_state.domain) && !inQuarantine(t) && m_state.transportFailures < 3)
            co_return std::optional<QString>(m_state.domain);
        co_return std::nullopt;
    }
    // Saved before the first request, so an attempt cut short by the app ending still counts for
    // the backoff on the next launch.
    m_state.lastAttemptAt = t;
    persistState();

    std::optional<QString> answer = co_await fetchFromSource(m_sources.manifestURL);
    if (!self) co_return std::nullopt;
    // Any valid manifest answer ends the refresh, even one that acceptSourceAnswer() turns down
    // because it names the quarantined host.
    if (answer) co_return acceptSourceAnswer(*answer, QStringLiteral("manifest"));

    // Read again, since the first fetch took time and a quarantine may have ended meanwhile.
    t = now();
    if (!m_sources.googleURL.isEmpty() && m_state.domain && sameHost(*m_state.domain, m_sources.defaultDomain) &&
        inQuarantine(t)) {
        answer = co_await fetchFromSource(m_sources.googleURL);
        if (!self) co_return std::nullopt;
        if (answer) co_return acceptSourceAnswer(*answer, QStringLiteral("google"));
    }

    m_state.refreshFailures += 1;
    persistState();
    // With a domain outside quarantine the failure is reported as a switch to the cache, once in
    // the resolver's lifetime. Without one, each failed refresh is reported.
    if (m_state.domain && !inQuarantine(now())) {
        if (!m_failoverReported) {
            m_failoverReported = true;
            report(QStringLiteral("domain_switch"), {{QStringLiteral("to"), QStringLiteral("cache")},
                                                     {QStringLiteral("reason"), m_lastFetchFailCategory}});
        }
    } else {
        report(QStringLiteral("domain_resolver_failed"), {{QStringLiteral("reason"), m_lastFetchFailCategory}});
    }
    co_return std::nullopt;
}

std::optional<QString> DomainResolver::acceptSourceAnswer(const QString &answer, const QString &source)
{
    const double t = now();
    // The source was reached but still names the host that is failing. The backoff is reset, yet
    // the quarantine stands and nothing is returned, so currentDomain() goes to the default.
    if (m_state.domain && sameHost(*m_state.domain, answer) && inQuarantine(t)) {
        m_state.refreshFailures = 0;
        persistState();
        return std::nullopt;
    }
    // A new scheme or port on the same host is stored below but not logged as a switch.
    const bool changed = !m_state.domain || !sameHost(*m_state.domain, answer);
    m_state.domain = answer;
    m_state.fetchedAt = t;
    m_state.refreshFailures = 0;
    m_state.transportFailures = 0;
    m_state.quarantineUntil = 0;
    persistState();
    if (changed) log(QStringLiteral("host_switch"), source);
    return answer;
}

// There are two layers of optional: the outer is empty when the time limit struck, the inner when
// the fetch gave no usable domain. Both come out as nullopt.
QCoro::Task<std::optional<QString>> DomainResolver::fetchFromSource(QString url)
{
    QPointer<DomainResolver> self(this);
    std::function<QCoro::Task<std::optional<QString>>(platform::CancellationToken)> fetch =
        [self, url](platform::CancellationToken token) -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        std::optional<QString> domain = co_await self->fetchDomain(url, token);
        co_return domain;
    };
    const auto result = co_await platform::withTimeout<std::optional<QString>>(fetch, kSourceFetchLimit, m_scheduler);
    co_return result ? *result : std::nullopt;
}

QCoro::Task<std::optional<QString>> DomainResolver::fetchDomain(QString urlText, platform::CancellationToken token)
{
    QPointer<DomainResolver> self(this);
    const QUrl url(urlText, QUrl::StrictMode);
    // An empty or malformed source URL counts as a source without an answer, and nothing is sent.
    if (!url.isValid() || url.scheme().isEmpty()) co_return std::nullopt;
    Request request;
    request.url = url;
    request.method = "GET";
    request.timeout = kSourceRequestTimeout;
    request.totalTimeout = kSourceFetchLimit;
    request.maxBodyBytes = kSourceAnswerLimit;
    const Result result = co_await m_transport.send(request, token);
    if (!self) co_return std::nullopt;
    if (!result.ok()) {
        // Kept as the reason for the report that refreshFromSources() makes if no source answers.
        m_lastFetchFailCategory = urlErrorCategory(result.error());
        co_return std::nullopt;
    }
    const Response &response = result.response();
    if (response.status < 200 || response.status > 299) {
        m_lastFetchFailCategory = QStringLiteral("http_") + QString::number(response.status);
        report(QStringLiteral("api_failure"), {{QStringLiteral("endpoint"), QStringLiteral("domain/fetch")},
                                               {QStringLiteral("code"), QString::number(response.status)}});
        co_return std::nullopt;
    }
    QString candidate;
    // Two forms are accepted: a JSON object with a string under "domain", or the domain as plain
    // text. An object without that string is taken as text and then fails the check below.
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject() && doc.object().value(QLatin1String("domain")).isString())
        candidate = doc.object().value(QLatin1String("domain")).toString();
    else
        candidate = QString::fromUtf8(response.body);
    candidate = candidate.trimmed();
    if (!isValidDomainURL(candidate)) {
        report(QStringLiteral("api_failure"), {{QStringLiteral("endpoint"), QStringLiteral("domain/fetch")},
                                               {QStringLiteral("reason"), QStringLiteral("invalid_domain")}});
        co_return std::nullopt;
    }
    co_return raisedToHttps(candidate);
}

QString DomainResolver::useDefaultDomain(double t)
{
    // If the state is already on the default host it is left alone, quarantine included, and the
    // default is still returned as the last resort. On a switch refreshFailures is kept, so the
    // backoff towards the sources goes on.
    if (!(m_state.domain && sameHost(*m_state.domain, m_sources.defaultDomain))) {
        m_state.domain = m_sources.defaultDomain;
        m_state.fetchedAt = t;
        m_state.transportFailures = 0;
        m_state.quarantineUntil = 0;
        persistState();
        log(QStringLiteral("host_switch"), QStringLiteral("default"));
    }
    // At most one line in 600 s. The time starts at 0, so the first fallback is logged at once.
    if (t - m_lastResolverDeadLog >= 600) {
        m_lastResolverDeadLog = t;
        log(QStringLiteral("resolver_dead"));
    }
    return m_sources.defaultDomain;
}

// An answer from a host that is no longer current, such as a late one after a switch, changes
// nothing.
void DomainResolver::noteReachable(const QString &url)
{
    if (!m_state.domain || !sameHost(*m_state.domain, url)) return;
    m_state.lastReachableAt = now();
    // Writes only when a counter or the quarantine has to be cleared, so ordinary successes cost
    // no save. Until the next save the new lastReachableAt is in memory alone.
    if (m_state.refreshFailures != 0 || m_state.transportFailures != 0 || m_state.quarantineUntil != 0) {
        m_state.refreshFailures = 0;
        m_state.transportFailures = 0;
        m_state.quarantineUntil = 0;
        persistState();
    }
}

void DomainResolver::noteTransportFailure(const QString &url, int kind)
{
    if (!m_state.domain || !sameHost(*m_state.domain, url)) return;
    const double t = now();
    sanitizeClocks(t);
    if (kind == 7) return;
    // A cancelled request counts as contact with the domain: the run of failures is broken, but a
    // quarantine already set remains.
    if (kind == 6) {
        m_state.lastReachableAt = t;
        if (m_state.transportFailures != 0) {
            m_state.transportFailures = 0;
            persistState();
        }
        return;
    }
    if (kind < 0 || kind > 3) return;
    m_state.transportFailures += 1;
    // Two failures in a row are tolerated. The third, with no answer between them, starts the
    // quarantine: at t = 1000 it lasts until 1600, and each further failure moves the end on.
    if (m_state.transportFailures < 3) {
        persistState();
        return;
    }
    m_state.quarantineUntil = t + kQuarantineSeconds;
    // Makes a refresh due whatever the backoff says. It must come before startBackgroundRefresh(),
    // or refreshFromSources() could decline to ask the sources.
    m_state.lastAttemptAt = 0;
    log(QStringLiteral("host_down"),
        QStringLiteral("src=manifest n=%1 r=%2").arg(m_state.transportFailures).arg(QLatin1String(kindName(kind))));
    startBackgroundRefresh();
    persistState();
}

} // namespace api
