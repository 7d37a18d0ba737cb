// The API domain's sources and the resolver's state kept between launches. The first byte picks
// the reader and how the sources answer, the rest is the stored state or a source's answer body.
//
// Oracles: a stored state that reads writes to text that reads back to the same state; whatever
// was stored, the resolver starts with a usable domain or none and clocks no later than now, and
// gives a usable domain; a domain it takes from a source is an https base address, is the one it
// stores, and is the one a resolver started afterwards on the same defaults uses without asking.

#include "api/client/domainresolver.h"
#include "eventloop.h"
#include "fuzzinput.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/manualclock.h"

#include <QUrl>

using api::DomainResolver;
namespace http = platform::http;

namespace {

const QString kDefault = QStringLiteral("https://default.invalid");
const QString kManifest = QStringLiteral("https://manifest.invalid/domain");
const QString kSecond = QStringLiteral("https://second.invalid/domain");

// Answers every source with the scripted status and body, or fails the first source's requests
// as a refused connection. Nothing leaves the process.
class ScriptedSources : public http::Transport {
public:
    int status = 200;
    QByteArray body;
    bool manifestFails = false;
    int requests = 0;

    QCoro::Task<http::Result> send(http::Request request, platform::CancellationToken) override
    {
        ++requests;
        if (manifestFails && request.url == QUrl(kManifest))
            co_return http::Error::url(http::UrlError::CannotConnectToHost);
        if (body.size() > request.maxBodyBytes) co_return http::Error::url(http::UrlError::DataLengthExceedsMaximum);
        http::Response response;
        response.url = request.url;
        response.status = status;
        response.body = body;
        co_return response;
    }
};

struct Rig {
    platform::ManualClock clock;
    platform::KeyValueStore defaults;
    ScriptedSources sources;

    std::unique_ptr<DomainResolver> resolver()
    {
        auto made = std::make_unique<DomainResolver>(DomainResolver::Sources{kDefault, kManifest, kSecond}, sources,
                                                     defaults, clock, clock);
        made->setLogSink([](const QString &, const QString &) {});
        return made;
    }
    double now() const { return clock.nowSecsF(); }
};

QByteArray describe(const DomainResolver::State &state)
{
    return state.toJson();
}

// What the resolver keeps in the defaults is the state it works with.
void checkStored(const Rig &rig, const DomainResolver &resolver)
{
    const std::optional<QByteArray> stored = rig.defaults.bytesValue(DomainResolver::kStateKey);
    if (!stored) return;
    const std::optional<DomainResolver::State> reread = DomainResolver::State::fromJson(*stored);
    fuzz::check(reread.has_value(), "the stored state reads back", *stored);
    fuzz::check(*reread == resolver.state(), "the stored state is the state in use",
                *stored + "\n" + describe(resolver.state()));
}

void storedState(const QByteArray &input, bool legacy)
{
    if (const std::optional<DomainResolver::State> read = DomainResolver::State::fromJson(input)) {
        const QByteArray written = read->toJson();
        const std::optional<DomainResolver::State> reread = DomainResolver::State::fromJson(written);
        fuzz::check(reread.has_value(), "a written state reads back", written);
        fuzz::check(*reread == *read, "a written state reads back the same", input + "\n" + written);
    }

    Rig rig;
    if (legacy)
        rig.defaults.setString(DomainResolver::kLegacyKey, QString::fromUtf8(input));
    else
        rig.defaults.setBytes(DomainResolver::kStateKey, input);
    rig.sources.manifestFails = true;
    rig.sources.status = 503;
    const std::unique_ptr<DomainResolver> resolver = rig.resolver();
    const DomainResolver::State state = resolver->state();
    const double now = rig.now();
    fuzz::check(!state.domain || DomainResolver::isValidDomainURL(*state.domain), "a kept domain is usable",
                describe(state));
    fuzz::check(state.fetchedAt <= now && state.lastAttemptAt <= now && state.lastReachableAt <= now &&
                    state.quarantineUntil <= now + DomainResolver::kQuarantineSeconds,
                "no clock of the state lies in the future", describe(state));

    // With both sources failing the resolver still gives a domain it can build requests on.
    const QString domain = fuzz::finish(resolver->currentDomain());
    fuzz::check(DomainResolver::isValidDomainURL(domain), "the domain in use is usable", domain.toUtf8());
    checkStored(rig, *resolver);
}

void sourceAnswer(quint8 flags, const QByteArray &body)
{
    static const int statuses[] = {200, 200, 200, 204, 299, 199, 300, 404};
    Rig rig;
    rig.sources.status = statuses[flags & 7];
    rig.sources.body = body;
    // The second source is asked only for the default domain in quarantine after the first failed.
    const bool second = flags & 8;
    if (second) {
        rig.sources.manifestFails = true;
        const double now = rig.now();
        rig.defaults.setBytes(DomainResolver::kStateKey,
                              DomainResolver::State{kDefault, now - 60, 0, 0, now - 60, 3, now + 300}.toJson());
    }
    const std::unique_ptr<DomainResolver> resolver = rig.resolver();
    const QString domain = fuzz::finish(resolver->currentDomain());
    fuzz::check(DomainResolver::isValidDomainURL(domain), "the domain in use is usable", domain.toUtf8());
    checkStored(rig, *resolver);
    if (domain == kDefault) return;

    const QUrl url(domain, QUrl::StrictMode);
    fuzz::check(url.scheme() == QLatin1String("https"), "a domain from a source is used over https only",
                domain.toUtf8());
    fuzz::check(resolver->state().domain == domain, "the domain taken is the one kept", describe(resolver->state()));

    // A launch right after uses the domain learnt, without asking the sources again.
    const int asked = rig.sources.requests;
    const std::unique_ptr<DomainResolver> next = rig.resolver();
    const QString again = fuzz::finish(next->currentDomain());
    fuzz::check(again == domain, "the next launch uses the domain learnt", (domain + u'\n' + again).toUtf8());
    fuzz::check(rig.sources.requests == asked, "the next launch does not ask the sources");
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
    switch (data[0] >> 6) {
    case 0:
        storedState(input, false);
        break;
    case 1:
        storedState(input, true);
        break;
    default:
        sourceAnswer(data[0], input);
        break;
    }
    return 0;
}
