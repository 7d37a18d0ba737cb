// Times 20 sequential signed API calls ("getkey") against the service stand-in, through the
// client's API service, over the transport as the client uses it (connections and TLS sessions
// kept) and over the same transport opening a connection and a TLS session for every call, and
// prints both: the first call of the first round, the median of the later calls and the whole run.
//
//   bench_transport [rounds]     (default 3; the later calls and the run are medians over the rounds)

#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "support/servicestandin.h"
#include "testing/fakekeychain.h"
#include "testing/standaloneapi.h"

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
    StandaloneApi api(standin.origin(), transport, defaults, keychain, [](SupportLog::Event, const QString &) {});

    Run run;
    std::vector<double> rest;
    QElapsedTimer whole;
    whole.start();
    for (int i = 0; i < kCalls; ++i) {
        QElapsedTimer one;
        one.start();
        try {
            QCoro::waitFor(api.service.getKey());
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
    std::vector<double> rest, total;
    int failures = 0;
    for (const Run &r : runs) {
        rest.push_back(r.restMedianMs);
        total.push_back(r.totalMs);
        failures += r.failures;
    }
    std::printf("%-34s first %7.2f ms   each later %7.2f ms   %d calls %8.1f ms   failed %d\n", name,
                runs.front().firstMs, median(rest), kCalls, median(total), failures);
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
    // The kept transport goes first: its first call of the first round opens the run's first
    // connection; later rounds find that connection kept. The other one never keeps any.
    std::vector<Run> fresh, kept;
    for (int round = 0; round < rounds; ++round) {
        {
            platform::http::NetworkTransport transport({standin.caPath()});
            kept.push_back(measure(transport, standin));
        }
        {
            platform::http::NetworkTransport::Options options{standin.caPath()};
            options.reuseConnections = false;
            platform::http::NetworkTransport transport(options);
            fresh.push_back(measure(transport, standin));
        }
    }
    std::printf("%d sequential signed API calls (getkey) against the service stand-in; the first call of the first "
                "round, the rest medians of %d rounds:\n",
                kCalls, rounds);
    print("a connection per call", fresh);
    print("connections kept (the client)", kept);
    return 0;
}
