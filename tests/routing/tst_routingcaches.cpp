// The GeoIP cache and the service-list cache on a temporary group folder: when a download runs,
// what is accepted and written, hostile keys, failed writes, and how the catalog reads the files.
#include "platform/tasks/cancellation.h"
#include "routing/geoipcache.h"
#include "routing/routingservices.h"
#include "routing/servicelistsync.h"
#include "routingfakes.h"
#include "testing/waitfor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace routing;
using namespace routingtest;

namespace {

QString geoList(int entries, const QString &eol = QStringLiteral("\n"))
{
    QString text = QStringLiteral("# GeoIP list") + eol + eol;
    for (int i = 0; i < entries; ++i) {
        text += QStringLiteral("  10.%1.%2.0/24\t").arg(i / 256).arg(i % 256) + eol;
        if (i % 100 == 0) text += QStringLiteral("\t# comment") + eol + eol;
    }
    return text;
}

// Gives empty bytes both for an empty file and for one that can't be opened, so a comparison with
// "old" also proves that the file still exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can plant a file before the cache has made its own
// directories. QVERIFY in a helper marks the test as failed but returns only from the helper; the
// calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A download that the test finishes by hand.
struct PendingDownload {
    // Counts the requests made, including one still waiting, so a test can tell "no second
    // download" from "a second one not finished yet".
    int calls = 0;
    // Read only after the release, so it may be set or changed while the download waits.
    std::optional<QString> answer;
    // Stays true once set: later downloads in the same test answer without waiting.
    bool released = false;
};

} // namespace

// Each private slot is a test that QtTest runs by itself, and a slot ending in _data supplies the
// rows for the one of the same name. The class holds no fields; each test that needs a group
// folder builds its own, so the order of the tests doesn't matter.
class TestRoutingCaches : public QObject {
    Q_OBJECT

private slots:
    // The rows sit on both sides of the 1000-entry minimum. The 999-entry text has 1021 lines in
    // all (2 at the head, 999 entries, 10 comments with 10 blanks), so counting raw lines would
    // wrongly accept it.
    void geoIPAcceptsOnlyFullLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("written");
        QTest::newRow("999 with comments and blanks") << geoList(999) << 0;
        QTest::newRow("1000") << geoList(1000) << 1000;
        QTest::newRow("1000 with CRLF") << geoList(1000, QStringLiteral("\r\n")) << 1000;
        // Split at the line feed alone, a CRLF blank line still holds a carriage return. Counting
        // those 11 lines as entries would give 1010 and let the short list through.
        QTest::newRow("999 with CRLF blank lines") << geoList(999, QStringLiteral("\r\n")) << 0;
    }
    void geoIPAcceptsOnlyFullLists()
    {
        QFETCH(QString, text);
        QFETCH(int, written);
        // Declared before the cache, so it is destroyed after it and the environment's objects
        // outlive their user.
        Harness h;
        GeoIPCache cache(h.environment());
        const QString cachePath = h.container.path() + QStringLiteral("/geodata/geoip_cache.txt");
        writeFile(cachePath, "old");
        // With an old list and an old version in place, a refusal shows as both unchanged, and a
        // half-done update, with only one of them replaced, can't pass.
        h.group.setString(GeoIPCache::kBackendVersion, QStringLiteral("v1"));

        // The result is the number of entries written, with 0 standing for a refused list.
        QCOMPARE(cache.applyBackendData(text, QStringLiteral("v2")), written);
        // An accepted text is stored byte for byte, comments and CRLF included; filtering is left
        // to whoever reads it.
        QCOMPARE(readAll(cachePath), written ? text.toUtf8() : QByteArray("old"));
        QCOMPARE(cache.storedGeoIPBackendVersion(), QString(written ? QStringLiteral("v2") : QStringLiteral("v1")));
        // The temporary file must be gone on both paths, after an accepted list as well as after a
        // refused one.
        QVERIFY(!QFile::exists(h.container.path() + QStringLiteral("/geodata/geoip_cache.tmp")));
    }

    // A write that fails leaves the old list, the old version and no temporary file.
    void geoIPFailedWriteKeepsOldList()
    {
        Harness h;
        GeoIPCache cache(h.environment());
        const QString folder = h.container.path() + QStringLiteral("/geodata");
        writeFile(folder + QStringLiteral("/geoip_cache.txt"), "old");
        h.group.setString(GeoIPCache::kBackendVersion, QStringLiteral("v1"));
        // The temporary file's name is taken by a folder: it cannot be written.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/geoip_cache.tmp/x")));
        // 1200 entries are above the minimum, so the 0 can come only from the failed write and not
        // from the size check.
        QCOMPARE(cache.applyBackendData(geoList(1200), QStringLiteral("v2")), 0);
        QCOMPARE(readAll(folder + QStringLiteral("/geoip_cache.txt")), QByteArray("old"));
        QCOMPARE(cache.storedGeoIPBackendVersion(), QStringLiteral("v1"));

        // No container at all: nothing is written.
        Harness none;
        RoutingEnvironment env = none.environment();
        // An empty path stands for a missing container. It must end in 0 rather than in a path
        // built from the empty string, which would start at the file system's root.
        env.groupContainer = [] { return QString(); };
        GeoIPCache noContainer(env);
        QCOMPARE(noContainer.applyBackendData(geoList(1200), QStringLiteral("v2")), 0);
    }

    // Walks one cache through a series of versions, and each stage relies on what the one before
    // left: v1 stored, v2 failed, v3 stored, then v4 with an empty answer. The call counter is
    // never reset, so its expected values add up over the stages.
    void geoIPRefreshRunsOncePerVersion()
    {
        Harness h;
        auto pending = std::make_shared<PendingDownload>();
        int pushes = 0;
        RoutingEnvironment env = h.environment();
        // The state is held through a shared pointer, so every copy of this function object counts
        // in the same place and sees the same release.
        env.fetchGeoIP = [pending]() -> QCoro::Task<std::optional<QString>> {
            ++pending->calls;
            // Polls with a short sleep, which hands control back to the event loop; a plain busy
            // loop would keep the test from ever setting the flag.
            while (!pending->released)
                co_await platform::sleepFor(std::chrono::milliseconds(1), {}, platform::Scheduler::shared());
            co_return pending->answer;
        };
        env.pushGeoIP = [&pushes]() -> QCoro::Task<> {
            ++pushes;
            co_return;
        };
        GeoIPCache cache(env);
        QSignalSpy events(&h.analytics, &AnalyticsManager::tracked);

        // Absent or empty version, or the one stored: no download.
        h.group.setString(GeoIPCache::kBackendVersion, QStringLiteral("v1"));
        // No version, an empty version and the stored version are three separate reasons to skip
        // the download, so each is tried.
        for (const std::optional<QString> &v : {std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(QStringLiteral("v1"))})
            platform::testing::waitFor(cache.refreshGeoIPIfNeeded(v));
        QCOMPARE(pending->calls, 0);

        // A too short list fails the version for this run; a second call during a download returns.
        pending->answer = geoList(10);
        // A QCoro task starts running when it is called, so the download is under way though
        // nothing awaits it yet. The task is kept to be finished below.
        QCoro::Task<> first = cache.refreshGeoIPIfNeeded(QStringLiteral("v2"));
        QTRY_COMPARE(pending->calls, 1);
        // Has to return while the first download is still held back. If it waited for that one
        // instead, the test would hang here, since the release comes only afterwards.
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v2")));
        QCOMPARE(pending->calls, 1);
        pending->released = true;
        // The task can't be copied, so it is moved into the wait, which lasts until the released
        // download has been judged.
        platform::testing::waitFor(std::move(first));
        // Ten entries are far below the minimum, so v2 is remembered as failed.
        QCOMPARE(cache.failedVersion(), std::optional<QString>(QStringLiteral("v2")));
        QCOMPARE(events.last().at(0).value<AnalyticsManager::Parameters>(),
                 (AnalyticsManager::Parameters{{QStringLiteral("reason"), QStringLiteral("too_few_cidrs")}}));
        // v2 is still not the stored version, so only the remembered failure prevents another
        // download here.
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v2")));
        QCOMPARE(pending->calls, 1);

        // A changed version is tried at once, stored and pushed.
        pending->answer = geoList(1000);
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v3")));
        QCOMPARE(pending->calls, 2);
        QCOMPARE(cache.storedGeoIPBackendVersion(), QStringLiteral("v3"));
        // One push in total: the refused v2 must not have caused one.
        QCOMPARE(pushes, 1);
        // The in-flight mark has to be cleared at the end, or every later refresh would return
        // early.
        QVERIFY(!cache.downloadInFlight());

        // An empty answer: both failure events.
        pending->answer = QString();
        // Drops the events of v2 and v3, so that the count and index below refer to v4 alone. The
        // answer is a present but empty string, not a missing optional.
        events.clear();
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v4")));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(2).at(0).value<AnalyticsManager::Parameters>(),
                 (AnalyticsManager::Parameters{{QStringLiteral("reason"), QStringLiteral("empty_response")}}));
    }

    // A list cut on the way (20,000 lines short) must not replace the whole one; a list the service
    // really shortened comes the same twice and is taken.
    void geoIPMuchShorterListIsAskedForAgain()
    {
        Harness h;
        QList<QString> answers;
        int calls = 0;
        RoutingEnvironment env = h.environment();
        // Hands out the queued answers in order and, once they run out, reports a failed download,
        // so an unexpected extra request shows in the count.
        env.fetchGeoIP = [&]() -> QCoro::Task<std::optional<QString>> {
            ++calls;
            co_return answers.isEmpty() ? std::nullopt : std::optional<QString>(answers.takeFirst());
        };
        env.pushGeoIP = []() -> QCoro::Task<> { co_return; };
        GeoIPCache cache(env);
        const QString cachePath = h.container.path() + QStringLiteral("/geodata/geoip_cache.txt");
        // Planted as a file rather than through the cache, so the size to compare with has to come
        // from what is on disk.
        writeFile(cachePath, geoList(24000).toUtf8());
        h.group.setString(GeoIPCache::kBackendVersion, QStringLiteral("v1"));

        // Both answers are cut, at different places: the first has 4000 entries, the second,
        // ending after 200,000 characters, roughly 11,400. Since they disagree, neither is taken;
        // the 24,000 entries and v1 stay, and v2 counts as failed.
        answers = {geoList(4000), geoList(24000).left(200000)};
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v2")));
        QCOMPARE(calls, 2);
        QCOMPARE(cache.storedGeoIPBackendVersion(), QStringLiteral("v1"));
        QCOMPARE(cache.cachedEntryCount(), 24000);
        QCOMPARE(cache.failedVersion(), std::optional<QString>(QStringLiteral("v2")));

        // The same 4000 entries twice confirm each other, so the shorter list replaces the 24,000.
        // The count goes from 2 to 4: one request and one repeat.
        answers = {geoList(4000), geoList(4000)};
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v3")));
        QCOMPARE(calls, 4);
        QCOMPARE(cache.storedGeoIPBackendVersion(), QStringLiteral("v3"));
        QCOMPARE(cache.cachedEntryCount(), 4000);

        // Not much shorter: taken at the first answer.
        answers = {geoList(3000)};
        // The comparison is now with the 4000 entries just stored, and 3000 is not short enough to
        // be asked for again. Only one answer is queued, so a repeat would raise the count to 6
        // and find nothing.
        platform::testing::waitFor(cache.refreshGeoIPIfNeeded(QStringLiteral("v4")));
        QCOMPARE(calls, 5);
        QCOMPARE(cache.storedGeoIPBackendVersion(), QStringLiteral("v4"));
    }

    void tunablesAndBypass()
    {
        Harness h;
        GeoIPCache cache(h.environment());
        // Without routing data the defaults are written out, not left absent: comparing with a
        // filled optional fails if the key is missing. Relay hardening is the one switch that
        // defaults to on.
        cache.applyRoutingTunables(std::nullopt);
        QCOMPARE(h.group.boolValue(QStringLiteral("routing.fullModeLightDatapath")), std::optional<bool>(false));
        QCOMPARE(h.group.boolValue(QStringLiteral("routing.onDemandEnabled")), std::optional<bool>(false));
        QCOMPARE(h.group.boolValue(QStringLiteral("routing.relayHarden")), std::optional<bool>(true));
        QCOMPARE(h.group.intValue(QStringLiteral("routing.extMemLimitMb")), std::optional<qint64>(0));
        const char *tunables = "{\"full_mode_light_datapath\":true,\"on_demand_enabled\":true,"
                               "\"relay_harden_enabled\":false,\"extension_mem_limit_mb\":48}";
        // Each value differs from its default, so a field that was ignored would still show the
        // old one.
        cache.applyRoutingTunables(routingFromJson(tunables));
        QCOMPARE(h.group.boolValue(QStringLiteral("routing.fullModeLightDatapath")), std::optional<bool>(true));
        QCOMPARE(h.group.boolValue(QStringLiteral("routing.relayHarden")), std::optional<bool>(false));
        QCOMPARE(h.group.intValue(QStringLiteral("routing.extMemLimitMb")), std::optional<qint64>(48));
        cache.applyGeoBypassAllowed(false);
        QCOMPARE(h.group.boolValue(GeoIPCache::kGeoBypassAllowed), std::optional<bool>(false));
        // One scheduling for each apply call: two for the tunables and one for the bypass.
        QCOMPARE(h.extras.scheduled, 3);
    }

    // Mixes usable lists with an empty one and three refused keys in a single call, to show that
    // each key is judged separately and a bad one doesn't stop the rest.
    void serviceListFiles()
    {
        Harness h;
        ServiceListSync sync(h.environment());
        const QString folder = h.container.path() + QStringLiteral("/geodata/services_cache");
        writeFile(folder + QStringLiteral("/telegram.txt"), "old");
        const QMap<QString, QStringList> lists{
            {QStringLiteral("youtube"), {QStringLiteral("1.2.3.0/24"), QStringLiteral("5.6.0.0/16")}},
            {QStringLiteral("telegram"), {}},
            {QStringLiteral("x.com_2"),
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}},
            {QStringLiteral("../escape"), {QStringLiteral("9.9.9.9/32")}},
            {QStringLiteral("Upper"), {QStringLiteral("9.9.9.9/32")}},
            {QStringLiteral("bad\nkey"), {QStringLiteral("9.9.9.9/32")}},
        };
        const ServiceListSync::WriteResult result = sync.writeServiceListsCache(lists, QStringLiteral("7"));
        QCOMPARE(result.files, 2);
        // 2 entries for youtube and 5 for x.com_2; the empty list and the refused keys add
        // nothing.
        QCOMPARE(result.entries, 7);
        QCOMPARE(readAll(folder + QStringLiteral("/youtube.txt")), QByteArray("1.2.3.0/24\n5.6.0.0/16"));
        // An empty list doesn't overwrite: the earlier telegram file stays as it was.
        QCOMPARE(readAll(folder + QStringLiteral("/telegram.txt")), QByteArray("old"));
        // youtube, x.com_2 and the telegram file from before; no refused key left a file under any
        // name.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);
        QVERIFY(!QFile::exists(h.container.path() + QStringLiteral("/geodata/escape.txt")));
        // Skipped keys and empty lists don't count as failures, so the version is stored all the
        // same.
        QCOMPARE(sync.storedServiceListsVersion(), QStringLiteral("7"));

        // A file that cannot be written keeps the version unstored, so it is fetched again.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/discord.txt")));
        const auto failed = sync.writeServiceListsCache({{QStringLiteral("discord"), {QStringLiteral("1.1.1.0/24")}},
                                                         {QStringLiteral("tiktok"), {QStringLiteral("2.2.2.0/24")}}},
                                                        QStringLiteral("8"));
        // The folder named discord.txt blocks that one file, yet tiktok is still written: one
        // failure doesn't end the run, it only makes the result incomplete.
        QCOMPARE(failed.files, 1);
        QVERIFY(!failed.complete);
        QCOMPARE(sync.storedServiceListsVersion(), QStringLiteral("7"));
    }

    void serviceListSyncOncePerVersion()
    {
        Harness h;
        int calls = 0;
        std::optional<QMap<QString, QStringList>> answer;
        RoutingEnvironment env = h.environment();
        env.fetchServiceLists = [&]() -> QCoro::Task<std::optional<QMap<QString, QStringList>>> {
            ++calls;
            co_return answer;
        };
        ServiceListSync sync(env);
        h.group.setString(ServiceListSync::kVersion, QStringLiteral("1"));
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(std::nullopt)), false);
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(QString())), false);
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(QStringLiteral("1"))), false);
        QCOMPARE(calls, 0);

        // The answer is still unset, so this download fails. The second call for "2" must not
        // fetch again, although "1" is still the stored version.
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(QStringLiteral("2"))), false);
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(QStringLiteral("2"))), false);
        QCOMPARE(calls, 1);

        // A present but empty map is a valid answer, unlike the unset one above: the sync succeeds
        // and stores "3", though there is nothing to write.
        answer = QMap<QString, QStringList>{};
        QCOMPARE(platform::testing::waitFor(sync.syncServiceListsIfNeeded(QStringLiteral("3"))), true);
        QCOMPARE(sync.storedServiceListsVersion(), QStringLiteral("3"));
    }

    void readingCacheFiles_data()
    {
        QTest::addColumn<QString>("key");
        // Null and empty differ here: QByteArray() means the file is never created, QByteArray("")
        // that it exists with no content.
        QTest::addColumn<QByteArray>("file"); // null: no file
        QTest::addColumn<QStringList>("fallback");
        QTest::addColumn<QStringList>("entries"); // empty with noResult: nothing
        QTest::addColumn<bool>("noResult");

        const QStringList two{QStringLiteral("7.7.7.0/24"), QStringLiteral("8.8.0.0/16")};
        // Blanks around an entry are trimmed, and blank lines and comments, indented ones too, are
        // dropped. The fallback differs from the file, so the result shows which of the two was
        // used.
        QTest::newRow("file") << "youtube" << QByteArray(" 1.2.3.0/24\t\n# c\n\n\t#x\n5.6.0.0/16") << two
                              << QStringList{"1.2.3.0/24", "5.6.0.0/16"} << false;
        QTest::newRow("crlf lines") << "youtube" << QByteArray("1.2.3.0/24\r\n5.6.0.0/16\r\n") << QStringList()
                                    << QStringList{"1.2.3.0/24", "5.6.0.0/16"} << false;
        QTest::newRow("empty file") << "youtube" << QByteArray("") << two << two << false;
        // The byte 0xff never occurs in UTF-8, so the whole file is given up for the fallback
        // instead of being read in part.
        QTest::newRow("not utf-8") << "youtube" << QByteArray("\xff\xfe\x01") << two << two << false;
        QTest::newRow("no file") << "youtube" << QByteArray() << two << two << false;
        QTest::newRow("no file, no fallback") << "youtube" << QByteArray() << QStringList() << QStringList() << true;
        QTest::newRow("hostile key") << "../youtube" << QByteArray() << two << two << false;
    }
    void readingCacheFiles()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, fallback);
        QFETCH(QStringList, entries);
        QFETCH(bool, noResult);
        QTemporaryDir container;
        if (!file.isNull()) writeFile(serviceListCachePath(container.path(), key), file);
        // A file beside the folder that a hostile key would reach.
        writeFile(container.path() + QStringLiteral("/geodata/youtube.txt"), "6.6.6.0/24");
        // A table column can't say "no fallback" by itself, so an empty list is turned into a
        // missing one here.
        const auto text =
            readServiceListCache(container.path(), key, fallback.isEmpty() ? std::nullopt : std::optional(fallback));
        QCOMPARE(!text.has_value(), noResult);
        if (text) QCOMPARE(listEntries(*text), entries);
        // The fallback comes back in the form of a file's text, one entry per line, so callers
        // parse both sources in the same way.
        if (text && file.isNull()) QCOMPARE(*text, fallback.join(QLatin1Char('\n')));
    }

    // An entry needs a full address and a numeric prefix length, at most 32 for IPv4 and 128 for
    // IPv6. A single host is written with /32, since a bare address is refused.
    void cidrCheck_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("v4") << "1.2.3.0/24" << true;
        QTest::newRow("host") << "8.8.8.8/32" << true;
        QTest::newRow("v6") << "2001:db8::/32" << true;
        QTest::newRow("prefix too long") << "1.2.3.0/33" << false;
        QTest::newRow("v6 prefix too long") << "2001:db8::/129" << false;
        QTest::newRow("no prefix") << "1.2.3.0" << false;
        QTest::newRow("empty prefix") << "1.2.3.0/" << false;
        QTest::newRow("mask form") << "1.2.3.0/255.255.255.0" << false;
        QTest::newRow("octet too big") << "1.2.3.256/24" << false;
        QTest::newRow("short form") << "10.1/16" << false;
        QTest::newRow("name") << "example.com/24" << false;
        QTest::newRow("two slashes") << "1.2.3.0/24/8" << false;
        // A scope such as %eth0 names an interface of one machine, so it has no place in a shared
        // list.
        QTest::newRow("scoped") << "fe80::1%eth0/64" << false;
        QTest::newRow("blank inside") << "1.2.3.0 /24" << false;
    }
    void cidrCheck()
    {
        QFETCH(QString, entry);
        QFETCH(bool, valid);
        QCOMPARE(isValidCIDR(entry), valid);
    }

    // Follows the catalog from the server's JSON to the services shown, then checks how groups and
    // the disclaimer work over the result. With no enabled service left, the built-in list takes
    // over.
    void catalogFromServer()
    {
        // All disabled: the built-in eight.
        QCOMPARE(serviceCatalog(routingFromJson(R"({"services":[{"key":"a","enabled":false}]})")), builtInServices());
        QCOMPARE(builtInServices().size(), 8);

        const ServiceList list = serviceCatalog(routingFromJson(
            R"({"services":[)"
            R"({"key":"netflix","title":"","color":"","group":""},)"
            R"({"key":"threads","title":"Threads","group":"meta","has_list":true,"domains":["threads.net"],)"
            R"("icon_url":" https://x/i.png "},)"
            R"({"key":"off","enabled":false}]})"));
        // Three services are sent, but the disabled one is dropped.
        QCOMPARE(list.size(), 2);
        // Empty strings count as absent: the title falls back to the key, the colour to a grey,
        // and the group to none.
        QCOMPARE(list[0].title, QStringLiteral("netflix"));
        QCOMPARE(list[0].colorHex, QStringLiteral("#8E8E93"));
        QCOMPARE(list[0].group, std::nullopt);
        // The icon address is kept exactly as sent, with its surrounding blanks; the catalog
        // doesn't trim it.
        QCOMPARE(list[1].iconURL, std::optional<QString>(QStringLiteral(" https://x/i.png ")));
        QVERIFY(list[1].hasCidr);

        // A server service of group "meta" pulls in the built-in members of that group.
        QCOMPARE(groupKeys(QStringLiteral("threads"), list), (QSet<QString>{"threads", "instagram", "whatsapp"}));
        QCOMPARE(groupKeys(QStringLiteral("netflix"), list), QSet<QString>{"netflix"});
        // A key found nowhere still gives a set holding itself, so callers never get an empty
        // group.
        QCOMPARE(groupKeys(QStringLiteral("unknown"), list), QSet<QString>{"unknown"});
        // Selecting one member brings in the others of its group, here from the built-in services
        // alone.
        QCOMPARE(expandingGroups({QStringLiteral("instagram")}, builtInServices()),
                 (QSet<QString>{"instagram", "whatsapp"}));
        QVERIFY(containsDisclaimerServices(builtInServices()));
        QVERIFY(!containsDisclaimerServices(list));
    }

    // The key becomes the name of a cache file, so the rows cover what would alter a path, and the
    // length limit on both sides: 64 characters pass, 65 don't.
    void serviceKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "youtube" << true;
        QTest::newRow("dots and dashes") << "x.com_2-b" << true;
        QTest::newRow("64 long") << QString(64, QLatin1Char('a')) << true;
        QTest::newRow("65 long") << QString(65, QLatin1Char('a')) << false;
        QTest::newRow("leading dot") << ".hidden" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("upper case") << "YouTube" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("line feed") << "a\nb" << false;
    }
    void serviceKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, safe);
        QCOMPARE(isSafeServiceKey(key), safe);
    }
};

// Runs on a core application without a GUI. The event loop it provides is still needed by the
// coroutine waits and the QTRY checks.
QTEST_GUILESS_MAIN(TestRoutingCaches)
#include "tst_routingcaches.moc"
