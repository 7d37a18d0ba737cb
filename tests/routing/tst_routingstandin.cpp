// The routing caches fed by the service stand-in over HTTPS, as the running application feeds
// them: the GeoIP list in both of its forms, the service lists, answers that leave the caches as
// they were, and the service icons and favicons.
#include "api/client/networkservice.h"
#include "api/client/servicefixture.h"
#include "routing/geoipcache.h"
#include "routing/routingicons.h"
#include "routing/servicelistsync.h"
#include "routingfakes.h"
#include "platform/http/networktransport.h"
#include "platform/http/requestlimits.h"
#include "support/trickleclock.h"
#include "tunnel/runningtask.h"

#include <QBuffer>
#include <QFile>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QtTest>

using namespace routing;
using namespace routingtest;
using namespace std::chrono_literals;

namespace {

// More answers than the client makes attempts before it gives up.
constexpr int kEveryAttempt = 30;

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file.
// The failing row of serviceLists() compares against that.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The API client over the stand-in, on the harness's clock.
struct Client {
    // The service keeps working with pointers into the harness and into this object, so the
    // Harness must outlive the Client. wire() comes after the fields above it are set and before
    // the service is built from them.
    explicit Client(ServiceFixture &service, Harness &h)
    {
        api::NetworkServiceCollaborators c;
        c.clock = &h.clock;
        c.scheduler = &h.clock;
        c.defaults = &defaults;
        c.analytics = &h.analytics;
        service.wire(c);
        network = std::make_unique<api::NetworkService>(c);
    }
    // Starts from the harness's environment and replaces its fetches with real requests. The
    // lambdas capture this, so the Client has to outlive any cache or sync built from the
    // environment; the tests declare it first for that reason.
    RoutingEnvironment environment(Harness &h)
    {
        RoutingEnvironment env = h.environment();
        env.fetchGeoIP = [this] { return network->fetchGeoIP(); };
        // Narrows the API's answer to the map of lists that the routing code takes. A failed fetch
        // stays nullopt and is thus told apart from an answer whose map is empty.
        env.fetchServiceLists = [this]() -> QCoro::Task<std::optional<QMap<QString, QStringList>>> {
            const std::optional<api::ServiceListsResponse> answer = co_await network->fetchServiceLists();
            std::optional<QMap<QString, QStringList>> lists;
            if (answer) lists = answer->services;
            co_return lists;
        };
        env.pushGeoIP = []() -> QCoro::Task<> { co_return; };
        return env;
    }
    // Declared before network, so it exists when the service is given its address and is destroyed
    // after the service.
    platform::KeyValueStore defaults;
    std::unique_ptr<api::NetworkService> network;
};

// Turns the event loop and the harness's clock until `done` holds: the client's pauses between
// attempts run on that clock, its transfers on the real network.
template <typename Done> bool drive(Harness &h, Done done)
{
    // Each turn waits 5 ms of real time, so a task that never finishes gives up after about 10 s.
    // done() is asked once more at the end, so finishing during the last turn still counts.
    for (int i = 0; i < 2000 && !done(); ++i) {
        QTest::qWait(5);
        // The clock moves only when something waits on it. A turn spent on a network transfer
        // therefore adds no simulated time, while a long pause between attempts passes at one
        // second per turn.
        if (h.clock.pendingTimers() > 0) h.clock.advance(1s);
    }
    return done();
}

// An image a remote icon provider gives for `url`; null when it gives an error.
QImage remoteIcon(const QUrl &url, RemoteIconProvider &provider)
{
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(RemoteIconProvider::idFor(url), {}));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    // Null also stands for no answer within 10 s of real time, so a test that expects a null image
    // sees a timeout and an error alike.
    if (!finished.wait(10'000) || !response->errorString().isEmpty()) return {};
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    return texture ? texture->image() : QImage();
}

// For a caller that needs no particular provider: this one has the default settings and lives for
// the one request.
QImage remoteIcon(const QUrl &url)
{
    RemoteIconProvider provider;
    return remoteIcon(url, provider);
}

} // namespace

class TestRoutingStandin : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceFixture> m_service;

private slots:
    void initTestCase()
    {
        // When this check fails Qt Test runs none of the test functions, which is why the others
        // use m_service without looking at it.
        m_service = ServiceFixture::start();
        QVERIFY2(m_service, "the local service stand-in did not start");
    }
    void init() { m_service->reset(); }

    void geoIP_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QList<int>>("failures"); // statuses answered before the list
        QTest::addColumn<int>("written");
        QTest::newRow("text") << 1200 << false << QList<int>{} << 1200;
        QTest::newRow("JSON envelope") << 1200 << true << QList<int>{} << 1200;
        QTest::newRow("after a server error") << 1200 << false << QList<int>{500} << 1200;
        QTest::newRow("too short a list") << 0 << false << QList<int>{} << 0;
        // The parentheses matter: they make 30 copies of 500, whereas braces would make a list of
        // the two numbers 30 and 500.
        QTest::newRow("server errors throughout") << 1200 << false << QList<int>(kEveryAttempt, 500) << 0;
    }
    void geoIP()
    {
        QFETCH(int, entries);
        QFETCH(bool, json);
        QFETCH(QList<int>, failures);
        QFETCH(int, written);
        m_service->serveGeneratedGeoIP(entries);
        m_service->answerGeoIPAsJSON(json);
        QList<ScriptedAnswer> answers;
        for (int status : failures)
            answers << ScriptedAnswer::http(status);
        // Without failures nothing is scripted and the generated list is the first answer. With
        // {500} the first request gets the error and a later attempt gets the list.
        if (!answers.isEmpty()) m_service->script(QStringLiteral("geoip"), answers);

        Harness h;
        Client client(*m_service, h);
        GeoIPCache cache(client.environment(h));
        const QString cachePath = h.container.path() + QStringLiteral("/geodata/geoip_cache.txt");
        RunningVoidTask refresh(cache.refreshGeoIPIfNeeded(QStringLiteral("v2")));
        QVERIFY(drive(h, [&] { return refresh.done(); }));

        // At least one request must have arrived. Without this check the rows that expect nothing
        // written would also pass if the cache had never asked.
        QVERIFY(m_service->count(QStringLiteral("geoip")) >= 1);
        if (written == 0) {
            QVERIFY(!QFile::exists(cachePath));
            QCOMPARE(cache.storedGeoIPBackendVersion(), std::nullopt);
            return;
        }
        const QList<QByteArray> lines = readAll(cachePath).split('\n');
        // Counts the generated entries by their prefix, so the empty piece that split() leaves
        // after a final newline does not add to the number.
        QCOMPARE(
            int(std::count_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("10."); })),
            written);
        QCOMPARE(cache.storedGeoIPBackendVersion(), std::optional<QString>(QStringLiteral("v2")));
    }

    void serviceLists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        QTest::newRow("the fixture's lists") << 200 << true;
        QTest::newRow("server errors throughout") << 503 << false;
    }
    void serviceLists()
    {
        QFETCH(int, status);
        QFETCH(bool, stored);
        if (status != 200) {
            QList<ScriptedAnswer> answers;
            for (int i = 0; i < kEveryAttempt; ++i)
                answers << ScriptedAnswer::http(status);
            m_service->script(QStringLiteral("service_lists"), answers);
        }
        Harness h;
        Client client(*m_service, h);
        ServiceListSync sync(client.environment(h));
        RunningTask<bool> task(sync.syncServiceListsIfNeeded(QStringLiteral("2026.12.01")));
        QVERIFY(drive(h, [&] { return task.done(); }));

        QCOMPARE(task.value(), stored);
        const QString file = h.container.path() + QStringLiteral("/geodata/services_cache/video.txt");
        // One comparison serves both rows, since readAll() gives an empty array when the file was
        // not written. The stored text has one block to a line and no newline at its end.
        QCOMPARE(readAll(file), stored ? QByteArray("198.51.100.0/24\n203.0.113.0/24") : QByteArray());
        // The version goes with the lists: after a failed fetch it must stay unset.
        QCOMPARE(sync.storedServiceListsVersion(),
                 stored ? std::optional<QString>(QStringLiteral("2026.12.01")) : std::nullopt);
    }

    void icons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("scriptedStatus"); // 0: the stand-in's own answer
        QTest::addColumn<qint64>("padTo");       // a scripted PNG padded to this many bytes
        QTest::addColumn<bool>("shown");
        // The provider keeps what it fetched for the process: each row asks for an icon of its own.
        QTest::newRow("service icon") << "/icons/video.png" << 0 << qint64(0) << true;
        QTest::newRow("favicon in the client's form")
            << "/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=https://example.com&size=64" << 0
            << qint64(0) << true;
        QTest::newRow("not a service key") << "/icons/Not%20a%20key.png" << 0 << qint64(0) << false;
        QTest::newRow("server error") << "/icons/chat.png" << 500 << qint64(0) << false;
        // This row and the next mark the edge of the size limit: a body of exactly kMaxBytes is
        // still shown, one byte more is not.
        QTest::newRow("at the cap") << "/icons/news.png" << 200 << RemoteIconProvider::kMaxBytes << true;
        QTest::newRow("larger than the cap") << "/icons/music.png" << 200 << RemoteIconProvider::kMaxBytes + 1 << false;
    }
    void icons()
    {
        QFETCH(QString, path);
        QFETCH(int, scriptedStatus);
        QFETCH(qint64, padTo);
        QFETCH(bool, shown);
        const QUrl url(m_service->url(path));
        // The body is a valid 64 by 64 PNG whatever the status. In the row with status 500 the
        // image would decode, so it is the status that must keep it from being shown.
        if (scriptedStatus != 0) {
            QImage square(64, 64, QImage::Format_ARGB32);
            square.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            square.save(&buffer, "PNG");
            // Scripted under the path alone, without host or query.
            m_service->script(url.path(), {ScriptedAnswer::http(scriptedStatus, png).paddedTo(padTo)});
        }
        const QImage image = remoteIcon(url);
        QCOMPARE(!image.isNull(), shown);
        if (shown) QCOMPARE(image.size(), QSize(64, 64));
    }

    // The custom domains' favicons are not kept: each request for one fetches it again, so a row
    // made anew starts from its placeholder and shows what the service answers now.
    void faviconsAreFetchedAnew()
    {
        const QUrl url(m_service->url(
            "/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=https://anew.example&size=64"));
        QList<ScriptedAnswer> answers;
        // The two sizes tell the answers apart: the first request must show 32 by 32 and the
        // second 48 by 48.
        for (const QSize size : {QSize(32, 32), QSize(48, 48)}) {
            QImage square(size, QImage::Format_ARGB32);
            square.fill(Qt::blue);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            square.save(&buffer, "PNG");
            answers << ScriptedAnswer::http(200, png);
        }
        m_service->script(url.path(), answers);
        // One provider makes both requests. If it kept the first icon, the second request would
        // give 32 by 32 again.
        RemoteIconProvider favicons(RemoteIconProvider::Keep::Never);
        QCOMPARE(remoteIcon(url, favicons).size(), QSize(32, 32));
        QCOMPARE(remoteIcon(url, favicons).size(), QSize(48, 48));
    }

    void trickledIconEndsWithinItsLimit()
    {
        // An icon sent a byte every 2 s: an error, within the icon's limit (before, the request
        // had no limit at all and the placeholder stayed for good).
        TrickleClock time(2s);
        time.pace(m_service->pacing());
        // The provider gets a transport of its own that takes its transfers and its clock from
        // time, so the limit is measured in simulated time. time is declared first and outlives
        // the provider.
        RemoteIconProvider provider(
            RemoteIconProvider::Keep::Never,
            std::make_unique<platform::http::NetworkTransport>(
                platform::http::NetworkTransport::Options{m_service->caPath(), &time.transfers(), &time.clock()}));
        const QUrl url(m_service->url("/icons/slow.png"));
        QImage square(16, 16, QImage::Format_ARGB32);
        square.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        square.save(&buffer, "PNG");
        m_service->script(url.path(), {ScriptedAnswer::ok(png).trickled()});
        // Read before the request is made, so the measured span covers all of it.
        const auto from = time.clock().continuous();
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(RemoteIconProvider::idFor(url), {}));
        std::optional<std::chrono::nanoseconds> endedAt;
        // The end is noted in the slot itself. Reading the clock after the wait below could add
        // simulated time that passed between the signal and the next poll.
        QObject::connect(response.get(), &QQuickImageResponse::finished, response.get(),
                         [&] { endedAt = time.clock().continuous(); });
        // These 20 s are real time and only stop a hanging test; the icon's own limit is checked
        // below on the simulated clock.
        QTRY_VERIFY_WITH_TIMEOUT(endedAt.has_value(), 20'000);
        QVERIFY(!response->errorString().isEmpty());
        const auto took = std::chrono::duration_cast<platform::Duration>(*endedAt - from);
        // Three steps of the clock are allowed on top of the limit, because simulated time moves
        // in steps and not continuously.
        QVERIFY2(took <= platform::http::limits::kIcon.total + 3 * time.step(),
                 qPrintable(QStringLiteral("%1 ms").arg(took.count())));
    }
};

// The tests decode images and use Qt Quick texture factories, so they run under the full
// application object and not the core one.
QTEST_MAIN(TestRoutingStandin)
#include "tst_routingstandin.moc"
