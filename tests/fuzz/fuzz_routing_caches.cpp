// The routing caches of the group folder, from the service's answers to what the tunnel reads:
// the GeoIP list and the per-service address lists. The first byte picks the reader, the rest is
// the answer or the cache file as found.
//
// Oracles: every entry of a GeoIP list that is written reads back from the cache file, which the
// tunnel reads as UTF-8 without error; every list of a service-list answer that can be written
// is, the version is kept only when all were; and the address list handed to the tunnel holds
// the fixed resolvers first, then each valid range of the chosen services' lists, once, and
// nothing else.

#include "api/client/networkservice.h"
#include "api/models/jsonreader.h"
#include "api/models/routingconfig.h"
#include "eventloop.h"
#include "fuzzinput.h"
#include "routing/geoipcache.h"
#include "routing/routingservices.h"
#include "routing/seedresolver.h"
#include "routing/servicecatalogstore.h"
#include "routing/servicelistsync.h"
#include "routing/routingfakes.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

using namespace routing;

namespace {

const QString kVersion = QStringLiteral("2026.12.01");

QStringList validRanges(const QString &text)
{
    QStringList out;
    for (const QString &entry : listEntries(text))
        if (isValidCIDR(entry)) out << entry;
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

void geoIPAnswer(const QByteArray &answer)
{
    const std::optional<QString> list = api::NetworkService::readGeoIPAnswer(answer);
    if (!list) return;
    // Short lists are refused by design: what the answer holds goes after enough ranges of our own.
    static const QStringList ours = [] {
        QStringList lines;
        for (int i = 0; i < GeoIPCache::kMinimumEntries; ++i)
            lines << QStringLiteral("10.%1.%2.0/24\n").arg(i / 256).arg(i % 256);
        return lines;
    }();
    const qsizetype missing = GeoIPCache::kMinimumEntries - listEntries(*list).size();
    const QString text = (missing > 0 ? ours.mid(0, missing).join(QString()) : QString()) + *list;

    routingtest::Harness harness;
    GeoIPCache cache(harness.environment());
    const int written = cache.applyBackendData(text, kVersion);
    fuzz::check(written == int(listEntries(text).size()), "a long enough list is written whole", answer.left(200));
    fuzz::check(cache.storedGeoIPBackendVersion() == kVersion, "the version written is kept");
    fuzz::check(cache.cachedEntryCount() == written, "the cache file reads back every entry", answer.left(200));

    // The tunnel reads the file as strict UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString reread = decoder.decode(readFile(*cache.geodataDirectoryPath() + QStringLiteral("/geoip_cache.txt")));
    fuzz::check(!decoder.hasError(), "the cache file is UTF-8", answer.left(200));
    fuzz::check(validRanges(reread) == validRanges(text), "every range of the list reaches the tunnel's file",
                answer.left(200));
}

// The address list the catalog store hands the tunnel for `selected` services.
QStringList tunnelRanges(routingtest::Harness &harness, const QStringList &selected)
{
    SeedResolver resolver([](const QString &) { return std::optional<QStringList>(); }, &harness.clock, &harness.clock);
    RoutingEnvironment env = harness.environment();
    env.resolver = &resolver;
    harness.group.setStringArray(ServiceCatalogStore::kSelectedServices, selected);
    ServiceCatalogStore store(env);
    fuzz::finish(store.applySelection());
    const QString cidrs = harness.group.stringValue(ServiceCatalogStore::kServiceCIDRs).value_or(QString());
    return cidrs.isEmpty() ? QStringList() : cidrs.split(u'\n');
}

// The fixed resolvers alone route nothing: a list holding only those gives the tunnel none.
void checkTunnelRanges(const QStringList &ranges, const QStringList &sent, const QByteArray &input)
{
    const QStringList &fixed = ServiceCatalogStore::fixedEntries();
    QStringList expected = fixed;
    for (const QString &range : sent)
        if (!expected.contains(range)) expected << range;
    if (expected.size() == fixed.size()) {
        fuzz::check(ranges.isEmpty(), "no list, no ranges for the tunnel", input.left(200));
        return;
    }
    fuzz::check(ranges.mid(0, fixed.size()) == fixed, "the fixed resolvers come first", input.left(200));
    fuzz::check(ranges == expected, "the tunnel gets each valid range of the chosen lists once, and nothing else",
                (ranges.join(u' ') + u'\n' + expected.join(u' ')).toUtf8().left(2000));
}

void serviceListsAnswer(const QByteArray &answer)
{
    const std::optional<api::ServiceListsResponse> decoded = api::json::decode<api::ServiceListsResponse>(answer);
    if (!decoded) return;
    routingtest::Harness harness;
    ServiceListSync sync(harness.environment());
    const ServiceListSync::WriteResult result = sync.writeServiceListsCache(decoded->services, kVersion);

    int files = 0;
    int entries = 0;
    QStringList sent;
    api::RoutingConfig block;
    block.services.emplace();
    for (auto it = decoded->services.cbegin(); it != decoded->services.cend(); ++it) {
        api::RoutingServiceConfig service;
        service.key = it.key();
        block.services->append(service);
        if (it.value().isEmpty() || !isSafeServiceKey(it.key())) continue;
        ++files;
        entries += int(it.value().size());
        sent += validRanges(it.value().join(u'\n'));
    }
    fuzz::check(result.complete && result.files == files && result.entries == entries,
                "every list with a usable key is written", answer.left(200));
    fuzz::check(sync.storedServiceListsVersion() == kVersion, "the version of a whole answer is kept");

    harness.routing = block;
    checkTunnelRanges(tunnelRanges(harness, decoded->services.keys()), sent, answer);
}

// A cache file as found (cut, edited, not UTF-8): the tunnel gets its valid ranges or, when it is
// unreadable, none of it.
void serviceListFile(const QByteArray &bytes)
{
    routingtest::Harness harness;
    writeFile(serviceListCachePath(harness.container.path(), QStringLiteral("video")), bytes);
    writeFile(geodataDirectory(harness.container.path()) + QStringLiteral("/geoip_cache.txt"), bytes);
    GeoIPCache(harness.environment()).cachedEntryCount();

    api::RoutingServiceConfig service;
    service.key = QStringLiteral("video");
    harness.routing.emplace().services = QList<api::RoutingServiceConfig>{service};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    const QStringList sent = decoder.hasError() ? QStringList() : validRanges(text);
    checkTunnelRanges(tunnelRanges(harness, {QStringLiteral("video")}), sent, bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::pick(data, size, geoIPAnswer, serviceListsAnswer, serviceListFile);
    return 0;
}
