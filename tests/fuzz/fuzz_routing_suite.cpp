// The group suite file as the routing stores read it at start: the chosen services, the user's
// own sites and which of them are off, the mode asked for and the mode in force. The first byte
// picks the server's routing rules, the rest is the file.
//
// Oracles: the sites handed to the tunnel are host names, one a line, each once; what the
// catalog store read and writes back reads again the same; the mode in force is one the rules
// give, the file says so, and a second start on the same file keeps it and writes nothing.

#include "eventloop.h"
#include "fuzzinput.h"
#include "routing/modesstore.h"
#include "routing/routingfakes.h"
#include "routing/seedresolver.h"
#include "routing/servicecatalogstore.h"
#include "storefile.h"

#include <QFile>

using namespace routing;

namespace {

const char *const kRules[] = {
    nullptr,
    R"({"allowedModes":[0,1,2]})",
    R"({"allowedModes":[2],"defaultMode":2,"allowCustomDomain":false})",
    R"({"allowedModes":[1,7],"defaultMode":0})",
    R"({"forcedMode":2})",
    R"({"killSwitch":true,"allowedModes":[1,2]})",
    R"({"allowedModes":[0,2],"services":[{"key":"video","domains":["Video.Example.","bad host","a\nb.example"]},
       {"key":"chat","group":"g","domains":["chat.example"]},{"key":"mail","group":"g","enabled":false}]})",
    R"({"services":[]})",
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void catalog(const RoutingEnvironment &env, const QByteArray &input)
{
    ServiceCatalogStore store(env);
    const QStringList watch = store.effectiveWatchDomains();
    for (const QString &host : watch) {
        fuzz::check(!host.isEmpty(), "a site for the tunnel is not empty", input.left(200));
        for (QChar c : host)
            fuzz::check((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'-' || c == u'.',
                        "a site for the tunnel is a lower-case ASCII host name, one a line", host.toUtf8());
    }
    fuzz::check(QSet<QString>(watch.cbegin(), watch.cend()).size() == watch.size(), "each site goes once",
                input.left(200));

    store.persistSelectedServices();
    store.persistCustomDomains();
    const ServiceCatalogStore again(env);
    fuzz::check(again.selectedServices() == store.selectedServices(), "the chosen services read back", input.left(200));
    fuzz::check(again.customDomains() == store.customDomains(), "the user's sites read back", input.left(200));
    fuzz::check(again.disabledDomains() == store.disabledDomains(), "the sites switched off read back",
                input.left(200));
}

void modes(const RoutingEnvironment &env, platform::KeyValueStore &suite, const QByteArray &input)
{
    VPNRoutingMode mode;
    {
        ModesStore store(env);
        fuzz::settle();
        mode = store.currentMode();
        fuzz::check(store.effectiveMode(mode) == mode, "the mode in force is one the rules give", input.left(200));
        fuzz::check(suite.contains(ModesStore::kUserSelectedMode), "the mode asked for is kept", input.left(200));
        if (const auto stored = suite.intValue(ModesStore::kModeServicesActive))
            fuzz::check(*stored == storedModeNumber(mode), "the file holds the mode in force for the tunnel",
                        input.left(200));
    }
    const QByteArray before = fileBytes(suite.path());
    ModesStore again(env);
    fuzz::settle();
    fuzz::check(again.currentMode() == mode, "a second start keeps the mode", input.left(200));
    fuzz::check(fileBytes(suite.path()) == before, "a second start writes nothing", input.left(200));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    routingtest::Harness harness;
    harness.routing = routingtest::routingFromJson(kRules[data[0] % std::size(kRules)]);
    // The sites are never looked up: the resolver finds nothing.
    SeedResolver resolver([](const QString &) { return std::optional<QStringList>(); }, &harness.clock, &harness.clock);
    platform::KeyValueStore suite(fuzz::storeFile(QStringLiteral("group.defaults"), input),
                                  platform::KeyValueStore::Sharing::Shared);
    RoutingEnvironment env = harness.environment();
    env.group = &suite;
    env.resolver = &resolver;
    modes(env, suite, input);
    catalog(env, input);
    return 0;
}
