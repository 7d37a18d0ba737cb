// Times 20 sequential signed API calls ("getkey") against the service stand-in, through the
// client's API service, once over the earlier transport (HTTP/1.1, a connection and a TLS
// handshake per call) and once over the current one (libcurl, connections and TLS sessions kept),
// and prints both: the first call, the median of the rest and the whole run.
//
//   bench_transport [rounds]     (default 3; the figures are the medians over the rounds)

#include "api/client/deviceclockcheck.h"
#include "api/client/domainresolver.h"
#include "api/client/networkservice.h"
#include "api/client/obfuscatedvaluestore.h"
#include "api/client/securitymanager.h"
#include "legacytransport/legacytransport.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "support/servicestandin.h"
#include "testing/fakekeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace api;

namespace {

constexpr int kCalls = 20;

struct Run {
    double firstMs = 0;
    double restMedianMs = 0;
    double totalMs = 0;
    int failures = 0;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// kCalls "getkey" calls, one after another, through a fresh API service on `transport`.
Run measure(platform::http::Transport &transport, const ServiceStandin &standin)
{
    QTemporaryDir home;
    platform::KeyValueStore defaults(home.filePath(QStringLiteral("defaults.kv")));
    platform::FakeKeychain keychain;
    SecurityManager security([](std::uint8_t id) { return ObfuscatedValueStore::shared().value(id); }, keychain,
                             defaults);
    const QString domain = standin.origin();
    DomainResolver resolver(
        {domain, domain + QStringLiteral("/domain/manifest"), domain + QStringLiteral("/domain/source.txt")}, transport,
        defaults, platform::Clock::shared(), platform::Scheduler::shared());
    DeviceClockCheck clockCheck([] { return false; }, [] { return false; });
    NetworkServiceCollaborators c;
    c.security = &security;
    c.resolver = &resolver;
    c.clockCheck = &clockCheck;
    c.transport = &transport;
    c.defaults = &defaults;
    c.log = [](SupportLog::Event, const QString &) {};
    NetworkService service(c);

    Run run;
    std::vector<double> rest;
    QElapsedTimer whole;
    whole.start();
    for (int i = 0; i < kCalls; ++i) {
        QElapsedTimer one;
        one.start();
        try {
            QCoro::waitFor(service.getKey());
        } catch (...) {
            ++run.failures;
        }
        const double ms = double(one.nsecsElapsed()) / 1e6;
        if (i == 0)
            run.firstMs = ms;
        else
            rest.push_back(ms);
    }
    run.totalMs = double(whole.nsecsElapsed()) / 1e6;
    run.restMedianMs = median(rest);
    return run;
}

void print(const char *name, const std::vector<Run> &runs)
{
    std::vector<double> first, rest, total;
    int failures = 0;
    for (const Run &r : runs) {
        first.push_back(r.firstMs);
        rest.push_back(r.restMedianMs);
        total.push_back(r.totalMs);
        failures += r.failures;
    }
    std::printf("%-34s first %7.2f ms   each later %7.2f ms   %d calls %8.1f ms   failed %d\n", name, median(first),
                median(rest), kCalls, median(total), failures);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ServiceStandin standin;
    if (!standin.start()) {
        std::fprintf(stderr, "the service stand-in did not start\n");
        return 1;
    }
    std::vector<Run> legacy, current;
    for (int round = 0; round < rounds; ++round) {
        {
            bench::legacy::LegacyTransport transport({standin.caPath()});
            legacy.push_back(measure(transport, standin));
        }
        {
            platform::http::NetworkTransport transport({standin.caPath()});
            current.push_back(measure(transport, standin));
        }
    }
    std::printf("%d sequential signed API calls (getkey) against the service stand-in, median of %d rounds:\n", kCalls,
                rounds);
    print("earlier transport (HTTP/1.1)", legacy);
    print("libcurl transport", current);
    return 0;
}
