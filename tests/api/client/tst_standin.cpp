// The API client's signing and domain choice against the local service stand-in.

#include "api/client/deploymentvalues.h"
#include "api/client/domainresolver.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "platform/queue/serialqueue.h"
#include "support/servicestandin.h"
#include "testing/manualclock.h"
#include "testing/refusingdisk.h"
#include "testing/waitfor.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace api;
using namespace platform;
using namespace platform::http;
using namespace std::chrono_literals;

namespace {

using Log = QList<std::pair<QString, QString>>;
const QString kDefault = QStringLiteral("https://default.invalid");

// Starts currentDomain() and hands back where its result will appear.
std::shared_ptr<std::optional<QString>> startCurrentDomain(DomainResolver &resolver)
{
    // Shared between the caller and the coroutine because either may finish first. It stays empty
    // until the coroutine has its result.
    auto out = std::make_shared<std::optional<QString>>();
    // The resolver and the result are parameters and not captures: a coroutine copies its
    // parameters into its frame, while captures live in the lambda object, which is gone when this
    // function returns.
    auto run = [](DomainResolver *r, std::shared_ptr<std::optional<QString>> result) -> QCoro::Task<> {
        *result = co_await r->currentDomain();
    };
    // The task starts at once and runs to its first suspension, so a domain the resolver already
    // knows is there on return. Several tests rely on that by reading the result without waiting.
    // The task object may be dropped, but the resolver has to outlive the run.
    run(&resolver, out);
    return out;
}

} // namespace

class TestStandin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void standinVerifiesWhatTheClientSigns();

    void firstLaunchWithSourcesUnreachableUsesTheDefault();
    void sourceAnswers_data();
    void sourceAnswers();
    void refreshBackOff_data();
    void refreshBackOff();
    void quarantineStartsOneSharedRefresh();
    void quarantinedHostIsRefusedBySources();
    void secondSourceOnlyForAQuarantinedDefault();
    void failureKindsAndReachability();
    void clockMovedBackIsRepaired();
    void stateSurvivesARestart();
    void storedStateIsReadBack_data();
    void storedStateIsReadBack();
    void storedStateOutlastsAnUnreadableStart();
    void errorClassification();
    void linesReachTheSupportLogAndEventsTheHub();

private:
    // One resolver with all it depends on. The clock, the settings and the transport are declared
    // before the resolver, so they are destroyed after it.
    struct Rig {
        ManualClock clock;
        KeyValueStore defaults;
        NetworkTransport transport;
        std::unique_ptr<DomainResolver> resolver;
        Log log;
        explicit Rig(const QString &ca) : transport({ca}) {}
    };
    // Without a stored state the resolver starts as on a first launch.
    std::unique_ptr<Rig> rig(const QString &defaultDomain = kDefault,
                             const std::optional<DomainResolver::State> &stored = {});
    // A state whose domain was fetched, tried and reached at the given time, with no failures and
    // no quarantine. No refresh is due until the back-off interval has passed.
    DomainResolver::State healthy(const QString &domain, double now) const { return {domain, now, now, 0, now, 0, 0}; }

    ServiceStandin m_standin;
    QString m_manifest;
    QString m_second;
    QString m_other; // the stand-in under another host name
};

std::unique_ptr<TestStandin::Rig> TestStandin::rig(const QString &defaultDomain,
                                                   const std::optional<DomainResolver::State> &stored)
{
    auto r = std::make_unique<Rig>(m_standin.caPath());
    // The state has to be in the settings before the resolver is constructed, because the
    // constructor reads it.
    if (stored) r->defaults.setBytes(DomainResolver::kStateKey, stored->toJson());
    // The same manual clock is passed for both clock parameters, so one advance() moves everything
    // the resolver measures.
    r->resolver = std::make_unique<DomainResolver>(DomainResolver::Sources{defaultDomain, m_manifest, m_second},
                                                   r->transport, r->defaults, r->clock, r->clock);
    // The unique_ptr moves to the caller, but the Rig stays at its address on the heap. The sink
    // therefore holds the plain pointer and not a reference to the local r.
    Rig *raw = r.get();
    r->resolver->setLogSink([raw](const QString &c, const QString &m) { raw->log.append({c, m}); });
    return r;
}

void TestStandin::initTestCase()
{
    QVERIFY(m_standin.start());
    m_manifest = m_standin.url("/domain/manifest");
    m_second = m_standin.url("/domain/source.txt");
    m_other = QStringLiteral("https://localhost:%1").arg(m_standin.port());
}

// Qt Test calls this before each test function and each data row. The exact hit counts in the
// tests depend on the counters starting at zero and on no scripted answer being left over.
void TestStandin::init()
{
    m_standin.clear();
    m_standin.command({{"cmd", "reset_hits"}});
}

void TestStandin::standinVerifiesWhatTheClientSigns()
{
    SecurityManager &security = SecurityManager::shared();
    const QString url = m_standin.origin() + u'/' + ObfuscatedValueStore::shared().text(ValueId::ApiPath) + "/echo";
    const QString identifier = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    NetworkTransport transport({m_standin.caPath()});

    auto send = [&](const QJsonObject &json, bool tamper) {
        // The very bytes that are signed are sent. Serialising the object a second time for the
        // request could break the signature.
        const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
        const QString nonce = crypto::base64(crypto::randomBytes(32));
        Request request;
        request.url = QUrl(url);
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"},
                           {"X-HMAC-Signature", security.signature(body, timestamp, nonce).toLatin1()},
                           {"X-Timestamp", QByteArray::number(timestamp)},
                           {"X-Nonce", nonce.toLatin1()}};
        // The extra space leaves the JSON meaning the same but changes the signed bytes.
        request.body = tamper ? body + " " : body;
        return platform::testing::waitFor(transport.send(request));
    };

    const QString sealed = security.encrypt(identifier).value();
    QCOMPARE(sealed.size(), 88);
    const Result ok = send({{"vendor_id", sealed}, {"version_info", "3.0.0"}}, false);
    QVERIFY(ok.ok());
    QCOMPARE(ok.response().status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(ok.response().body).object();
    QCOMPARE(answer.value("vendor_id").toString(), identifier);
    QCOMPARE(answer.value("version_info").toString(), QStringLiteral("3.0.0"));

    const Result tampered = send({{"vendor_id", sealed}, {"version_info", "3.0.0"}}, true);
    QCOMPARE(tampered.response().status, 401);
    // This body is signed correctly and fails for its vendor_id, which is no sealed text. The
    // status differs from that of a bad signature, so the two checks can be told apart.
    const Result unsealed = send({{"vendor_id", "Encryption Error"}, {"version_info", "3.0.0"}}, false);
    QCOMPARE(unsealed.response().status, 400);
}

void TestStandin::firstLaunchWithSourcesUnreachableUsesTheDefault()
{
    m_standin.scriptHang("/domain/manifest");
    m_standin.scriptHang("/domain/source.txt");
    auto r = rig();
    QSignalSpy events(r->resolver.get(), &DomainResolver::analyticsEvent);
    auto result = startCurrentDomain(*r->resolver);
    // The clock may move only when the request is under way; otherwise the time limit would not be
    // measured from its start.
    QTRY_COMPARE(m_standin.hits("/domain/manifest"), 1);
    // One millisecond short of eight seconds there must be no result, and the next millisecond
    // must bring it. The pause in real time between them gives a result that comes too early the
    // chance to appear.
    r->clock.advance(7999ms);
    QTest::qWait(20);
    QVERIFY(!result->has_value());
    r->clock.advance(1ms);
    QTRY_VERIFY(result->has_value());
    QCOMPARE(**result, kDefault);
    // The second source is not asked, since the default domain is not in quarantine;
    // secondSourceOnlyForAQuarantinedDefault covers the other case.
    QCOMPARE(m_standin.hits("/domain/source.txt"), 0);
    QCOMPARE(r->log, (Log{{"host_switch", "default"}, {"resolver_dead", ""}}));
    QCOMPARE(r->resolver->state().domain, std::optional(kDefault));
    QCOMPARE(r->resolver->state().refreshFailures, 1);
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).toString(), QStringLiteral("domain_resolver_failed"));

    // The default is now the healthy domain: it comes at once, and "resolver_dead" is not repeated.
    auto again = startCurrentDomain(*r->resolver);
    QCOMPARE(again->value_or(QString()), kDefault);
    QCOMPARE(r->log.size(), 2);
}

void TestStandin::sourceAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("event"); // "name key=value" of the first analytics event, or empty
    QTest::newRow("json") << 200 << R"({"domain":"https://mirror.example:8443"})" << false
                          << "https://mirror.example:8443"
                          << "";
    QTest::newRow("text with line break") << 200 << "https://mirror.example\r\n"
                                          << false << "https://mirror.example"
                                          << "";
    // The scheme is raised and port 80 dropped as for any other URL; the lone slash at the end is
    // accepted and kept.
    QTest::newRow("http raised") << 200 << "http://mirror.example:80/" << false << "https://mirror.example/"
                                 << "";
    QTest::newRow("http other port") << 200 << R"({"domain":"HTTP://mirror.example:8080"})" << false
                                     << "https://mirror.example:8080"
                                     << "";
    QTest::newRow("bare host") << 200 << "mirror.example" << false << kDefault << "api_failure reason=invalid_domain";
    QTest::newRow("other scheme") << 200 << "ftp://mirror.example" << false << kDefault
                                  << "api_failure reason=invalid_domain";
    // A domain must be a bare origin. A path, a query or a fragment makes it invalid, as request
    // paths are appended to it.
    for (const char *extra : {"/api", "/?x=1", "/#top", "?x=1"}) {
        QTest::newRow(qPrintable(QStringLiteral("with %1").arg(QLatin1String(extra))))
            << 200 << QStringLiteral("https://mirror.example") + QLatin1String(extra) << false << kDefault
            << "api_failure reason=invalid_domain";
    }
    QTest::newRow("with user") << 200 << "https://user:pw@mirror.example" << false << kDefault
                               << "api_failure reason=invalid_domain";
    QTest::newRow("json without text domain")
        << 200 << R"({"domain":5})" << false << kDefault << "api_failure reason=invalid_domain";
    // A status that is no success is reported with its code, and the body is not looked at as a
    // domain.
    QTest::newRow("server error") << 500 << "oops" << false << kDefault << "api_failure code=500";
    // Status and body are not used in this row, since the connection is scripted to break without
    // an answer.
    QTest::newRow("connection dropped") << 0 << "" << true << kDefault << "domain_resolver_failed reason=conn_reset";
}

void TestStandin::sourceAnswers()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(bool, drop);
    QFETCH(QString, domain);
    QFETCH(QString, event);
    if (drop)
        m_standin.scriptDrop("/domain/manifest");
    else
        m_standin.script("/domain/manifest", status, body);
    auto r = rig();
    // The spy has to listen before the request starts, because events emitted earlier would be
    // lost.
    QSignalSpy events(r->resolver.get(), &DomainResolver::analyticsEvent);
    auto result = startCurrentDomain(*r->resolver);
    QTRY_VERIFY(result->has_value());
    QCOMPARE(**result, domain);
    QCOMPARE(m_standin.hits("/domain/source.txt"), 0);
    if (domain == kDefault) {
        QCOMPARE(r->log.value(0), (std::pair<QString, QString>("host_switch", "default")));
    } else {
        QCOMPARE(r->log, (Log{{"host_switch", "manifest"}}));
        // Time fetched and time tried are both now, while the time last reached stays 0: an answer
        // from the source says nothing yet about the host it names.
        QCOMPARE(r->resolver->state(),
                 (DomainResolver::State{domain, r->clock.nowSecsF(), r->clock.nowSecsF(), 0, 0, 0, 0}));
    }
    if (event.isEmpty()) {
        QCOMPARE(events.count(), 0);
    } else {
        // A failed fetch may lead to more than one event, so the first one is compared and the
        // rest are left open.
        QVERIFY(events.count() >= 1);
        const QStringList parts = event.split(' ');
        const QStringList kv = parts[1].split('=');
        QCOMPARE(events.at(0).at(0).toString(), parts[0]);
        QCOMPARE(events.at(0).at(1).toMap().value(kv[0]).toString(), kv[1]);
    }
}

// The interval starts at 30 seconds and doubles with each failure up to 600. Four failures give 30
// * 16 = 480; five would give 960 and are cut to 600. The row with 40 makes sure that the doubling
// does not overflow before the cut.
void TestStandin::refreshBackOff_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("interval");
    QTest::newRow("0") << 0 << 30;
    QTest::newRow("1") << 1 << 60;
    QTest::newRow("2") << 2 << 120;
    QTest::newRow("4") << 4 << 480;
    QTest::newRow("5") << 5 << 600;
    QTest::newRow("10") << 10 << 600;
    QTest::newRow("40") << 40 << 600;
}

void TestStandin::refreshBackOff()
{
    QFETCH(int, failures);
    QFETCH(int, interval);
    const double start = ManualClock().nowSecsF();
    DomainResolver::State stored = healthy(m_standin.origin(), start);
    stored.refreshFailures = failures;
    auto r = rig(kDefault, stored);

    r->clock.advance(std::chrono::seconds(interval - 1));
    QCOMPARE(startCurrentDomain(*r->resolver)->value_or(QString()), m_standin.origin());
    QTest::qWait(20);
    QCOMPARE(m_standin.hits("/domain/manifest"), 0);

    r->clock.advance(1s);
    // The refresh is due now, but the caller still gets the known domain at once and does not wait
    // for it.
    QCOMPARE(startCurrentDomain(*r->resolver)->value_or(QString()), m_standin.origin());
    QTRY_COMPARE(m_standin.hits("/domain/manifest"), 1);
    // The source confirms the same host: no switch is logged and the back-off starts over. (Waited
    // for by its answer's time: a count already at 0 would end the test, and the clock with it,
    // while the refresh is still under way.)
    QTRY_COMPARE(r->resolver->state().fetchedAt, r->clock.nowSecsF());
    QCOMPARE(r->resolver->state().refreshFailures, 0);
    QVERIFY(r->log.isEmpty());
    QCOMPARE(r->resolver->state().lastAttemptAt, r->clock.nowSecsF());
}

void TestStandin::quarantineStartsOneSharedRefresh()
{
    const double start = ManualClock().nowSecsF();
    m_standin.script("/domain/manifest", 200, QStringLiteral(R"({"domain":"%1"})").arg(m_standin.origin()), 1, 300);
    // The stored host and the one the manifest names are the same server under two names, so a
    // switch between them is visible while both work.
    auto r = rig(kDefault, healthy(m_other, start));
    const QString request = m_other + "/api/v1/client/main";

    // Kind 3 is a timeout, as errorClassification shows.
    r->resolver->noteTransportFailure(request, 3);
    r->resolver->noteTransportFailure(request, 3);
    QCOMPARE(r->resolver->state().transportFailures, 2);
    QCOMPARE(startCurrentDomain(*r->resolver)->value_or(QString()), m_other); // two failures: still healthy
    // The third failure in a row starts the quarantine of 600 seconds and, without any request
    // asking for it, a refresh.
    r->resolver->noteTransportFailure(request, 3);
    QCOMPARE(r->resolver->state().quarantineUntil, start + 600);
    // The time of the last attempt is cleared so that the refresh does not have to sit out the
    // back-off interval, which would otherwise run for 30 seconds from the start.
    QCOMPARE(r->resolver->state().lastAttemptAt, 0.0);
    QCOMPARE(r->log, (Log{{"host_down", "src=manifest n=3 r=timeout"}}));
    QTRY_COMPARE(m_standin.hits("/domain/manifest"), 1);

    // Requests during the quarantine wait for that same refresh.
    auto a = startCurrentDomain(*r->resolver);
    auto b = startCurrentDomain(*r->resolver);
    // A healthy domain is handed out at once; one in quarantine is not, so both results must still
    // be empty here.
    QVERIFY(!a->has_value() && !b->has_value());
    QTRY_VERIFY(a->has_value() && b->has_value());
    QCOMPARE(**a, m_standin.origin());
    QCOMPARE(**b, m_standin.origin());
    // The count is unchanged although two callers waited, so neither started a fetch of its own.
    QCOMPARE(m_standin.hits("/domain/manifest"), 1);
    QCOMPARE(r->log.last(), (std::pair<QString, QString>("host_switch", "manifest")));
    // The quarantine and the failure count belong to the old host and are cleared with the switch.
    QCOMPARE(r->resolver->state().quarantineUntil, 0.0);
    QCOMPARE(r->resolver->state().transportFailures, 0);

    // Two first requests with nothing stored share one fetch as well.
    m_standin.script("/domain/manifest", 200, QStringLiteral(R"({"domain":"%1"})").arg(m_other), 1, 200);
    auto fresh = rig();
    auto c = startCurrentDomain(*fresh->resolver);
    auto d = startCurrentDomain(*fresh->resolver);
    QTRY_VERIFY(c->has_value() && d->has_value());
    QCOMPARE(**c, m_other);
    QCOMPARE(**d, m_other);
    // One hit is from the first half of the test, so the two callers on the fresh resolver added
    // just one.
    QCOMPARE(m_standin.hits("/domain/manifest"), 2);
}

void TestStandin::quarantinedHostIsRefusedBySources()
{
    const double start = ManualClock().nowSecsF();
    DomainResolver::State stored = healthy(m_standin.origin(), start);
    // Set above zero so that the return to 0, awaited below, shows when the refresh has ended.
    stored.refreshFailures = 3;
    auto r = rig(kDefault, stored);
    for (int i = 0; i < 3; ++i)
        r->resolver->noteTransportFailure(m_standin.url("/x"), 0);
    QCOMPARE(r->log.value(0).second, QStringLiteral("src=manifest n=3 r=dns"));
    // The manifest names the quarantined host again (its default answer): refused.
    QTRY_COMPARE(m_standin.hits("/domain/manifest"), 1);
    // The source did answer, so the refresh counts as a success and the back-off starts over, even
    // though the domain it named was not taken.
    QTRY_COMPARE(r->resolver->state().refreshFailures, 0);
    QCOMPARE(r->resolver->state().domain, std::optional(m_standin.origin()));

    auto result = startCurrentDomain(*r->resolver);
    QTRY_VERIFY(result->has_value());
    // With no other host on offer the resolver leaves the quarantined one for the default, which
    // also ends the quarantine.
    QCOMPARE(**result, kDefault);
    QCOMPARE(r->resolver->state().quarantineUntil, 0.0);
    QCOMPARE(r->log.value(1), (std::pair<QString, QString>("host_switch", "default")));
}

void TestStandin::secondSourceOnlyForAQuarantinedDefault()
{
    const double start = ManualClock().nowSecsF();
    DomainResolver::State stored = healthy(m_other, start);
    // Zero makes a refresh due at once; the value from healthy() would hold it back for 30
    // seconds.
    stored.lastAttemptAt = 0;
    stored.quarantineUntil = start + 300;
    m_standin.script("/domain/manifest", 503, "busy");
    auto r = rig(m_other, stored); // the quarantined domain is the default one
    auto result = startCurrentDomain(*r->resolver);
    QTRY_VERIFY(result->has_value());
    // The manifest fails and the default itself is in quarantine, so there is nothing to fall back
    // to before the second source has been asked.
    QCOMPARE(**result, m_standin.origin()); // the second source's plain-text answer
    QCOMPARE(m_standin.hits("/domain/manifest"), 1);
    QCOMPARE(m_standin.hits("/domain/source.txt"), 1);
    QCOMPARE(r->log, (Log{{"host_switch", "google"}}));

    // Both sources silent: the quarantined default stays in use, still in quarantine.
    m_standin.script("/domain/manifest", 503, "busy", -1);
    m_standin.script("/domain/source.txt", 503, "busy", -1);
    auto again = rig(m_other, stored);
    auto fallback = startCurrentDomain(*again->resolver);
    QTRY_VERIFY(fallback->has_value());
    QCOMPARE(**fallback, m_other);
    // Going on with the default does not clear its quarantine, so later requests will look for
    // another host again.
    QCOMPARE(again->resolver->state().quarantineUntil, start + 300);
    // The domain did not change, so no host_switch line is written.
    QCOMPARE(again->log, (Log{{"resolver_dead", ""}}));
}

void TestStandin::failureKindsAndReachability()
{
    const double start = ManualClock().nowSecsF();
    auto r = rig(kDefault, healthy(m_standin.origin(), start));
    const QString url = m_standin.url("/api/v1/client/main");
    // A failed connection (1) and a failed TLS handshake (2) are added to the same count; it does
    // not matter that the kinds differ.
    r->resolver->noteTransportFailure(url, 1);
    r->resolver->noteTransportFailure(url, 2);
    const DomainResolver::State two = r->resolver->state();
    QCOMPARE(two.transportFailures, 2);

    // Without a network the failure says nothing about the host, so neither the count nor a time
    // stamp may move.
    r->resolver->noteTransportFailure(url, 7);                             // offline: nothing changes
    r->resolver->noteTransportFailure(m_other + "/api/v1/client/main", 3); // another host: ignored
    QCOMPARE(r->resolver->state(), two);

    r->clock.advance(5s);
    // A cancelled request is treated as a sign that the host is reachable: it resets the count and
    // also stamps the time.
    r->resolver->noteTransportFailure(url, 6); // cancelled: the count starts over
    QCOMPARE(r->resolver->state().transportFailures, 0);
    QCOMPARE(r->resolver->state().lastReachableAt, start + 5);
    // The reset changed a counter, so it has been written to the settings as well.
    QCOMPARE(DomainResolver::State::fromJson(*r->defaults.bytesValue(DomainResolver::kStateKey))->transportFailures, 0);

    // An answer of any status clears the counters; a bare reachability stamp is not saved.
    r->resolver->noteTransportFailure(url, 3);
    r->clock.advance(5s);
    r->resolver->noteReachable(url);
    QCOMPARE(r->resolver->state().transportFailures, 0);
    QCOMPARE(r->resolver->state().lastReachableAt, start + 10);
    // Taken after the last change of a counter. The next answer moves just the time stamp, in
    // memory, and the stored bytes must stay identical; this spares a write for each request that
    // succeeds.
    const QByteArray saved = *r->defaults.bytesValue(DomainResolver::kStateKey);
    r->clock.advance(5s);
    r->resolver->noteReachable(url);
    QCOMPARE(r->resolver->state().lastReachableAt, start + 15);
    QCOMPARE(*r->defaults.bytesValue(DomainResolver::kStateKey), saved);
    // The clock moved 15 seconds in total, less than the first back-off interval, and two failures
    // start no refresh.
    QCOMPARE(m_standin.hits("/domain/manifest"), 0);
}

void TestStandin::clockMovedBackIsRepaired()
{
    const double start = ManualClock().nowSecsF();
    DomainResolver::State stored = healthy(m_standin.origin(), start);
    // Three times that lie in the future, as they are found after the clock was set back. Left
    // alone, the first would keep the host in quarantine for more than a day and the second would
    // hold back refreshes.
    stored.quarantineUntil = start + 100'000;
    stored.lastAttemptAt = start + 5'000;
    stored.fetchedAt = start + 50;
    auto r = rig(kDefault, stored);
    // A quarantine can last 600 seconds at most from now, a future attempt counts as none, and a
    // future fetch is moved to now.
    QCOMPARE(r->resolver->state().quarantineUntil, start + 600);
    QCOMPARE(r->resolver->state().lastAttemptAt, 0.0);
    QCOMPARE(r->resolver->state().fetchedAt, start);
    // The repair is written back when the resolver is constructed, not with the next change.
    QCOMPARE(DomainResolver::State::fromJson(*r->defaults.bytesValue(DomainResolver::kStateKey)), r->resolver->state());

    // The clock goes back an hour while the domain is in quarantine: the next request cuts it.
    r->clock.setWallTime(QDateTime::fromSecsSinceEpoch(qint64(start) - 3600, Qt::UTC));
    auto result = startCurrentDomain(*r->resolver);
    // The new limit is start - 3000. It is checked before the wait below, because the outcome of
    // the refresh may switch the host and clear the quarantine.
    QCOMPARE(r->resolver->state().quarantineUntil, start - 3600 + 600);
    // Lets the coroutine finish while the rig still exists.
    QTRY_VERIFY(result->has_value());
}

void TestStandin::stateSurvivesARestart()
{
    // The settings outlive the first resolver and are all that the second one gets from it.
    KeyValueStore shared;
    ManualClock clock;
    NetworkTransport transport({m_standin.caPath()});
    std::optional<DomainResolver::State> before;
    {
        DomainResolver first({kDefault, m_manifest, m_second}, transport, shared, clock, clock);
        auto result = startCurrentDomain(first);
        QTRY_VERIFY(result->has_value());
        // A failure on record makes the state differ from a fresh one, so the comparison below
        // covers the counter as well.
        first.noteTransportFailure(**result + "/x", 0);
        before = first.state();
        QCOMPARE(before->domain, std::optional(m_standin.origin()));
        QCOMPARE(before->transportFailures, 1);
    }
    // The domain is also kept by itself under the legacy key, from which storedStateIsReadBack
    // recovers when the JSON is unusable.
    QCOMPARE(shared.stringValue(DomainResolver::kLegacyKey), std::optional(m_standin.origin()));
    DomainResolver second({kDefault, m_manifest, m_second}, transport, shared, clock, clock);
    QCOMPARE(second.state(), *before);
    QCOMPARE(startCurrentDomain(second)->value_or(QString()), m_standin.origin());
    // The one hit is that of the first resolver; the second answered from the stored state.
    QCOMPARE(m_standin.hits("/domain/manifest"), 1);
    // Without a domain the key is left out and not written as null or an empty text.
    QVERIFY(!DomainResolver::State{}.toJson().contains("domain"));
}

void TestStandin::storedStateIsReadBack_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QString>("domain"); // empty: none
    QTest::addColumn<double>("refreshFailures");
    // All seven fields with valid types; the rows below spoil one at a time.
    const QByteArray full =
        R"({"domain":"https://a.example","fetchedAt":1699999000,"lastAttemptAt":1699999900.5,)"
        R"("refreshFailures":2,"lastReachableAt":1699999000,"transportFailures":1,"quarantineUntil":0})";
    QTest::newRow("json") << full << "https://legacy.example"
                          << "https://a.example" << 2.0;
    // The domain alone may be missing. The state is then valid, so its counter is kept and the
    // legacy domain is not consulted.
    QTest::newRow("json without domain") << QByteArray(full).replace(R"("domain":"https://a.example",)", "")
                                         << "https://legacy.example"
                                         << "" << 2.0;
    // A domain without a scheme is dropped in the same way, without giving up the other fields.
    QTest::newRow("json with bad domain")
        << QByteArray(full).replace("https://a.example", "a.example") << "https://legacy.example"
        << "" << 2.0;
    // Any other missing field makes the whole state invalid, and the resolver starts over from the
    // legacy domain with zero failures.
    QTest::newRow("missing key") << QByteArray(full).replace(R"("quarantineUntil":0)", R"("other":0)")
                                 << "https://legacy.example"
                                 << "https://legacy.example" << 0.0;
    // A count has to be a whole number. The legacy address is taken as stored: its http is not
    // raised here.
    QTest::newRow("fractional count") << QByteArray(full).replace(R"("refreshFailures":2)", R"("refreshFailures":2.5)")
                                      << "http://legacy.example"
                                      << "http://legacy.example" << 0.0;
    QTest::newRow("text count") << QByteArray(full).replace(R"("refreshFailures":2)", R"("refreshFailures":"2")") << ""
                                << "" << 0.0;
    // Nothing usable in either place, so the resolver starts without a domain.
    QTest::newRow("corrupt, bad legacy") << QByteArray("{") << "legacy.example"
                                         << "" << 0.0;
}

void TestStandin::storedStateIsReadBack()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, legacy);
    QFETCH(QString, domain);
    QFETCH(double, refreshFailures);
    ManualClock clock;
    KeyValueStore store;
    store.setBytes(DomainResolver::kStateKey, json);
    if (!legacy.isEmpty()) store.setString(DomainResolver::kLegacyKey, legacy);
    NetworkTransport transport;
    DomainResolver resolver({kDefault, m_manifest, m_second}, transport, store, clock, clock);
    QCOMPARE(resolver.state().domain.value_or(QString()), domain);
    QCOMPARE(double(resolver.state().refreshFailures), refreshFailures);
    // Holds for the rows that fell back to the legacy domain. It counts as fetched and reached
    // now, but with no attempt on record, so the first request will start a refresh.
    if (domain == legacy && !legacy.isEmpty()) {
        QCOMPARE(resolver.state().fetchedAt, clock.nowSecsF());
        QCOMPARE(resolver.state().lastReachableAt, clock.nowSecsF());
        QCOMPARE(resolver.state().lastAttemptAt, 0.0);
    }
}

// Settings that could not be read as the client started: the resolver starts from nothing and
// writes what its refresh gives, and once the settings read, the state they hold stands, in the file
// and in the resolver.
void TestStandin::storedStateOutlastsAnUnreadableStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("standard.defaults"));
    ManualClock clock;
    DomainResolver::State stored = healthy(m_other, clock.nowSecsF());
    // Four failures tell the stored state apart from that of the new resolver, which will reach
    // one.
    stored.refreshFailures = 4;
    {
        KeyValueStore earlier(path);
        earlier.setBytes(DomainResolver::kStateKey, stored.toJson());
        earlier.setString(DomainResolver::kLegacyKey, m_other);
        // The state must be in the file itself before its permissions are taken away.
        QVERIFY(earlier.flush());
    }
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(::chmod(name.constData(), 0) == 0);
    const platform::testing::NoReadOverride notRoot;
    // Some processes may read a file whatever its mode; the start that this test is about cannot
    // be produced there.
    if (QFile(path).open(QIODevice::ReadOnly)) QSKIP("this process reads any file");
    KeyValueStore store(path);
    NetworkTransport transport({m_standin.caPath()});
    DomainResolver resolver({kDefault, m_manifest, m_second}, transport, store, clock, clock);
    m_standin.script("/domain/manifest", 503, "busy", -1);
    startCurrentDomain(resolver);
    // Having read nothing, the resolver counts its own first failure and does not continue from
    // the stored four.
    QTRY_COMPARE(resolver.state().refreshFailures, 1);
    QVERIFY(store.contains(DomainResolver::kStateKey));

    QVERIFY(::chmod(name.constData(), 0600) == 0);
    // With the file readable again, the flush must bring in its contents and let them win over
    // what was written in the meantime.
    QVERIFY(store.flush());
    QCOMPARE(DomainResolver::State::fromJson(*store.bytesValue(DomainResolver::kStateKey)), stored);
    QCOMPARE(store.stringValue(DomainResolver::kLegacyKey), m_other);
    // Waited for, because the resolver may take over the state some time after the flush.
    QTRY_COMPARE(resolver.state(), stored);
}

void TestStandin::errorClassification()
{
    // The kind drives the failure count and the category names the cause in reports, and they do
    // not map one to one: kind 1 covers connect_fail, conn_reset and other. Two rows are easily
    // confused: a URL error Cancelled is kind 6, which resets the count, while
    // Error::cancellation() is kind 1 and adds to it.
    const struct {
        Error error;
        int kind;
        const char *category;
    } cases[] = {
        {Error::url(UrlError::CannotFindHost), 0, "dns_fail"},
        {Error::url(UrlError::DNSLookupFailed), 0, "dns_fail"},
        {Error::url(UrlError::CannotConnectToHost), 1, "connect_fail"},
        {Error::url(UrlError::NetworkConnectionLost), 1, "conn_reset"},
        {Error::url(UrlError::BadServerResponse), 1, "other"},
        {Error::other("x"), 1, "other"},
        {Error::cancellation(), 1, "other"},
        {Error::url(UrlError::SecureConnectionFailed), 2, "tls_fail"},
        {Error::url(UrlError::ServerCertificateNotYetValid), 2, "tls_fail"},
        {Error::url(UrlError::ClientCertificateRejected), 2, "tls_fail"},
        {Error::url(UrlError::ClientCertificateRequired), 1, "other"},
        {Error::url(UrlError::TimedOut), 3, "timeout"},
        {Error::url(UrlError::Cancelled), 6, "cancelled"},
        {Error::url(UrlError::NotConnectedToInternet), 7, "net_unreachable"},
        {Error::url(UrlError::CallIsActive), 7, "net_unreachable"},
    };
    for (const auto &c : cases) {
        QCOMPARE(DomainResolver::failureKind(c.error), c.kind);
        QCOMPARE(DomainResolver::urlErrorCategory(c.error), QString::fromLatin1(c.category));
    }
    // Only the host name is compared, without regard to case; scheme, port and path may differ.
    // Text without a scheme has no host and so matches nothing.
    QVERIFY(DomainResolver::sameHost("https://A.example:1/x", "http://a.EXAMPLE/y"));
    QVERIFY(!DomainResolver::sameHost("https://a.example", "a.example"));
}

void TestStandin::linesReachTheSupportLogAndEventsTheHub()
{
    QTemporaryDir dir;
    ThreadQueue queue(QStringLiteral("test.resolver.log"));
    KeyValueStore group;
    SupportLog::Environment env;
    // The log environment is global but points to this queue and these settings, which are local,
    // so it has to be replaced before the function ends.
    env.queue = &queue;
    env.logsDirectory = dir.filePath("logs");
    env.exportDirectory = dir.filePath("runtime");
    env.groupDefaults = &group;
    env.tunnelDiagDirectory = [] { return std::optional<QString>(); };
    SupportLog::setEnvironment(env);

    const double start = ManualClock().nowSecsF();
    ManualClock clock;
    KeyValueStore store;
    DomainResolver::State stored = healthy(m_standin.origin(), start);
    // Makes the first request start a refresh at once.
    stored.lastAttemptAt = 0;
    store.setBytes(DomainResolver::kStateKey, stored.toJson());
    NetworkTransport transport({m_standin.caPath()});
    DomainResolver resolver({kDefault, m_manifest, m_second}, transport, store, clock, clock);
    AnalyticsManager hub;
    resolver.setAnalytics(&hub);
    QSignalSpy tracked(&hub, &AnalyticsManager::tracked);

    // Two failed background refreshes: the cached domain stays, the switch to it is reported once.
    m_standin.script("/domain/manifest", 503, "busy", -1);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(startCurrentDomain(resolver)->value_or(QString()), m_standin.origin());
        QTRY_COMPARE(resolver.state().refreshFailures, i + 1);
        // Ten minutes are the longest back-off interval, so the next request is due for a refresh
        // whatever the number of failures.
        clock.advance(std::chrono::minutes(10));
    }
    // Two failures and one switch to the cached domain; the second failure reports no further
    // switch.
    QTRY_COMPARE(tracked.count(), 3);
    QCOMPARE(tracked.at(0).at(0).value<AnalyticsManager::Parameters>(),
             (AnalyticsManager::Parameters{{"endpoint", "domain/fetch"}, {"code", "503"}}));
    QCOMPARE(tracked.at(1).at(0).value<AnalyticsManager::Parameters>(),
             (AnalyticsManager::Parameters{{"to", "cache"}, {"reason", "http_503"}}));
    QCOMPARE(tracked.at(2).at(0).value<AnalyticsManager::Parameters>(),
             (AnalyticsManager::Parameters{{"endpoint", "domain/fetch"}, {"code", "503"}}));

    // Kind 2 is a TLS failure. Three of them put the host in quarantine and write the host_down
    // line looked for below.
    for (int i = 0; i < 3; ++i)
        resolver.noteTransportFailure(m_standin.url("/x"), 2);
    const auto snapshot = platform::testing::waitFor(SupportLog::exportSnapshot(QStringLiteral("H\n")));
    // Done before the check, because a failing QVERIFY2 returns at once and would leave the log
    // pointing at destroyed objects.
    SupportLog::setEnvironment({});
    // The line may carry more than these parts, so they are searched for; on failure the whole
    // snapshot is printed.
    QVERIFY2(
        std::any_of(snapshot.lines.begin(), snapshot.lines.end(),
                    [](const QString &l) { return l.contains("host_down") && l.contains("src=manifest n=3 r=tls"); }),
        qPrintable(snapshot.lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
