// The API client against the local service stand-in over loopback HTTPS. Waits between retries
// run on a manual clock, so every pause is checked to the millisecond without sleeping.

#include "testing/testpaths.h"
#include "api/client/mainconfigreceivers.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "api/models/netprofileconfig.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "platform/pathmonitor/pathmonitor.h"
#include "servicefixture.h"
#include "support/trickleclock.h"
#include "support/servicestandin.h"
#include "testing/manualclock.h"
#include "testing/fakepathmonitor.h"
#include "testing/fakekeychain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

using namespace api;
using namespace std::chrono_literals;

namespace {

// Every hand-over of the main configuration, in the order it happened.
class Receivers : public BackendNetProfileStore,
                  public DefaultOnServicesReceiver,
                  public MainConfigHealthReceiver,
                  public TunnelExtrasPusher,
                  public ActiveTunnelReconnector {
public:
    QStringList calls;
    // What storeBackendNetProfile() reports back, that is, whether the profile differs from the
    // one before. True makes the client push at once and reconnect the tunnel.
    bool profileChanges = false;
    std::optional<NetProfileConfig> lastProfile;
    std::optional<RoutingConfig> lastRouting;

    bool storeBackendNetProfile(const std::optional<NetProfileConfig> &profile) override
    {
        calls << QStringLiteral("netProfile");
        lastProfile = profile;
        return profileChanges;
    }
    void applyDefaultOnServices(const std::optional<RoutingConfig> &routing) override
    {
        calls << QStringLiteral("catalog");
        lastRouting = routing;
    }
    void applyMainConfig(const MainConfig &main, bool live) override
    {
        // The title ties the entry to one configuration and the suffix tells a live answer from
        // one that is not, so a test can compare both as a single string.
        calls << QStringLiteral("health:%1:%2").arg(main.mainTitle.value_or(QString()), live ? "live" : "off");
    }
    void finishSubVerify(bool loaded) override { calls << QStringLiteral("subVerify:%1").arg(loaded); }
    void schedulePush() override { calls << QStringLiteral("schedulePush"); }
    QCoro::Task<bool> pushNow() override
    {
        calls << QStringLiteral("pushNow");
        co_return true;
    }
    QCoro::Task<bool> applyRoutingConfig(QStringList groups) override
    {
        calls << QStringLiteral("apply:") + groups.join(u'+');
        co_return true;
    }
    QCoro::Task<> reconnectIfActive() override
    {
        calls << QStringLiteral("reconnect");
        co_return;
    }

    // One object plays all five parts, so their calls land in one list and their order across the
    // interfaces can be compared.
    MainConfigReceivers all() { return {this, this, this, this, this}; }
};

// Where a coroutine leaves its result for a test that is not one itself. Once `done` is set,
// either `value` or `error` is filled. For calls that report giving up without an error, T is
// itself an optional, so a filled `value` may still hold nothing.
template <class T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    // When it ended, on the clock given to start().
    const platform::Clock *clock = nullptr;
    // Stays zero unless start() was given a clock. It is taken from the continuous clock, so it
    // can be subtracted from another reading of the same clock.
    std::chrono::nanoseconds doneAt{0};
};

// Awaits the task and turns either ending into plain data. The parameters are taken by value
// because the coroutine goes on after start() has returned; the shared pointer keeps the outcome
// alive even when a failed check makes the test leave early.
template <class T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    // The time is taken before `done` is set, so whoever sees `done` also finds a valid time.
    if (out->clock) out->doneAt = out->clock->continuous();
    out->done = true;
}

// A key storage whose reads wait until the test opens it (at most five seconds), as the Secret
// Service does while it shows a password prompt.
class GatedKeychain final : public platform::Keychain {
public:
    // Opens the gate for good: readers that wait now go on, and later ones pass without waiting
    // because m_open stays true.
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_opened.notify_all();
    }
    ReadResult readData(const QString &account) override
    {
        wait();
        return m_items.readData(account);
    }
    AttributesResult readAttributes(const QString &account) override
    {
        wait();
        return m_items.readAttributes(account);
    }
    int add(const QString &account, const QByteArray &data, Accessibility accessibility) override
    {
        wait();
        return m_items.add(account, data, accessibility);
    }
    int updateAccessibility(const QString &account, Accessibility accessibility) override
    {
        wait();
        return m_items.updateAccessibility(account, accessibility);
    }

private:
    // Blocks the calling thread, not just a coroutine, which is what lets the test notice a call
    // made on the wrong thread. The predicate covers a gate opened before the wait began. After
    // five seconds the call goes on anyway, so a mistake shows as a failed time check and not as a
    // hang.
    void wait()
    {
        std::unique_lock lock(m_lock);
        m_opened.wait_for(lock, std::chrono::seconds(5), [this] { return m_open; });
    }
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    platform::FakeKeychain m_items;
};

// Whether a call gave its answer (for the lists: a readable one).
template <class T> bool answered(const std::optional<T> &value)
{
    return value.has_value();
}
// The more specialised overload wins for calls that return an optional. They end without an error
// when they give up, so the outer optional is filled although there is no answer, and the inner
// one has to be looked at.
template <class T> bool answered(const std::optional<std::optional<T>> &value)
{
    return value && value->has_value();
}

// Starts the call and returns at once. The task runs on this thread up to its first suspension, so
// tests can check isLoading() right after this. The rest needs the event loop, which finish() and
// the QTRY macros turn. The task of runInto() is dropped on purpose: the coroutine goes on without
// it.
template <class T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task, const platform::Clock *clock = nullptr)
{
    auto out = std::make_shared<Outcome<T>>();
    out->clock = clock;
    runInto(std::move(task), out);
    return out;
}

// Gives the error only if it is an APIError. A null pointer and an error of another type both give
// nothing, so tests that expect this type fail when a transport error comes instead.
std::optional<APIError> apiError(std::exception_ptr error)
{
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<platform::http::Error> transportError(std::exception_ptr error)
{
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const platform::http::Error &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Cancellation travels as a transport error with a domain of its own, so it is told apart by the
// domain and not by a code.
bool isCancellation(std::exception_ptr error)
{
    const auto e = transportError(error);
    return e && e->domain == platform::http::Error::Domain::Cancellation;
}

QByteArray fixture(const QString &name)
{
    QFile f(VELMORA_FIXTURE_PATH("/service-standin/") + name);
    // A missing fixture ends the whole run at once: without the file the tests that use it would
    // fail for reasons that have nothing to do with the client.
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

// The fixture answer of "main" with some fields of its main block replaced or removed.
QByteArray mainWith(const QJsonObject &overrides, const QStringList &removed = {})
{
    QJsonObject root = QJsonDocument::fromJson(fixture(QStringLiteral("main_active.json"))).object();
    // toObject() returns a copy, so the edited block has to be put back into the root before the
    // document is written. Removal comes after the overrides, so a key given in both ends up
    // absent.
    QJsonObject main = root.value(QStringLiteral("main")).toObject();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        main.insert(it.key(), it.value());
    for (const QString &key : removed)
        main.remove(key);
    root.insert(QStringLiteral("main"), main);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Every key of the store with its value.
QVariantMap storedValues(const platform::KeyValueStore &store)
{
    QVariantMap out;
    for (const QString &key : store.keys())
        out.insert(key, store.object(key));
    return out;
}

} // namespace

// Hands every request on, keeping a copy of what was asked of the transport.
class RecordingTransport : public platform::http::Transport {
public:
    // Wraps either a transport it owns or one that belongs to someone else; with a null `inner`
    // the owned one is used. m_inner is initialised from m_owned, so m_owned must stay declared
    // before it. `sent` has to outlive the transport.
    RecordingTransport(std::unique_ptr<platform::http::Transport> owned, platform::http::Transport *inner,
                       QList<platform::http::Request> *sent)
        : m_owned(std::move(owned)), m_inner(inner ? inner : m_owned.get()), m_sent(sent)
    {
    }
    QCoro::Task<platform::http::Result> send(platform::http::Request request,
                                             platform::CancellationToken token) override
    {
        // The copy is made before the request is moved on; after the next line it would be empty.
        m_sent->append(request);
        co_return co_await m_inner->send(std::move(request), std::move(token));
    }

private:
    std::unique_ptr<platform::http::Transport> m_owned;
    platform::http::Transport *m_inner;
    QList<platform::http::Request> *m_sent;
};

// A support session whose first attempt takes `firstTakes` of the clock (more than its own limit
// when the machine sleeps meanwhile) and fails as timed out; every later one is answered at once.
std::unique_ptr<platform::http::Transport>
slowFirstAttempt(QList<platform::http::Request> *sent, platform::ManualClock *clock,
                 std::function<platform::Duration(const platform::http::Request &)> firstTakes)
{
    struct Slow final : platform::http::Transport {
        QList<platform::http::Request> *sent;
        platform::ManualClock *clock;
        std::function<platform::Duration(const platform::http::Request &)> firstTakes;
        QCoro::Task<platform::http::Result> send(platform::http::Request request, platform::CancellationToken) override
        {
            sent->append(request);
            // The count is taken from the test's list and not from a member, so "first" means the
            // first attempt of the test even if the client asks the factory for another transport.
            if (sent->size() == 1) {
                // The time passes inside the transfer, before the failure is reported, so the
                // client sees an attempt that really used up that much of its clock.
                clock->advance(firstTakes(request));
                co_return platform::http::Error::url(platform::http::UrlError::TimedOut);
            }
            platform::http::Response ok;
            ok.status = 200;
            ok.body = "{}";
            co_return ok;
        }
    };
    auto t = std::make_unique<Slow>();
    t->sent = sent;
    t->clock = clock;
    t->firstTakes = std::move(firstTakes);
    return t;
}

class TestNetworkService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_service;
    // Serves as clock and as scheduler. Pauses of the client end only when a test advances it,
    // which makes them exact and costs no real time.
    std::unique_ptr<platform::ManualClock> m_clock;
    std::unique_ptr<platform::KeyValueStore> m_defaults;
    std::unique_ptr<platform::KeyValueStore> m_group;
    std::unique_ptr<AnalyticsManager> m_analytics;
    std::unique_ptr<Receivers> m_receivers;
    // Holds plain pointers into m_receivers, and the client gets the address of this member. It
    // must be filled before a client is built and stay in place while one exists.
    MainConfigReceivers m_receiverSet;
    QList<QPair<SupportLog::Event, QString>> m_log;
    std::unique_ptr<NetworkService> m_net;
    std::unique_ptr<QSignalSpy> m_events;

    // Builds a fresh set of collaborators around the current members. Tests change single entries
    // and make a client of their own, or call it twice on the same stores to act out a restart. It
    // hands out raw pointers, so a member that is replaced later needs a new client.
    NetworkServiceCollaborators collaborators()
    {
        NetworkServiceCollaborators c;
        c.clock = m_clock.get();
        c.scheduler = m_clock.get();
        c.defaults = m_defaults.get();
        c.analytics = m_analytics.get();
        c.receivers = &m_receiverSet;
        c.log = [this](SupportLog::Event e, const QString &m) { m_log.append({e, m}); };
        c.appVersion = [] { return QStringLiteral("9.8.7"); };
        // This has to come last, because wire() builds its parts on the clock, the scheduler and
        // the defaults set above.
        m_service->wire(c);
        return c;
    }

    void makeClient() { m_net = std::make_unique<NetworkService>(collaborators()); }

    // Lets a request reach its next pause (or its end), then checks that nothing more happens
    // until `pause` has passed exactly.
    void expectPause(const QString &endpoint, std::chrono::milliseconds pause)
    {
        const int before = m_service->count(endpoint);
        // The pause exists once its timer is pending. Advancing the clock earlier would move the
        // time before the pause has begun, and the pause would then end later than this function
        // expects.
        QTRY_VERIFY(m_clock->pendingTimers() > 0);
        // For a pause of 2000 ms the clock moves 1999 ms, a request that comes too early gets 20
        // ms of real time to show up, and the last millisecond must then bring exactly one more
        // request.
        m_clock->advance(pause - 1ms);
        QTest::qWait(20);
        QCOMPARE(m_service->count(endpoint), before);
        m_clock->advance(1ms);
        QTRY_COMPARE(m_service->count(endpoint), before + 1);
    }

    template <class T> void finish(const std::shared_ptr<Outcome<T>> &out)
    {
        // Turns the event loop until the call has ended, for at most ten seconds of real time. It
        // does not move the manual clock, so a call that sits in a pause will not end here. A
        // failure returns only from this helper, not from the test.
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 10000);
    }

private slots:
    void initTestCase()
    {
        m_service = ServiceFixture::start();
        QVERIFY2(m_service, "the local service stand-in did not start");
    }

    void init()
    {
        m_service->reset();
        m_clock = std::make_unique<platform::ManualClock>(QDateTime::currentDateTimeUtc());
        m_defaults = std::make_unique<platform::KeyValueStore>();
        m_group = std::make_unique<platform::KeyValueStore>();
        platform::KeyValueStore::setGroup(m_group.get());
        m_analytics = std::make_unique<AnalyticsManager>();
        m_events = std::make_unique<QSignalSpy>(m_analytics.get(), &AnalyticsManager::tracked);
        m_receivers = std::make_unique<Receivers>();
        m_receiverSet = m_receivers->all();
        m_log.clear();
        // The client comes last, as it takes pointers to everything created above.
        makeClient();
    }

    void cleanup()
    {
        // The client goes first, while the objects it points to are still there. Only then is the
        // global group taken away.
        m_net.reset();
        platform::KeyValueStore::setGroup(nullptr);
    }

    // --- The signed request ---------------------------------------------------------------

    void signedRequestCarriesTheStandardFields()
    {
        auto first = start(m_net->getKey());
        finish(first);
        QVERIFY(first->value);
        auto second = start(m_net->getKey());
        finish(second);

        const auto got = m_service->received(QStringLiteral("getkey"));
        QCOMPARE(got.size(), 2);
        for (const ReceivedRequest &r : got) {
            QVERIFY(r.signatureValid);
            QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
            QCOMPARE(r.headers.value("user-agent"), QByteArray("Velmora-macOS/1.0"));
            QCOMPARE(r.headers.value("x-nonce").size(), 44);
            QCOMPARE(r.headers.value("x-hmac-signature").size(), 64);
            // The stamp comes from the manual clock, which does not move between the two calls.
            // The nonce is therefore what makes the two signatures differ.
            QCOMPARE(r.headers.value("x-timestamp"), QByteArray::number(m_clock->nowSecs()));
            QCOMPARE(r.vendorID, std::optional<QString>(m_service->deviceID()));
            QCOMPARE(r.json.value("version_info").toString(), QStringLiteral("9.8.7"));
            // QJsonObject gives its keys in sorted order, so the comparison does not depend on the
            // order in which they were inserted. It also rules out extra fields.
            QCOMPARE(r.json.keys(), (QStringList{"vendor_id", "version_info"}));
        }
        // Same second, new nonce, new signature; the identifier is encrypted afresh.
        QVERIFY(got[0].headers.value("x-nonce") != got[1].headers.value("x-nonce"));
        QVERIFY(got[0].headers.value("x-hmac-signature") != got[1].headers.value("x-hmac-signature"));
        QVERIFY(got[0].json.value("vendor_id") != got[1].json.value("vendor_id"));
    }

    void failedEncryptionStillSends()
    {
        m_service->dropEncryptionKey();
        // The client is built again so that it is wired in the state without the key; the one from
        // init() was wired with it.
        makeClient();
        auto out = start(m_net->openStore());
        finish(out);
        const auto got = m_service->received(QStringLiteral("st_open"));
        QCOMPARE(got.size(), 1);
        // The text goes out in place of the identifier. Encryption that fails does not stop the
        // request, and the refusal comes from the server.
        QCOMPARE(got[0].json.value("vendor_id").toString(), QStringLiteral("Encryption Error"));
        // The stand-in refuses an identifier it cannot decrypt, as the service does.
        QCOMPARE(apiError(out->error)->code, QStringLiteral("FORBIDDEN"));
    }

    void tamperedRequestIsRefused()
    {
        // The client arrives as a parameter: a coroutine lambda's captures die with the closure.
        auto out = start([](NetworkService *net) -> QCoro::Task<QByteArray> {
            const auto url = co_await net->makeURL(QStringLiteral("st_open"));
            auto request = net->makeSignedRequest(*url, QJsonObject{{"vendor_id", "x"}}, 10);
            request->body.replace("x", "y"); // the signature no longer covers the body
            const QByteArray body = co_await net->send(*request, net->budgetFor(QStringLiteral("st_open")), 0, 1.0);
            co_return body;
        }(m_net.get()));
        finish(out);
        // The signature is checked on the receiving side and the refusal is final: there is one
        // request in the record and no retry.
        QCOMPARE(apiError(out->error)->code, QStringLiteral("UNAUTHORIZED"));
        QCOMPARE(m_service->received("st_open").size(), 1);
        QVERIFY(!m_service->received("st_open")[0].signatureValid);
    }

    void endpointsSendTheirWordAndKeys_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QJsonObject>("extra");
        QTest::newRow("service_lists") << "service_lists" << QJsonObject{};
        QTest::newRow("st_open") << "st_open" << QJsonObject{};
        QTest::newRow("cancel_sub_api") << "cancel_sub_api" << QJsonObject{};
        // The call is made with a null string, and the field must still be sent, as an empty one.
        QTest::newRow("request_move_code") << "request_move_code" << QJsonObject{{"user_account", ""}};
        QTest::newRow("move_sub") << "move_sub" << QJsonObject{{"user_account", "ACC-1"}, {"code", "123456"}};
        QTest::newRow("check_app_version") << "check_app_version" << QJsonObject{};
        QTest::newRow("add_push") << "add_push" << QJsonObject{{"push_id", "tok"}};
        QTest::newRow("getkey") << "getkey" << QJsonObject{};
        QTest::newRow("change_server") << "change_server" << QJsonObject{};
        QTest::newRow("geoip") << "geoip" << QJsonObject{};
    }

    void endpointsSendTheirWordAndKeys()
    {
        QFETCH(QString, endpoint);
        QFETCH(QJsonObject, extra);
        bool ok = false;
        // Takes outcomes of different types. It is enough for calls that throw on failure; the two
        // list calls report failure as an empty inner value and are checked by hand below.
        auto check = [&](auto out) {
            finish(out);
            ok = bool(out->value) && !out->error;
        };
        if (endpoint == "service_lists") {
            auto out = start(m_net->fetchServiceLists());
            finish(out);
            ok = out->value && out->value->has_value();
        } else if (endpoint == "st_open")
            check(start(m_net->openStore()));
        else if (endpoint == "cancel_sub_api")
            check(start(m_net->cancelSubscription()));
        else if (endpoint == "request_move_code")
            check(start(m_net->requestMoveCode(QString())));
        else if (endpoint == "move_sub")
            check(start(m_net->moveSubscription("ACC-1", "123456")));
        else if (endpoint == "check_app_version")
            check(start(m_net->checkAppVersion()));
        else if (endpoint == "add_push")
            check(start(m_net->sendPushToken("tok")));
        else if (endpoint == "getkey")
            check(start(m_net->getKey()));
        else if (endpoint == "change_server")
            check(start(m_net->changeServer()));
        else if (endpoint == "geoip") {
            auto out = start(m_net->fetchGeoIP());
            finish(out);
            ok = out->value && out->value->has_value();
        }
        QVERIFY(ok);
        const auto got = m_service->received(endpoint);
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].signatureValid);
        QCOMPARE(got[0].vendorID, std::optional<QString>(m_service->deviceID()));
        for (auto it = extra.begin(); it != extra.end(); ++it)
            QCOMPARE(got[0].json.value(it.key()), it.value());
        // The two standard fields, vendor_id and version_info, plus the endpoint's own: for
        // move_sub that is 2 + 2 = 4. A field sent by mistake breaks the count.
        QCOMPARE(got[0].json.size(), 2 + extra.size());
        QVERIFY(!m_net->isLoading());
    }

    // --- Retries and error mapping --------------------------------------------------------

    void retriesAndErrors_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QList<ScriptedAnswer>>("answers");
        // The length of each pause between two transfers. Four transfers have three pauses; with
        // one transfer the value is not used.
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<QString>("code"); // empty: success
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("title");

        const QString overload = QStringLiteral("Server is temporarily overloaded. Please try again later.");
        const auto s503 = ScriptedAnswer::http(503, QByteArray());
        QTest::newRow("getkey: 503 four times") << "getkey" << QList<ScriptedAnswer>{s503, s503, s503, s503} << 2000
                                                << 4 << "SERVER_OVERLOAD" << overload << std::optional<QString>();
        QTest::newRow("change_server: 503 is not retried") << "change_server" << QList<ScriptedAnswer>{s503} << 0 << 1
                                                           << "SERVER_OVERLOAD" << overload << std::optional<QString>();
        // Only two answers are scripted, so the third request gets the endpoint's normal answer
        // and the call succeeds.
        QTest::newRow("request_move_code: 503 twice, then an answer")
            << "request_move_code" << QList<ScriptedAnswer>{s503, s503} << 2000 << 3 << ""
            << "" << std::optional<QString>();
        QTest::newRow("request_move_code: 503 on every try")
            << "request_move_code" << QList<ScriptedAnswer>{s503, s503, s503} << 2000 << 3 << "SERVER_OVERLOAD"
            << overload << std::optional<QString>();
        QTest::newRow("check_app_version: 503 four times, 3 s apart")
            << "check_app_version" << QList<ScriptedAnswer>{s503, s503, s503, s503} << 3000 << 4 << "SERVER_OVERLOAD"
            << overload << std::optional<QString>();
        // The text of the last answer is the one that reaches the caller. It replaces message and
        // title, while the code stays the one that belongs to the status.
        QTest::newRow("last 503 carries the server's text")
            << "st_open"
            << QList<ScriptedAnswer>{s503, s503, s503,
                                     ScriptedAnswer::http(503, R"({"message":"Busy","title":"Wait"})")}
            << 2000 << 4 << "SERVER_OVERLOAD"
            << "Busy" << std::optional<QString>("Wait");
        QTest::newRow("404 without body")
            << "st_open" << QList<ScriptedAnswer>{ScriptedAnswer::http(404, QByteArray())} << 0 << 1 << "HTTP_404"
            << "Server returned status code 404" << std::optional<QString>();
        QTest::newRow("201 is no success and not retried")
            << "st_open" << QList<ScriptedAnswer>{ScriptedAnswer::http(201, "{}")} << 0 << 1 << "HTTP_201"
            << "Server returned status code 201" << std::optional<QString>();
        // The message is trimmed, and an empty title counts as none, so the caller gets no title
        // instead of an empty one.
        QTest::newRow("500 with a padded message and an empty title")
            << "cancel_sub_api"
            << QList<ScriptedAnswer>{ScriptedAnswer::http(500, R"({"message":"  Try later \n","title":""})")} << 0 << 1
            << "HTTP_500"
            << "Try later" << std::optional<QString>();
        QTest::newRow("a message of only white space keeps the base error")
            << "cancel_sub_api" << QList<ScriptedAnswer>{ScriptedAnswer::http(401, R"({"message":"   "})")} << 0 << 1
            << "UNAUTHORIZED"
            << "Authentication failed. Please restart the app." << std::optional<QString>();
        // 600 characters are cut to 500 for the message and 90 to 80 for the title.
        QTest::newRow("a long message is cut")
            << "cancel_sub_api"
            << QList<ScriptedAnswer>{ScriptedAnswer::http(
                   400, QJsonDocument(QJsonObject{{"message", QString(600, u'm')}, {"title", QString(90, u't')}})
                            .toJson(QJsonDocument::Compact))}
            << 0 << 1 << "BAD_REQUEST" << QString(500, u'm') << std::optional<QString>(QString(80, u't'));
        // Valid JSON is not enough: this record needs its "result" field. A key answer has no such
        // demand and decodes even from an empty object, as the log tests show.
        QTest::newRow("200 that is not the record")
            << "cancel_sub_api" << QList<ScriptedAnswer>{ScriptedAnswer::ok(R"({"title":"no result"})")} << 0 << 1
            << "DECODE_ERROR"
            << "Failed to decode response" << std::optional<QString>();
        QTest::newRow("200 that is not JSON")
            << "getkey" << QList<ScriptedAnswer>{ScriptedAnswer::ok("<html>")} << 0 << 1 << "DECODE_ERROR"
            << "Failed to decode response" << std::optional<QString>();
    }

    void retriesAndErrors()
    {
        QFETCH(QString, endpoint);
        QFETCH(QList<ScriptedAnswer>, answers);
        QFETCH(int, pauseMs);
        QFETCH(int, transfers);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, title);
        m_service->script(endpoint, answers);

        // The endpoints return different types, so what matters here is carried over into one
        // common outcome: whether there was a value, and the error.
        std::shared_ptr<Outcome<bool>> out = std::make_shared<Outcome<bool>>();
        auto run = [&](auto task) {
            auto inner = start(std::move(task));
            // Expected pauses between the transfers.
            QTRY_COMPARE(m_service->count(endpoint), 1);
            // Starts at 1 because the first transfer has no pause before it. Each round demands
            // the exact pause and exactly one more request.
            for (int i = 1; i < transfers; ++i)
                expectPause(endpoint, std::chrono::milliseconds(pauseMs));
            finish(inner);
            out->done = true;
            out->value = bool(inner->value);
            out->error = inner->error;
        };
        if (endpoint == "getkey")
            run(m_net->getKey());
        else if (endpoint == "change_server")
            run(m_net->changeServer());
        else if (endpoint == "request_move_code")
            run(m_net->requestMoveCode("ACC"));
        else if (endpoint == "check_app_version")
            run(m_net->checkAppVersion());
        else if (endpoint == "st_open")
            run(m_net->openStore());
        else if (endpoint == "cancel_sub_api")
            run(m_net->cancelSubscription());
        // A failed check inside the lambda or its helpers leaves only that function. Without this
        // line the test would go on with an outcome that was never filled.
        if (QTest::currentTestFailed()) return;

        QCOMPARE(m_service->count(endpoint), transfers);
        // No timer is left, so no further attempt is waiting to be sent after the call has ended.
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
        if (code.isEmpty()) {
            QVERIFY(!out->error);
        } else {
            const auto error = apiError(out->error);
            QVERIFY(error);
            QCOMPARE(error->code, code);
            QCOMPARE(error->message, message);
            QCOMPARE(error->title, title);
            // An HTTP failure is one analytics event; an answer that does not decode is none.
            const bool httpFailure = code != QLatin1String("DECODE_ERROR");
            QCOMPARE(m_events->size(), httpFailure ? 1 : 0);
            if (httpFailure) {
                // The first argument of the signal holds the parameters of the event.
                const auto event = m_events->at(0).at(0).value<AnalyticsManager::Parameters>();
                QCOMPARE(event.value("endpoint"), endpoint);
                QCOMPARE(event.value("reason"), QStringLiteral("http"));
            }
        }
        QVERIFY(!m_net->isLoading());
        // Every HTTP answer counts as reachable: nothing was reported as a transport failure.
        QCOMPARE(m_service->resolverTransportFailures(), 0);
    }

    void transportFailuresPassTheErrorOn()
    {
        m_service->script(
            "getkey", {ScriptedAnswer::drop(), ScriptedAnswer::drop(), ScriptedAnswer::drop(), ScriptedAnswer::drop()});
        auto out = start(m_net->getKey());
        QTRY_COMPARE(m_service->count("getkey"), 1);
        for (int i = 0; i < 3; ++i) {
            // Earlier attempts tell the resolver nothing.
            QCOMPARE(m_service->resolverTransportFailures(), 0);
            // The first three of four failures each lead to a pause of 2 s; the fourth ends the
            // call and is the one that is reported to the resolver and to analytics.
            expectPause("getkey", 2000ms);
        }
        finish(out);
        const auto failure = transportError(out->error);
        QVERIFY2(failure, "a transport failure must reach the caller as the transport's error");
        QCOMPARE(failure->code, platform::http::UrlError::NetworkConnectionLost);
        QCOMPARE(m_events->size(), 1);
        const auto event = m_events->at(0).at(0).value<AnalyticsManager::Parameters>();
        QCOMPARE(event.value("reason"), QStringLiteral("network"));
        // The event carries the transport's own code as text, so a lost connection can be told
        // from other network failures.
        QCOMPARE(event.value("code"), QString::number(platform::http::UrlError::NetworkConnectionLost));
        QCOMPARE(m_service->resolverTransportFailures(), 1);
        QVERIFY(!m_net->isLoading());
    }

    void keyAndPushAnswersAreLogged_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("line");
        // A piece of JSON that the rows set into their objects. In a raw string the \n stays two
        // characters, which is the escape JSON needs for a line break.
        const QByteArray key = R"("keyData":"[Interface]\nPrivateKey = c2VjcmV0LWtleQ==\n")";
        QTest::newRow("key with its address")
            << "getkey"
            << R"({"result":200,)" + key + R"(,"key_ip":"198.51.100.7"})" << int(SupportLog::Event::KeyReceived)
            << "VPNKeyResponse: result=200, keyData exists: true, keyIP exists: true";
        QTest::newRow("key alone") << "getkey"
                                   << R"({"result":1,)" + key + "}" << int(SupportLog::Event::KeyReceived)
                                   << "VPNKeyResponse: result=1, keyData exists: true, keyIP exists: false";
        // A missing result is logged as -1, so the line tells an answer without a code from one
        // that sent a code.
        QTest::newRow("nothing") << "getkey" << QByteArray("{}") << int(SupportLog::Event::KeyReceived)
                                 << "VPNKeyResponse: result=-1, keyData exists: false, keyIP exists: false";
        // The field is spelled key_ip. Under another spelling it is not read, and the line says
        // that no address came.
        QTest::newRow("address under the wrong key")
            << "getkey" << QByteArray(R"({"result":500,"keyIP":"198.51.100.7"})") << int(SupportLog::Event::KeyReceived)
            << "VPNKeyResponse: result=500, keyData exists: false, keyIP exists: false";
        QTest::newRow("server change") << "change_server"
                                       << R"({"result":200,)" + key + R"(,"key_ip":"198.51.100.7"})"
                                       << int(SupportLog::Event::ServerChange)
                                       << "VPNKeyResponse: result=200, keyData exists: true, keyIP exists: true";
        QTest::newRow("push token answered") << "add_push" << QByteArray(R"({"update":"ok"})")
                                             << int(SupportLog::Event::AppOpen) << "Push token registered: ok";
        QTest::newRow("push token, no text")
            << "add_push" << QByteArray("{}") << int(SupportLog::Event::AppOpen) << "Push token registered: unknown";
    }

    // What the key requests and the push-token registration got is one line of the diagnostic log
    // each, for support: the answer's code and whether the key and its address came, never the key,
    // the address or the token themselves.
    void keyAndPushAnswersAreLogged()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(int, event);
        QFETCH(QString, line);
        m_service->script(endpoint, {ScriptedAnswer::ok(body)});
        const QString token = QStringLiteral("f0e1d2c3b4a5-push-token");
        bool answered = false;
        const auto run = [&](auto task) {
            auto out = start(std::move(task));
            finish(out);
            answered = out->value.has_value();
        };
        if (endpoint == "getkey")
            run(m_net->getKey());
        else if (endpoint == "change_server")
            run(m_net->changeServer());
        else
            run(m_net->sendPushToken(token));
        QVERIFY(answered);
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(int(m_log[0].first), event);
        QCOMPARE(m_log[0].second, line);
        // The key is looked for without its closing padding, so it would be found even if the line
        // held it in a shortened form.
        for (const QString &secret : {QStringLiteral("c2VjcmV0LWtleQ"), QStringLiteral("198.51.100.7"), token})
            QVERIFY(!m_log[0].second.contains(secret));
    }

    // An answer that is not the record logs nothing: the caller hears of the failure.
    void undecodedKeyAnswerIsNotLogged()
    {
        // The result must be a number; the same digits as a string make the whole record
        // unreadable.
        m_service->script("getkey", {ScriptedAnswer::ok(R"({"result":"200"})")});
        auto out = start(m_net->getKey());
        finish(out);
        QVERIFY(apiError(out->error));
        QVERIFY(m_log.isEmpty());
    }

    void cancelledWaitEndsTheCall()
    {
        m_service->script("st_open",
                          {ScriptedAnswer::http(503, QByteArray()), ScriptedAnswer::http(503, QByteArray())});
        platform::CancellationSource cancel;
        auto out = start(m_net->openStore(cancel.token()));
        QTRY_COMPARE(m_service->count("st_open"), 1);
        // Waiting for the timer makes sure that the cancellation hits the pause between the
        // attempts and not the first transfer.
        QTRY_VERIFY(m_clock->pendingTimers() > 0);
        cancel.cancel();
        finish(out);
        QVERIFY(isCancellation(out->error));
        // The second scripted answer is never fetched: cancelling ends the call and does not just
        // cut the pause short.
        QCOMPARE(m_service->count("st_open"), 1);
    }

    void mainFailureIsQuietWithoutAConfiguration()
    {
        m_service->script("main", {ScriptedAnswer::http(404, QByteArray())});
        auto first = start(m_net->fetchMainConfig());
        finish(first);
        QCOMPARE(apiError(first->error)->code, QStringLiteral("HTTP_404"));
        // Without a loaded configuration the failure still reaches the caller but is not counted.
        // The same failure after a success, further down, makes one event.
        QCOMPARE(m_events->size(), 0);

        auto loaded = start(m_net->fetchMainConfig());
        finish(loaded);
        QVERIFY(loaded->value);
        m_service->script("main", {ScriptedAnswer::http(404, QByteArray())});
        auto again = start(m_net->fetchMainConfig());
        finish(again);
        QCOMPARE(m_events->size(), 1);
    }

    void serverDateFeedsTheClockCheck()
    {
        m_service->script("st_open", {ScriptedAnswer::ok().dated(3600)});
        auto out = start(m_net->openStore());
        finish(out);
        QVERIFY(out->value);
        // The verdict arrives through the event loop and may come after the call has ended, hence
        // the waiting check.
        QTRY_VERIFY(m_service->clockWrong());
        m_service->script("st_open", {ScriptedAnswer::ok().dated(5)});
        auto back = start(m_net->openStore());
        finish(back);
        // A date 5 s off is within the limit and takes the verdict back; no restart is needed for
        // that.
        QTRY_VERIFY(!m_service->clockWrong());
    }

    void certificateDateErrors()
    {
        // A server whose certificate has expired: the clock is suspected, and neither the API
        // request nor the support message tries again.
        QTemporaryDir dir;
        ServiceStandin expired;
        QVERIFY(expired.start({"--cert-mode", "expired", "--state-dir", dir.path()}));
        platform::http::NetworkTransport transport({expired.caPath()});
        NetworkServiceCollaborators c = collaborators();
        c.transport = &transport;
        const QString ca = expired.caPath();
        c.supportTransport = [ca]() -> std::unique_ptr<platform::http::Transport> {
            return std::make_unique<platform::http::NetworkTransport>(platform::http::NetworkTransport::Options{ca});
        };
        m_net = std::make_unique<NetworkService>(c);

        auto request = m_net->makeSignedRequest(QUrl(expired.url("/api/v1/client/st_open")), {}, 10);
        auto out = start(m_net->send(*request, m_net->budgetFor(QStringLiteral("st_open")), 0, 2.0));
        finish(out);
        QCOMPARE(transportError(out->error)->code, platform::http::UrlError::ServerCertificateHasBadDate);
        QTRY_VERIFY(m_service->clockWrong());

        m_net->saveSupportURL(expired.url("/support/chat"));
        auto support = start(m_net->sendSupportMessage("hi"));
        finish(support);
        QCOMPARE(transportError(support->error)->code, platform::http::UrlError::ServerCertificateHasBadDate);
        // A certificate date will not get better within seconds, so no retry may be waiting,
        // either for the request or for the support message.
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
    }

    // --- Main configuration ---------------------------------------------------------------

    void mainConfigIsHandedOverCachedAndReadBack()
    {
        // Reporting a changed profile is what brings the last two calls and the log line; the next
        // test runs the same answer without it.
        m_receivers->profileChanges = true;
        QSignalSpy published(m_net.get(), &NetworkService::currentResponseChanged);
        auto out = start(m_net->fetchMainConfig());
        finish(out);
        QVERIFY(out->value);
        QCOMPARE(published.size(), 1);
        QVERIFY(m_net->hasLiveMainResponse());
        QVERIFY(!m_net->isFetchingMainConfig());
        QVERIFY(!m_net->isLoading());

        // Profile first, then the catalog and the health engine; the pushes follow as tasks.
        const QString health = QStringLiteral("health:%1:live").arg(out->value->main.mainTitle.value_or(QString()));
        // The first three calls happen while the answer is applied, the others run as tasks on
        // later turns of the event loop. The list is compared as a whole, so a change of order
        // anywhere fails here.
        QTRY_COMPARE(m_receivers->calls, (QStringList{"netProfile", "catalog", health, "schedulePush", "apply:iosFixes",
                                                      "pushNow", "reconnect"}));
        // The blocks arrive as decoded: the answer's profile and routing block.
        QVERIFY(m_receivers->lastProfile);
        QVERIFY(m_receivers->lastProfile->access);
        QVERIFY(m_receivers->lastRouting && m_receivers->lastRouting->services);
        QCOMPARE(m_receivers->lastRouting->services->value(0).key, QStringLiteral("video"));
        QCOMPARE(m_group->intValue("iosFixes.tunMTU"), std::optional<qint64>(1280));
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log[0].first, SupportLog::Event::ServerChange);
        QCOMPARE(m_log[0].second, QStringLiteral("net_profile changed"));

        // The time is stored with the copy and comes from the client's clock, so it can be
        // compared exactly.
        QCOMPARE(m_defaults->doubleValue("cachedAPIResponseAt"), std::optional<double>(m_clock->nowSecsF()));
        QCOMPARE(m_defaults->stringValue("cachedSupportURL"), out->value->main.linkSupport);
        QCOMPARE(m_defaults->stringValue("cachedMainDomain"), out->value->main.mainDomain);
        QCOMPARE(m_group->boolValue("iosFixes.everReceived"), std::optional<bool>(true));

        // A new client on the same defaults starts from the cached copy.
        NetworkService restarted(collaborators());
        QVERIFY(restarted.currentResponse());
        QCOMPARE(restarted.currentResponse()->toJsonData(), out->value->toJsonData());
        // The copy is there at once after a restart but does not count as live, which lets callers
        // tell it from an answer of this run.
        QVERIFY(!restarted.hasLiveMainResponse());
    }

    void unchangedProfileTriggersNoReconnect()
    {
        auto out = start(m_net->fetchMainConfig());
        finish(out);
        // The pushes run on later turns of the loop, so their absence means something only after
        // those turns have had time to run.
        QTest::qWait(20);
        QVERIFY(!m_receivers->calls.contains("pushNow"));
        QVERIFY(!m_receivers->calls.contains("reconnect"));
        QVERIFY(m_log.isEmpty());
    }

    void cachedFileIsPrivate()
    {
        QTemporaryDir dir;
        // With a path the store is written to a file. The client has to be built again, since it
        // holds a pointer to the store it was given.
        m_defaults = std::make_unique<platform::KeyValueStore>(dir.filePath("standard.kv"));
        makeClient();
        auto out = start(m_net->fetchMainConfig());
        finish(out);
        QVERIFY(out->value);
        // The store's writer replaces the file after the turn; flush() waits for it.
        m_defaults->flush();
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_defaults->path()).constData(), &st), 0);
        // Only the owner may read and write the file; the mask leaves out the bits for the file
        // type.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // The store goes before its folder does.
        m_net.reset();
        m_defaults.reset();
    }

    void concurrentCallersShareOneRequest()
    {
        m_service->script("main", {ScriptedAnswer::ok().delayed(150)});
        auto first = start(m_net->fetchMainConfig());
        auto second = start(m_net->fetchMainConfig());
        QTRY_COMPARE(m_service->count("main"), 1);
        // The second caller polls every 100 ms on the manual clock while the answer is slow.
        finish(first);
        QVERIFY(first->value);
        QVERIFY(!second->done);
        // The second caller waits on the manual clock, so it stays pending even though the answer
        // is there. One poll step of 100 ms lets it look again and take the result.
        m_clock->advance(100ms);
        finish(second);
        QVERIFY(second->value);
        QCOMPARE(second->value->toJsonData(), first->value->toJsonData());
        // Handing the reused configuration out leaves the published one intact.
        QCOMPARE(m_net->currentResponse()->toJsonData(), first->value->toJsonData());
        QCOMPARE(m_service->count("main"), 1);
        // Each of the two callers hands the configuration on, although it was fetched once.
        QCOMPARE(m_receivers->calls.filter("health:").size(), 2);
    }

    void waitingCallerAfterAFailure_data()
    {
        QTest::addColumn<bool>("earlierSuccess");
        QTest::newRow("nothing decoded yet: own request") << false;
        QTest::newRow("earlier success: reuse it") << true;
    }

    void waitingCallerAfterAFailure()
    {
        QFETCH(bool, earlierSuccess);
        if (earlierSuccess) {
            auto warm = start(m_net->fetchMainConfig());
            finish(warm);
        }
        // Counted after the warm-up, so both rows can be judged by how many requests come on top
        // of it.
        const int before = m_service->count("main");
        // One failure is scripted. Whoever asks after it gets the normal answer, which is why a
        // second request can succeed.
        m_service->script("main", {ScriptedAnswer::http(404, QByteArray()).delayed(100)});
        auto first = start(m_net->fetchMainConfig());
        auto second = start(m_net->fetchMainConfig());
        finish(first);
        QCOMPARE(apiError(first->error)->code, QStringLiteral("HTTP_404"));
        m_clock->advance(100ms);
        finish(second);
        QVERIFY(second->value);
        // With an earlier success the waiting caller takes that configuration, so the failed
        // request is the only new one. Without it there is nothing to reuse, and the caller sends
        // a request of its own: two in all.
        QCOMPARE(m_service->count("main"), before + (earlierSuccess ? 1 : 2));
    }

    void waitingCallerGivesUpAfterTenSeconds()
    {
        auto warm = start(m_net->fetchMainConfig());
        finish(warm);
        // Pretend another request hangs.
        m_net->setFetchingMainConfigForTesting(true);
        auto waiting = start(m_net->fetchMainConfig());
        // 9.9 s are not enough and the last 0.1 s ends the wait. The caller then gets the
        // configuration loaded before, and no second request is sent.
        m_clock->advance(9900ms);
        QTest::qWait(20);
        QVERIFY(!waiting->done);
        m_clock->advance(100ms);
        finish(waiting);
        QVERIFY(waiting->value);
        QCOMPARE(m_service->count("main"), 1);
    }

    void cancelledWaitFinishesTheVerification()
    {
        m_net->setFetchingMainConfigForTesting(true);
        platform::CancellationSource cancel;
        auto waiting = start(m_net->fetchMainConfig(false, cancel.token()));
        m_clock->advance(300ms);
        cancel.cancel();
        finish(waiting);
        QVERIFY(isCancellation(waiting->error));
        // The end of the verification is reported as not loaded, so whoever shows its progress
        // does not wait for ever.
        QCOMPARE(m_receivers->calls, QStringList{"subVerify:0"});
        // The flag was set for another request, and a caller that only waited must not clear it.
        QVERIFY(m_net->isFetchingMainConfig()); // belongs to the other request
    }

    void lockedKeychainStopsOnlyTheMainRequest()
    {
        m_service->lockKeychain();
        makeClient();
        auto refused = start(m_net->fetchMainConfig());
        finish(refused);
        const auto error = apiError(refused->error);
        QCOMPARE(error->code, QStringLiteral("KEYCHAIN_LOCKED"));
        QCOMPARE(error->message, QStringLiteral("Device ID unavailable while keychain is locked"));
        QCOMPARE(m_service->count("main"), 0);
        QVERIFY(!m_net->isLoading());
        QVERIFY(!m_net->isFetchingMainConfig());
        // The refusal comes before anything is sent, yet the verification is still closed, and
        // both loading flags are down.
        QCOMPARE(m_receivers->calls, QStringList{"subVerify:0"});

        // With true the caller accepts an identifier that could not be confirmed, and the request
        // goes out.
        auto allowed = start(m_net->fetchMainConfig(true));
        finish(allowed);
        QVERIFY(allowed->value);
        QCOMPARE(m_service->count("main"), 1);

        // The other endpoints have no such guard and work with the keychain locked.
        auto key = start(m_net->getKey());
        finish(key);
        QVERIFY(key->value);
    }

    // The key storage may wait on a password prompt: the request waits for it, the thread that
    // asked does not (the window goes on drawing and shows its loading state).
    void keyStoragePromptDoesNotHoldTheCaller()
    {
        GatedKeychain keychain;
        platform::KeyValueStore identity;
        // A security manager of the test's own over the gated storage, in place of the one from
        // the fixture, so the test decides when the identifier can be read.
        SecurityManager security([](std::uint8_t id) { return api::ObfuscatedValueStore::shared().value(id); },
                                 keychain, identity);
        NetworkServiceCollaborators c = collaborators();
        c.security = &security;
        m_net = std::make_unique<NetworkService>(c);
        // The client points to the security manager and the keychain on this stack. The guard is
        // declared after them and so runs before they are destroyed, also when a check leaves the
        // function early.
        auto cleanup = qScopeGuard([this] { m_net.reset(); });

        QElapsedTimer held;
        held.start();
        auto pending = start(m_net->fetchMainConfig());
        // A caller held by the prompt would wait out the gate's 5 s.
        QVERIFY2(held.elapsed() < 4000, qPrintable(QStringLiteral("held the caller %1 ms").arg(held.elapsed())));
        QVERIFY(!pending->done);
        QVERIFY(m_net->isLoading());
        // Gives a request that ignores the closed gate time to arrive, so a count of zero means
        // something.
        QTest::qWait(50);
        QCOMPARE(m_service->count("main"), 0);

        keychain.open();
        finish(pending);
        QVERIFY(pending->value);
        QCOMPARE(m_service->count("main"), 1);
        // The identifier the key storage now holds is the one sent.
        const auto stored = keychain.readData(SecurityManager::kKeychainAccount);
        QVERIFY(stored.data);
        QCOMPARE(m_service->received("main").constLast().vendorID,
                 std::optional<QString>(QString::fromUtf8(*stored.data)));
    }

    void undecodableAnswerChangesNothing()
    {
        auto warm = start(m_net->fetchMainConfig());
        finish(warm);
        // The pushes the good answer started run on later turns of the loop; they are its own.
        QTRY_VERIFY(m_receivers->calls.contains("apply:iosFixes"));
        // The copy and its time are kept from the good answer, to show that the bad one touches
        // neither.
        const QByteArray cached = *m_defaults->bytesValue("cachedAPIResponse");
        const auto at = m_defaults->doubleValue("cachedAPIResponseAt");
        // The time moves on so that a stamp written again would differ from the old one.
        m_clock->advance(5s);
        m_receivers->calls.clear();
        m_service->script("main", {ScriptedAnswer::ok(R"({"main":"not an object"})")});
        auto bad = start(m_net->fetchMainConfig());
        finish(bad);
        QCOMPARE(apiError(bad->error)->code, QStringLiteral("DECODE_ERROR"));
        QCOMPARE(*m_defaults->bytesValue("cachedAPIResponse"), cached);
        QCOMPARE(m_defaults->doubleValue("cachedAPIResponseAt"), at);
        QCOMPARE(m_net->currentResponse()->toJsonData(), warm->value->toJsonData());
        QCOMPARE(m_receivers->calls, QStringList{"subVerify:0"});
        QVERIFY(!m_net->isLoading());
    }

    void cachedAnswerKeepsItsKeyInTheKeychain()
    {
        const QString key = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
        // The key sits inside a longer text, so the client has to find and replace it there and
        // not just move a field of its own.
        const QString config = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32").arg(key);
        QFile fixture(VELMORA_FIXTURE_PATH("/service-standin/main_active.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QJsonObject body = QJsonDocument::fromJson(fixture.readAll()).object();
        QJsonObject main = body.value("main").toObject();
        main.insert("key_data", config);
        body.insert("main", main);
        m_service->script("main", {ScriptedAnswer::ok(QJsonDocument(body).toJson())});
        auto out = start(m_net->fetchMainConfig());
        finish(out);
        QCOMPARE(out->value->main.keyData, std::optional<QString>(config));
        const QByteArray cached = *m_defaults->bytesValue("cachedAPIResponse");
        QVERIFY(!cached.contains(key.toUtf8()));
        // The marker shows that the key was replaced by a reference and that the text was not
        // simply dropped.
        QVERIFY(cached.contains("keychain:"));
        // The next start reads the key back from the keychain.
        QCOMPARE(NetworkService(collaborators()).currentResponse()->main.keyData, std::optional<QString>(config));

        // A cache from before the key moved is rewritten on the first start, and without the key
        // while the keychain is locked.
        const APIResponse clear = *out->value;
        // In both rounds the client still has the key for this run, since it read it from the old
        // copy. They differ in where it is kept: with the keychain locked it cannot be moved
        // there, and the stored copy loses it all the same.
        for (const bool locked : {false, true}) {
            if (locked) m_service->lockKeychain();
            m_defaults->setBytes("cachedAPIResponse", clear.toJsonData());
            NetworkService restarted(collaborators());
            QCOMPARE(restarted.currentResponse()->main.keyData, std::optional<QString>(config));
            QVERIFY(!m_defaults->bytesValue("cachedAPIResponse")->contains(key.toUtf8()));
        }
        // A reference the locked keychain cannot resolve gives no key at all.
        m_defaults->setBytes("cachedAPIResponse", cached);
        // The reference itself must not be given out as if it were a key, so the field is empty.
        QVERIFY(!NetworkService(collaborators()).currentResponse()->main.keyData);
    }

    void answersOverTheirLimitAreRefused()
    {
        // An answer over its limit is refused while it arrives, once: it would be as large again,
        // so neither the call nor the lists' outer attempts send for it again.
        auto serveLarge = [&](const QString &endpoint, qint64 bytes) {
            // The body is the endpoint's normal answer filled up with blanks, so size is the only
            // thing that can make it fail. The same answer is scripted four times: if the client
            // did try again, it would meet the large one and the count would rise.
            const ScriptedAnswer big = ScriptedAnswer::ok().paddedTo(bytes);
            m_service->script(endpoint, {big, big, big, big});
        };
        // A main configuration of 9 MB: nothing is decoded or cached.
        serveLarge("main", 9 * 1024 * 1024);
        auto main = start(m_net->fetchMainConfig());
        finish(main);
        QCOMPARE(m_service->count("main"), 1);
        const auto failure = transportError(main->error);
        QVERIFY(failure);
        QCOMPARE(failure->code, platform::http::UrlError::DataLengthExceedsMaximum);
        QVERIFY(!m_defaults->bytesValue("cachedAPIResponse"));
        // Nothing is published either, so a later caller does not find half an answer.
        QVERIFY(!m_net->currentResponse());

        // A small endpoint's limit is lower; the lists' are higher.
        serveLarge("getkey", 2 * 1024 * 1024);
        auto key = start(m_net->getKey());
        finish(key);
        QCOMPARE(m_service->count("getkey"), 1);
        QVERIFY(transportError(key->error));
        QCOMPARE(transportError(key->error)->code, platform::http::UrlError::DataLengthExceedsMaximum);
        serveLarge("service_lists", 9 * 1024 * 1024);
        auto lists = start(m_net->fetchServiceLists());
        finish(lists);
        QCOMPARE(m_service->count("service_lists"), 1);
        // The lists give up without an error: the outer value is there and the inner one is empty.
        QVERIFY(lists->value && !lists->value->has_value());
        // A GeoIP list of 9 MB is taken; one over 32 MiB is refused once.
        m_service->script("geoip", {ScriptedAnswer::ok("10.0.0.0/8\n").paddedTo(9 * 1024 * 1024)});
        auto geo = start(m_net->fetchGeoIP());
        finish(geo);
        // The filling blanks are part of the text that is returned, so they are trimmed before the
        // comparison.
        QCOMPARE(geo->value->value_or(QString()).trimmed(), QStringLiteral("10.0.0.0/8"));
        serveLarge("geoip", 33 * 1024 * 1024);
        auto bigGeo = start(m_net->fetchGeoIP());
        finish(bigGeo);
        // The count includes the 9 MB answer before, so the oversized list was fetched once.
        QCOMPARE(m_service->count("geoip"), 2);
        QVERIFY(bigGeo->value && !bigGeo->value->has_value());
    }

    void linkValuesKeepWhatAnswersLeaveOut()
    {
        auto first = start(m_net->fetchMainConfig());
        finish(first);
        // Kept from the first answer, which sends both links; the checks below need something that
        // could be lost.
        const auto domain = m_defaults->stringValue("cachedMainDomain");
        const auto telegram = m_defaults->stringValue("cachedTelegramURL");
        QVERIFY(domain && !domain->isEmpty());
        QVERIFY(telegram && !telegram->isEmpty());

        m_service->script("main", {ScriptedAnswer::ok(mainWith({{"link_tg", ""}, {"link_share", ""}, {"btn_type", ""}},
                                                               {"link_domain", "move_button"}))});
        auto second = start(m_net->fetchMainConfig());
        finish(second);
        QVERIFY(second->value);
        // A domain that is left out and a Telegram link that is empty both keep the earlier value.
        // An empty share link is different: it is stored as empty and turns sharing off.
        QCOMPARE(m_defaults->stringValue("cachedMainDomain"), domain);
        QCOMPARE(m_net->mainDomain(), *domain);
        QCOMPARE(m_defaults->stringValue("cachedTelegramURL"), telegram);
        QCOMPARE(m_defaults->stringValue("cachedShareURL"), std::optional<QString>(QString()));
        QVERIFY(!m_net->isShareAvailable());
        QCOMPARE(m_net->cardButtonType(), std::optional<QString>(QString()));
    }

    // --- Getters without the network ------------------------------------------------------

    // A read never writes: with a live configuration, with the cached one of the next start and
    // with none, every getter leaves the stored values as the configuration's apply left them.
    void gettersOnlyRead()
    {
        const auto readAll = [](NetworkService &net) {
            net.mainDomain();
            net.supportURL();
            net.cachedSupportURL();
            net.shareURL();
            net.isShareAvailable();
            net.showsCompany();
            net.showsMoveButton();
            net.cardButtonType();
            net.isActive();
            net.loadCachedResponse();
        };
        // With no configuration loaded the getters fall back to built-in values, and handing those
        // out must not store them.
        QSignalSpy none(m_defaults.get(), &platform::KeyValueStore::changed);
        readAll(*m_net);
        QCOMPARE(none.size(), 0);

        m_service->script("main", {ScriptedAnswer::ok(mainWith({{"link_share", "https://share.example/s"}}))});
        auto out = start(m_net->fetchMainConfig());
        finish(out);
        QVERIFY(out->value && out->value->main.mainDomain && out->value->main.linkSupport);
        // A picture of the whole store after the apply. The spies catch single writes while the
        // getters run; the comparison at the end also covers what the construction of the second
        // client does.
        const QVariantMap applied = storedValues(*m_defaults);
        QSignalSpy live(m_defaults.get(), &platform::KeyValueStore::changed);
        readAll(*m_net);
        QCOMPARE(live.size(), 0);
        QCOMPARE(m_net->mainDomain(), *out->value->main.mainDomain);
        QCOMPARE(m_net->supportURL(), out->value->main.linkSupport);
        QCOMPARE(m_net->shareURL(), QStringLiteral("https://share.example/s"));

        NetworkService restarted(collaborators());
        QSignalSpy cached(m_defaults.get(), &platform::KeyValueStore::changed);
        // The second client has only the cached copy, so this goes through the getters' other
        // source.
        readAll(restarted);
        QCOMPARE(cached.size(), 0);
        QCOMPARE(restarted.mainDomain(), *out->value->main.mainDomain);
        // What the apply stored is what the getters give, kept for later starts.
        QCOMPARE(storedValues(*m_defaults), applied);
        QCOMPARE(m_defaults->stringValue("cachedMainDomain"), out->value->main.mainDomain);
        QCOMPARE(m_defaults->stringValue("cachedSupportURL"), out->value->main.linkSupport);
        QCOMPARE(m_defaults->stringValue("cachedShareURL"), std::optional<QString>("https://share.example/s"));
    }

    void shareAndCompanyGetters()
    {
        const QString builtIn = m_net->shareURL();
        QVERIFY(!builtIn.isEmpty());
        QVERIFY(!m_defaults->contains("cachedShareURL")); // the built-in link is not stored
        QVERIFY(m_net->isShareAvailable());
        QVERIFY(!m_net->showsCompany());
        QVERIFY(!m_net->showsMoveButton());
        // With neither an answer nor a stored domain, the built-in domain is used.
        QCOMPARE(m_net->mainDomain(), m_net->defaultDomain());

        m_defaults->setString("cachedShareURL", "https://cached.example/s");
        // The same client sees the new value at once, so without a loaded configuration the getter
        // reads the store again and keeps no copy.
        QCOMPARE(m_net->shareURL(), QStringLiteral("https://cached.example/s"));
        m_defaults->setBool("cachedShowCompany", true);
        QVERIFY(m_net->showsCompany());
    }

    // --- Secondary endpoints --------------------------------------------------------------

    void serviceListsGivesUpQuietly()
    {
        // An empty literal is a body that is present and empty. A null array would make ok() send
        // the fixture, and the lists would load at the first attempt.
        m_service->script("service_lists", {ScriptedAnswer::ok(""), ScriptedAnswer::ok(""), ScriptedAnswer::ok("")});
        auto out = start(m_net->fetchServiceLists());
        QTRY_COMPARE(m_service->count("service_lists"), 1);
        // Unreadable answers are repeated by the outer loop, first after 1 s and then after 3 s.
        // Three attempts are made, and the call ends without an error.
        expectPause("service_lists", 1000ms);
        expectPause("service_lists", 3000ms);
        finish(out);
        QVERIFY(!out->error);
        QVERIFY(!out->value->has_value());
    }

    void serviceListsRetriesAfterATransportFailure()
    {
        m_service->script("service_lists", {ScriptedAnswer::drop(), ScriptedAnswer::drop(), ScriptedAnswer::drop(),
                                            ScriptedAnswer::drop()});
        auto out = start(m_net->fetchServiceLists());
        QTRY_COMPARE(m_service->count("service_lists"), 1);
        // The inner retries come first: four transfers, 2 s apart, make up one outer attempt. Then
        // the outer loop waits its 1 s and starts the second, whose first transfer gets the normal
        // answer: 4 + 1 = 5.
        for (int i = 0; i < 3; ++i)
            expectPause("service_lists", 2000ms);
        expectPause("service_lists", 1000ms); // second outer attempt
        finish(out);
        QVERIFY(out->value->has_value());
        QCOMPARE(m_service->count("service_lists"), 5);
    }

    void cancelledServiceListsReturnsNothing()
    {
        platform::CancellationSource cancel;
        // Cancelled before the call starts. Where other calls throw a cancellation error, this one
        // returns an empty value, as it does when it gives up.
        cancel.cancel();
        auto out = start(m_net->fetchServiceLists(cancel.token()));
        finish(out);
        QVERIFY(!out->error);
        QVERIFY(!out->value->has_value());
    }

    void refusalInTheRecordIsNoError()
    {
        m_service->script("cancel_sub_api", {ScriptedAnswer::ok(R"({"result":500,"title":"T","message":"M"})")});
        // The HTTP status is 200, so the call succeeds; the 500 is a field of the record, and
        // reading it is up to the caller.
        auto out = start(m_net->cancelSubscription());
        finish(out);
        QVERIFY(out->value);
        QCOMPARE(out->value->result, 500);
        QCOMPARE(out->value->title, std::optional<QString>("T"));

        m_service->script("getkey", {ScriptedAnswer::ok(R"({"error":"no key"})")});
        auto key = start(m_net->getKey());
        finish(key);
        QCOMPARE(key->value->error, std::optional<QString>("no key"));
        QVERIFY(!key->value->keyData);
    }

    // --- GeoIP ----------------------------------------------------------------------------

    void geoipForms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("plain text kept byte for byte")
            << QByteArray("10.0.0.0/8\n192.168.0.0/16\n") << std::optional<QString>("10.0.0.0/8\n192.168.0.0/16\n");
        QTest::newRow("white space only is plain text") << QByteArray(" \n \n") << std::optional<QString>(" \n \n");
        // The number and the "x" are not networks and are skipped. The rest is joined with line
        // breaks and has none at the end, unlike the plain text, which is passed on unchanged.
        QTest::newRow("JSON envelope") << QByteArray(R"({"data":{"cidrs":["1.0.0.0/8",7,"x","2.0.0.0/8"]}})")
                                       << std::optional<QString>("1.0.0.0/8\n2.0.0.0/8");
    }

    void geoipForms()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, expected);
        m_service->script("geoip", {ScriptedAnswer::ok(body)});
        auto out = start(m_net->fetchGeoIP());
        finish(out);
        QCOMPARE(*out->value, expected);
    }

    void geoipEnvelopeFromTheStandin()
    {
        m_service->answerGeoIPAsJSON(true);
        auto out = start(m_net->fetchGeoIP());
        finish(out);
        QCOMPARE(*out->value, std::optional<QString>("10.0.0.0/8\n172.16.0.0/12"));
    }

    void geoipGivesUpAfterThreeUnusableAnswers()
    {
        // Three ways to be unusable: an object without the expected fields, an array, and broken
        // JSON. None of them may be taken for plain text.
        m_service->script(
            "geoip", {ScriptedAnswer::ok(R"({"list":[]})"), ScriptedAnswer::ok("[]"), ScriptedAnswer::ok("{broken")});
        auto out = start(m_net->fetchGeoIP());
        QTRY_COMPARE(m_service->count("geoip"), 1);
        expectPause("geoip", 1000ms);
        expectPause("geoip", 3000ms);
        finish(out);
        QVERIFY(!out->value->has_value());
    }

    // --- Payment activation ---------------------------------------------------------------

    void activationRequest()
    {
        // The address comes from the caller and not from the API domain, so the request is built
        // in a way of its own, as the header checks below show.
        const QString url = m_service->url("/pay/activate");
        auto out = start(m_net->requestActivation(url, "month", "Plan"));
        QVERIFY(m_net->isLoading());
        finish(out);
        QVERIFY(out->value);
        QVERIFY(!m_net->isLoading());
        const auto got = m_service->received("activate");
        QCOMPARE(got.size(), 1);
        const ReceivedRequest &r = got[0];
        QVERIFY(r.signatureValid);
        // The same value is sent under two names. They are compared with each other, as the
        // fixture decrypts only vendor_id.
        QCOMPARE(r.json.value("pay_type"), r.json.value("user"));
        QCOMPARE(r.vendorID, std::optional<QString>(m_service->deviceID()));
        QCOMPARE(r.json.value("subscribe_type").toString(), QStringLiteral("month"));
        QCOMPARE(r.json.value("subscribe_name").toString(), QStringLiteral("Plan"));
        QCOMPARE(r.json.value("version_info").toString(), QStringLiteral("9.8.7"));
        // This request is signed without a time stamp or a nonce, unlike those to the API
        // endpoints.
        QVERIFY(!r.headers.contains("x-timestamp"));
        QVERIFY(!r.headers.contains("x-nonce"));
        QVERIFY(r.headers.value("user-agent") != QByteArray("Velmora-macOS/1.0"));

        // An http link is raised to https (same port) before it is used.
        auto raised = start(m_net->requestActivation(QString(url).replace("https://", "http://"), "month", "Plan"));
        finish(raised);
        QVERIFY(raised->value);
        QCOMPARE(m_service->received("activate").size(), 2);
    }

    void activationRetriesFiveTimes()
    {
        const auto s503 = ScriptedAnswer::http(503, QByteArray());
        m_service->script("activate", {s503, s503, s503, s503, s503, s503});
        auto out = start(m_net->requestActivation(m_service->url("/pay/activate"), "t", "n"));
        QTRY_COMPARE(m_service->count("activate"), 1);
        // Five retries after the first transfer use up the six scripted answers. The sixth 503 is
        // the one that is thrown.
        for (int i = 0; i < 5; ++i)
            expectPause("activate", 2000ms);
        finish(out);
        QCOMPARE(apiError(out->error)->code, QStringLiteral("SERVER_OVERLOAD"));
    }

    void activationRefusesUnsafeTargets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("not a URL") << "::";
        QTest::newRow("ftp") << "ftp://127.0.0.1/pay";
        QTest::newRow("no host") << "https:///pay";
    }

    void activationRefusesUnsafeTargets()
    {
        QFETCH(QString, url);
        auto out = start(m_net->requestActivation(url, "t", "n"));
        finish(out);
        // These addresses are refused before a request is made, and the loading flag is down again
        // afterwards.
        QCOMPARE(apiError(out->error)->code, QStringLiteral("NO_URL"));
        QVERIFY(!m_net->isLoading());
    }

    void activationWithoutSupportKeyIsNeverSent()
    {
        // 24 bytes are not a length from which a key is made, so the identifier cannot be
        // encrypted. Here that stops the request, whereas the API endpoints send a text in its
        // place.
        m_net->setSupportKeyForTesting(platform::crypto::base64(QByteArray(24, 'k')));
        auto out = start(m_net->requestActivation(m_service->url("/pay/activate"), "t", "n"));
        finish(out);
        QCOMPARE(apiError(out->error)->code, QStringLiteral("ENCRYPTION_FAILED"));
        QCOMPARE(m_service->count("activate"), 0);
        QVERIFY(!m_net->isLoading());
    }

    // --- Support chat ---------------------------------------------------------------------

    void supportMessage()
    {
        m_net->saveSupportURL(m_service->url("/support/chat"));
        auto first = start(m_net->sendSupportMessage(QString()));
        finish(first);
        QVERIFY(first->value);
        auto second = start(m_net->sendSupportMessage("hello"));
        finish(second);

        const auto got = m_service->received("support");
        QCOMPARE(got.size(), 2);
        // A null message is sent as an empty string and not as null or as a missing field.
        QCOMPARE(got[0].json.value("message_text"), QJsonValue(QString()));
        QCOMPARE(got[0].json.size(), 2);
        QCOMPARE(got[0].headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QVERIFY(got[0].signatureValid);
        // Both messages have the same signature although their texts and encrypted identifiers
        // differ, so it does not depend on the body. The identifier is encrypted afresh each time,
        // as the next line shows.
        QCOMPARE(got[0].headers.value("x-hmac-signature"), got[1].headers.value("x-hmac-signature"));
        QVERIFY(got[0].json.value("vendor_id") != got[1].json.value("vendor_id"));
        QCOMPARE(got[1].vendorID, std::optional<QString>(m_service->deviceID()));
        QCOMPARE(got[1].json.value("vendor_id").toString().size(), 88);
    }

    void supportStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("503") << 503 << "SERVER_OVERLOAD";
        // The support chat has its own table: a 404 is a bad request here, while the API endpoints
        // report it as HTTP_404.
        QTest::newRow("404") << 404 << "BAD_REQUEST";
        QTest::newRow("600") << 600 << "BAD_REQUEST";
        QTest::newRow("429") << 429 << "RATE_LIMIT";
        QTest::newRow("401") << 401 << "UNAUTHORIZED";
    }

    void supportStatuses()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        m_net->saveSupportURL(m_service->url("/support/chat"));
        m_service->script("support", {ScriptedAnswer::http(status, R"({"message":"ignored"})")});
        auto out = start(m_net->sendSupportMessage("hi"));
        finish(out);
        QCOMPARE(apiError(out->error)->code, code);
        // One request even for 503: the support call does not repeat an answer that carries an
        // HTTP status, it repeats lost connections.
        QCOMPARE(m_service->count("support"), 1);
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log[0].first, SupportLog::Event::ApiError);
        // The log line names the status alone; the server's message is not used.
        QCOMPARE(m_log[0].second, QStringLiteral("support_chat http %1").arg(status));
        QVERIFY(!m_net->isLoading());
    }

    void supportRetriesOnceOnALostConnection()
    {
        m_net->saveSupportURL(m_service->url("/support/chat"));
        m_service->script("support", {ScriptedAnswer::drop()});
        auto out = start(m_net->sendSupportMessage("hi"));
        QTRY_COMPARE(m_service->count("support"), 1);
        // One repeat after exactly 3 s. The script is used up by then, so the second attempt gets
        // the normal answer.
        expectPause("support", 3000ms);
        finish(out);
        QVERIFY(out->value);

        m_service->script("support", {ScriptedAnswer::drop(), ScriptedAnswer::drop()});
        auto twice = start(m_net->sendSupportMessage("hi"));
        // The count goes on from the first part of the test, which made two requests, so this is
        // the third and the repeat is the fourth.
        QTRY_COMPARE(m_service->count("support"), 3);
        expectPause("support", 3000ms);
        finish(twice);
        // No third attempt: the second failure is thrown as it is.
        QCOMPARE(transportError(twice->error)->code, platform::http::UrlError::NetworkConnectionLost);
        QCOMPARE(m_service->count("support"), 4);
        QCOMPARE(m_clock->pendingTimers(), std::size_t(0));
    }

    // A message read whole by the server, whose connection then breaks: the server may have stored
    // it. Each attempt reaches the server once, also the first, which goes on the connection kept
    // from the message before (libcurl would send it again on a new connection unasked).
    void supportMessageReachesTheServerOncePerAttempt()
    {
        m_net->saveSupportURL(m_service->url("/support/chat"));
        // This message succeeds and leaves an open connection behind, which the next one uses.
        auto first = start(m_net->sendSupportMessage("hi"));
        finish(first);
        QVERIFY(first->value);
        QCOMPARE(m_service->count("support"), 1);
        m_service->script("support", {ScriptedAnswer::dropUnanswered(), ScriptedAnswer::dropUnanswered()});
        auto out = start(m_net->sendSupportMessage("hi"));
        QTRY_COMPARE(m_service->count("support"), 2);
        expectPause("support", 3000ms);
        finish(out);
        QVERIFY(transportError(out->error));
        QCOMPARE(transportError(out->error)->code, platform::http::UrlError::NetworkConnectionLost);
        QCOMPARE(m_service->count("support"), 3);
    }

    // The message waits up to a minute for each of its two attempts: a first attempt that takes
    // its whole minute and fails still leaves a second one its full minute.
    void supportAttemptsWaitAMinuteEach()
    {
        QList<platform::http::Request> sent;
        platform::ManualClock *clock = m_clock.get();
        NetworkServiceCollaborators c = collaborators();
        c.supportTransport = [&sent, clock] {
            // The first attempt takes as long as its request allows, so the test follows the
            // client's limit and does not repeat the number.
            return slowFirstAttempt(&sent, clock, [](const platform::http::Request &request) {
                return request.totalTimeout.value_or(request.timeout);
            });
        };
        NetworkService net(c);
        net.saveSupportURL(m_service->url("/support/chat"));
        auto out = start(net.sendSupportMessage("hi"));
        QTRY_VERIFY(m_clock->pendingTimers() > 0); // the pause before the second attempt
        // The pause has begun once the timer is pending; 3 s end it and let the second attempt go.
        m_clock->advance(3s);
        finish(out);
        QVERIFY(out->value);
        QCOMPARE(sent.size(), 2);
        for (const platform::http::Request &attempt : sent) {
            QCOMPARE(attempt.timeout, platform::Duration(60s));
            // The two limits are equal: an attempt may stay silent for a minute and may last a
            // minute in all.
            QCOMPARE(attempt.totalTimeout, std::optional<platform::Duration>(60s));
        }
    }

    void supportRetryStaysWithinTheTotal_data()
    {
        QTest::addColumn<int>("firstTakesSeconds");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("secondGetsSeconds");
        // The three rows fix the total at 125 s. After 120 s and a pause of 3 s, 2 s are left for
        // the second attempt. After 122 s the pause would use up the rest exactly, so there is
        // none. 130 s are already past the total.
        QTest::newRow("asleep past its minute, time left for another") << 120 << 2 << 2;
        QTest::newRow("no more left than the pause") << 122 << 1 << 0;
        QTest::newRow("the total spent") << 130 << 1 << 0;
    }
    // The pause and the second attempt come out of the message's total: a first attempt that
    // took longer than its minute (the machine slept meanwhile) leaves the second only what is
    // left after the pause, and none when the pause would not leave time for it.
    void supportRetryStaysWithinTheTotal()
    {
        QFETCH(int, firstTakesSeconds);
        QFETCH(int, attempts);
        QFETCH(int, secondGetsSeconds);
        QList<platform::http::Request> sent;
        platform::ManualClock *clock = m_clock.get();
        NetworkServiceCollaborators c = collaborators();
        const platform::Duration firstTakes = std::chrono::seconds(firstTakesSeconds);
        c.supportTransport = [&sent, clock, firstTakes] {
            return slowFirstAttempt(&sent, clock, [firstTakes](const platform::http::Request &) { return firstTakes; });
        };
        NetworkService net(c);
        net.saveSupportURL(m_service->url("/support/chat"));
        auto out = start(net.sendSupportMessage("hi"));
        // Either end is possible here: the call is over, or it has begun its pause. Which of them
        // is right depends on the row.
        QTRY_VERIFY(out->done || m_clock->pendingTimers() > 0);
        if (attempts == 1) {
            QVERIFY2(out->done, "a pause for an attempt the total leaves no time for");
            QCOMPARE(transportError(out->error)->code, platform::http::UrlError::TimedOut);
            QCOMPARE(sent.size(), 1);
            return;
        }
        m_clock->advance(3s);
        finish(out);
        QVERIFY(out->value);
        QCOMPARE(sent.size(), 2);
        const platform::Duration second = std::chrono::seconds(secondGetsSeconds);
        QCOMPARE(sent[1].totalTimeout, std::optional<platform::Duration>(second));
        // Both limits of the second attempt shrink to what is left, not just the one for the whole
        // transfer.
        QCOMPARE(sent[1].timeout, second);
    }

    void supportDecodeFailureIsNotRetried()
    {
        m_net->saveSupportURL(m_service->url("/support/chat"));
        m_service->script("support", {ScriptedAnswer::ok("not json")});
        auto out = start(m_net->sendSupportMessage("hi"));
        finish(out);
        // An answer was received, so sending the message again could store it twice; the call ends
        // with a code of its own. An empty object below is a valid answer without a reply.
        QCOMPARE(apiError(out->error)->code, QStringLiteral("SUPPORT_DECODE_ERROR"));
        m_service->script("support", {ScriptedAnswer::ok("{}")});
        auto empty = start(m_net->sendSupportMessage("hi"));
        finish(empty);
        QVERIFY(empty->value && !empty->value->response);
    }

    void supportKeyForms_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("works");
        // A key of 16 bytes is repeated to make the 32 that AES-256 needs.
        QTest::newRow("16 bytes are doubled") << platform::crypto::base64(QByteArray(16, 's')) << true;
        QTest::newRow("24 bytes give no key") << platform::crypto::base64(QByteArray(24, 's')) << false;
        QTest::newRow("not Base64") << "***" << false;
    }

    void supportKeyForms()
    {
        QFETCH(QString, key);
        QFETCH(bool, works);
        m_net->setSupportKeyForTesting(key);
        const auto sealed = m_net->encryptVendorIDForSupport();
        QCOMPARE(sealed.has_value(), works);
        if (works) {
            // The test doubles the key itself and opens the sealed text with it, so it checks the
            // key as well as the result. The identifier that comes out must be the device's own.
            QByteArray full = QByteArray(16, 's');
            full += full;
            const auto opened = platform::crypto::aesGcmOpen(full, *platform::crypto::fromBase64(*sealed));
            QCOMPARE(opened, std::optional<QByteArray>(m_service->deviceID().toUtf8()));
        } else {
            m_net->saveSupportURL(m_service->url("/support/chat"));
            auto out = start(m_net->sendSupportMessage("hi"));
            finish(out);
            QCOMPARE(apiError(out->error)->code, QStringLiteral("ENCRYPTION_FAILED"));
            // Without a usable key nothing leaves the device, and the caller gets an error
            // instead.
            QCOMPARE(m_service->count("support"), 0);
            QVERIFY(!m_net->isLoading());
        }
    }

    // Offline as the network monitor sees it, a message waits for the network within the
    // transfer's 60 s limit; still offline then, it fails without a request.
    void offlineSupportMessageWaitsForTheNetwork()
    {
        platform::FakePathMonitor *monitor = nullptr;
        // The factory hands the monitor over to the manager and keeps a pointer to it, through
        // which the test changes the network state. The manager asks for it when monitoring
        // starts, so the pointer is valid after the next line.
        AnalyticsManager hub(nullptr, [&] { return monitor = new platform::FakePathMonitor; });
        hub.startNetworkMonitoring();
        monitor->send(platform::PathStatus::Unsatisfied);
        NetworkServiceCollaborators c = collaborators();
        c.analytics = &hub;
        NetworkService net(c);
        net.saveSupportURL(m_service->url("/support/chat"));
        auto passTime = [&](std::chrono::milliseconds span) {
            for (auto passed = 0ms; passed < span; passed += 500ms)
                m_clock->advance(500ms);
            QTest::qWait(20);
        };

        auto waited = start(net.sendSupportMessage("hi"));
        // One second before the limit the message is still waiting, with no request and no error.
        passTime(59s);
        QCOMPARE(m_service->count("support"), 0);
        QVERIFY(!waited->done);
        monitor->send(platform::PathStatus::Satisfied);
        // Within half a second of the network coming back the message is on its way, so the wait
        // notices the change and does not run to its end.
        passTime(500ms);
        finish(waited);
        QVERIFY(waited->value);
        QCOMPARE(m_service->count("support"), 1);

        monitor->send(platform::PathStatus::Unsatisfied);
        auto late = start(net.sendSupportMessage("hi"));
        passTime(60s);
        finish(late);
        // The wait itself uses up the 60 s. The count stays at one, so the message was never
        // handed to the transport.
        QCOMPARE(transportError(late->error)->code, platform::http::UrlError::NotConnectedToInternet);
        QCOMPARE(m_service->count("support"), 1);
    }

    // Every request's own time limit, as the transport is asked for it.
    void requestTimeOuts()
    {
        QList<platform::http::Request> sent;
        NetworkServiceCollaborators c = collaborators();
        // Wraps the fixture's transport without owning it, hence the null first argument. It is
        // declared before the client, which keeps a pointer to it and is destroyed first.
        RecordingTransport standard(nullptr, c.transport, &sent);
        c.transport = &standard;
        // The old factory is copied into the closure before the member is overwritten. Capturing
        // `c` by reference instead would make the new factory call itself.
        c.supportTransport = [&sent, make = c.supportTransport]() -> std::unique_ptr<platform::http::Transport> {
            return std::make_unique<RecordingTransport>(make(), nullptr, &sent);
        };
        NetworkService net(c);
        net.saveSupportURL(m_service->url("/support/chat"));
        auto run = [this](auto task) { finish(start(std::move(task))); };
        // The first entry is the last part of the path that the request must have. For the support
        // chat that is "chat", although the fixture records it under the endpoint "support".
        const QList<std::tuple<QString, std::function<void()>, int>> table{
            {"main", [&] { run(net.fetchMainConfig()); }, 10},
            {"getkey", [&] { run(net.getKey()); }, 15},
            {"change_server", [&] { run(net.changeServer()); }, 15},
            {"service_lists", [&] { run(net.fetchServiceLists()); }, 30},
            {"geoip", [&] { run(net.fetchGeoIP()); }, 30},
            {"st_open", [&] { run(net.openStore()); }, 10},
            {"cancel_sub_api", [&] { run(net.cancelSubscription()); }, 10},
            {"request_move_code", [&] { run(net.requestMoveCode("u")); }, 15},
            {"move_sub", [&] { run(net.moveSubscription("u", "1234")); }, 15},
            {"check_app_version", [&] { run(net.checkAppVersion()); }, 6},
            {"add_push", [&] { run(net.sendPushToken("ab")); }, 10},
            {"activate", [&] { run(net.requestActivation(m_service->url("/pay/activate"), "month", "Plan")); }, 15},
            {"chat", [&] { run(net.sendSupportMessage("hi")); }, 60},
        };
        namespace limits = platform::http::limits;
        // Holds just the kinds with limits of their own; the other paths use the limit for API
        // calls through the default value below.
        const QMap<QString, platform::http::RequestLimits> kinds{{"service_lists", limits::kServiceLists},
                                                                 {"geoip", limits::kGeoIP},
                                                                 {"activate", limits::kPaymentActivation},
                                                                 {"chat", limits::kSupportMessage}};
        for (const auto &[path, call, seconds] : table) {
            // Emptied for each row, so the first request in the list is the first attempt of this
            // call.
            sent.clear();
            call();
            QVERIFY2(!sent.isEmpty(), qPrintable(path));
            QVERIFY2(sent.first().url.path().endsWith(QStringLiteral("/") + path),
                     qPrintable(sent.first().url.toString()));
            // The client's durations are in milliseconds and the table is in seconds: 15 becomes
            // 15000.
            QCOMPARE(qint64(sent.first().timeout.count()), qint64(seconds) * 1000);
            // The first attempt may take the whole of its kind's limit (the clock stands still);
            // the lists are downloads and end when they stall.
            const platform::http::RequestLimits kind = kinds.value(path, limits::kApiCall);
            // The total covers attempts and pauses together, while a kind may also limit one
            // attempt. The smaller of the two holds for the first attempt, and a kind without a
            // limit per attempt uses its total.
            QVERIFY2(sent.first().totalTimeout == std::min(kind.total, kind.attempt.value_or(kind.total)),
                     qPrintable(path));
            QCOMPARE(sent.first().minProgressBytes, kind.slowProgressBytes);
        }
    }

    // Every request against a server that sends its answer a byte every 5 s ends within its
    // kind's limit, every attempt and pause included.
    void everyRequestEndsWithinItsLimit()
    {
        namespace limits = platform::http::limits;
        TrickleClock time(5s);
        time.pace(m_service->pacing());
        platform::ManualClock &clock = time.clock();
        const QString ca = m_service->caPath();
        // Builds transports that run on the trickle clock, so their limits use the same time as
        // the pauses of the client. It serves as the support factory too, so the CA path is
        // captured by value.
        auto transport = [&clock, &time, ca] {
            return std::make_unique<platform::http::NetworkTransport>(
                platform::http::NetworkTransport::Options{ca, &time.transfers(), &clock});
        };
        NetworkServiceCollaborators c = collaborators();
        c.clock = &clock;
        c.scheduler = &clock;
        const std::unique_ptr<platform::http::Transport> shared = transport();
        c.transport = shared.get();
        c.supportTransport = transport;
        NetworkService net(c);
        net.saveSupportURL(m_service->url("/support/chat"));
        // How long the call took on the clock; none when it did not end, or took the answer.
        auto ended = [&](auto task) -> std::optional<platform::Duration> {
            const auto from = clock.continuous();
            auto out = start(std::move(task), &clock);
            QElapsedTimer real;
            real.start();
            // Bounded by real time, as a call that does not end would not show on a clock that is
            // driven by the transfers themselves.
            while (!out->done && real.elapsed() < 60'000)
                QTest::qWait(5);
            // An answer also counts as a failure of the test: it would mean that the trickled body
            // arrived in time and the limit was never reached.
            if (!out->done || answered(out->value)) return std::nullopt;
            return std::chrono::duration_cast<platform::Duration>(out->doneAt - from);
        };
        const QList<std::tuple<QString, std::function<std::optional<platform::Duration>()>, platform::Duration>> table{
            {"getkey", [&] { return ended(net.getKey()); }, limits::kApiCall.total},
            {"main", [&] { return ended(net.fetchMainConfig()); }, limits::kApiCall.total},
            {"service_lists", [&] { return ended(net.fetchServiceLists()); }, limits::kServiceLists.total},
            {"geoip", [&] { return ended(net.fetchGeoIP()); }, limits::kGeoIP.total},
            {"activate", [&] { return ended(net.requestActivation(m_service->url("/pay/activate"), "month", "Plan")); },
             limits::kPaymentActivation.total},
            {"support", [&] { return ended(net.sendSupportMessage("hi")); }, limits::kSupportMessage.total},
        };
        for (const auto &[endpoint, run, limit] : table) {
            QList<ScriptedAnswer> trickled;
            // Enough answers for every attempt a call may make. If the script ran out, a retry
            // would get the normal answer at full speed and the call would succeed.
            for (int i = 0; i < 30; ++i)
                trickled << ScriptedAnswer::ok().trickled();
            m_service->script(endpoint, trickled);
            // The calls run one after another on the same clock, so each is measured from its own
            // start.
            const std::optional<platform::Duration> took = run();
            QVERIFY2(took, qPrintable(endpoint));
            // The end reaches the caller through a few turns of the event loop, each of which may
            // see the clock move a step.
            QVERIFY2(*took <= limit + 3 * time.step(),
                     qPrintable(QStringLiteral("%1 took %2 s").arg(endpoint).arg(took->count() / 1000)));
            QVERIFY2(m_service->count(endpoint) >= 1, qPrintable(endpoint));
        }
    }

    void supportURLChoice()
    {
        // Nothing known.
        auto none = start(m_net->sendSupportMessage("hi"));
        finish(none);
        QCOMPARE(apiError(none->error)->code, QStringLiteral("SUPPORT_URL_UNAVAILABLE"));

        // An http link is raised to https, as the other service links are; only https leaves.
        m_net->saveSupportURL(m_service->url("/support/chat").replace("https://", "http://"));
        auto plain = start(m_net->sendSupportMessage("hi"));
        finish(plain);
        QVERIFY(plain->value);
        QCOMPARE(m_service->count("support"), 1);
        m_net->saveSupportURL("ftp://127.0.0.1/support/chat");
        auto other = start(m_net->sendSupportMessage("hi"));
        finish(other);
        // A scheme other than http or https is treated like a missing address and is not
        // rewritten. The count below shows that nothing was sent.
        QCOMPARE(apiError(other->error)->code, QStringLiteral("SUPPORT_URL_UNAVAILABLE"));
        QCOMPARE(m_service->count("support"), 1);

        // A loaded configuration with an empty link replaces the cached one and fails.
        m_net->saveSupportURL(m_service->url("/support/chat"));
        m_service->script("main", {ScriptedAnswer::ok(mainWith({{"link_support", ""}}))});
        auto config = start(m_net->fetchMainConfig());
        finish(config);
        // The link is present and empty, and so wins over the saved one. That is not the same as a
        // link the server left out, and it is stored as empty too.
        QCOMPARE(m_net->supportURL(), std::optional<QString>(QString()));
        auto empty = start(m_net->sendSupportMessage("hi"));
        finish(empty);
        QCOMPARE(apiError(empty->error)->code, QStringLiteral("SUPPORT_URL_UNAVAILABLE"));
        QCOMPARE(m_defaults->stringValue("cachedSupportURL"), std::optional<QString>(QString()));
    }
};

QTEST_GUILESS_MAIN(TestNetworkService)
#include "tst_networkservice.moc"
