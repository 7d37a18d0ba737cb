/*
 * Measures ping, download and upload speed against two endpoints, with one coroutine for each
 * figure. The measurements share a transport, a clock, the limits in the options and one abort
 * token. abort() cancels that token; each measurement looks at it again after its transfers and
 * then gives no result, even if some data has arrived.
 */
#include "settings/speedmeasurer.h"

#include "api/client/deploymentvalues.h"
#include "health/dpiprobe.h"
#include "health/speedtransfer.h"
#include "platform/http/networktransport.h"

#include <algorithm>

namespace settings {

using health::SpeedTransfer;
using health::SpeedTransferOptions;

EndpointSpeedMeasurer::EndpointSpeedMeasurer(QUrl down, QUrl up, platform::http::Transport *transport,
                                             const platform::Clock *clock, Options options)
    : m_down(std::move(down)), m_up(std::move(up)), m_transport(transport), m_clock(clock),
      m_options(std::move(options))
{
    // A transport passed in is borrowed and must outlive the measurer. One made here is owned by
    // m_ownTransport, and m_transport merely points to it, so the measurements need not tell the
    // two apart.
    if (!m_transport) {
        // A development deployment trusts the local stand-in's test CA as well.
        m_ownTransport = std::make_unique<platform::http::NetworkTransport>(
            platform::http::NetworkTransport::Options{api::deployment::extraTrustedCaFile()});
        m_transport = m_ownTransport.get();
    }
}

EndpointSpeedMeasurer::~EndpointSpeedMeasurer() = default;

std::shared_ptr<EndpointSpeedMeasurer> EndpointSpeedMeasurer::forHealthEndpoints()
{
    const health::DpiProbe &probe = health::DpiProbe::shared();
    // The addresses are taken once, so a measurer already made keeps them if the probe's change
    // later.
    return std::make_shared<EndpointSpeedMeasurer>(probe.downURL(), probe.upURL());
}

const platform::Clock &EndpointSpeedMeasurer::clock() const
{
    return m_clock ? *m_clock : platform::Clock::shared();
}

void EndpointSpeedMeasurer::abort()
{
    m_abort.cancel();
}

double EndpointSpeedMeasurer::megabitsPerSecond(qint64 bytes, qint64 ms)
{
    // No elapsed time gives 0 instead of a division by zero. Otherwise 1,250,000 bytes in 1000 ms
    // are 10,000,000 bits in one second, which is 10.
    if (ms <= 0) return 0;
    return double(bytes) * 8.0 / (double(ms) / 1000.0) / 1e6;
}

std::optional<int> EndpointSpeedMeasurer::median(QList<qint64> values)
{
    if (values.isEmpty()) return std::nullopt;
    // The list is a copy, so sorting leaves the caller's order alone. Rounds of 90, 20 and 30 give
    // 30; 20, 30, 40 and 90 give (30 + 40) / 2 = 35, with any half dropped.
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    if (values.size() % 2) return int(values[mid]);
    return int((values[mid - 1] + values[mid]) / 2);
}

QCoro::Task<std::optional<int>> EndpointSpeedMeasurer::ping()
{
    // The first round also opens the connection; the median leaves that one out.
    QList<qint64> rounds;
    for (int i = 0; i < m_options.pingRounds && !m_abort.isCancelled(); ++i) {
        SpeedTransferOptions options;
        options.limit = m_options.pingLimit;
        options.token = m_abort.token();
        const SpeedTransfer t = co_await health::downloadFromSpeedEndpoint(*m_transport, clock(), m_down, 0, options);
        // A failed round ends the series, but the rounds before it still count.
        if (!t.ok) break;
        rounds.append(t.elapsedMs);
    }
    if (m_abort.isCancelled() || rounds.isEmpty()) co_return std::nullopt;
    co_return median(rounds);
}

QCoro::Task<std::optional<double>> EndpointSpeedMeasurer::download(std::function<void(double)> sample)
{
    struct Progress {
        qint64 bytes = 0;
        qint64 ms = 0;
    };
    auto progress = std::make_shared<Progress>();
    SpeedTransferOptions options;
    // The transfer is cut when the budget is spent; what arrived until then is the measurement.
    options.limit = m_options.budget;
    options.token = m_abort.token();
    options.onBytes = [progress, sample](qint64 bytes, std::chrono::nanoseconds since) {
        // Assigned, not added: the callback treats `bytes` as the running total. The progress is
        // shared, so the callback can keep using it independently of the coroutine's locals.
        progress->bytes = bytes;
        progress->ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        if (sample && progress->ms > 0) sample(megabitsPerSecond(bytes, progress->ms));
    };
    const SpeedTransfer t =
        co_await health::downloadFromSpeedEndpoint(*m_transport, clock(), m_down, m_options.downloadBytes, options);
    if (m_abort.isCancelled()) co_return std::nullopt;
    // A timeout with data is the expected end on a slow line and counts as a result; a timeout
    // without data, or another error, does not.
    const bool cutAtBudget = t.error && t.error->is(platform::http::UrlError::TimedOut) && t.bytes > 0;
    if (!t.ok && !cutAtBudget) co_return std::nullopt;
    // A body that came in one piece has no spread of its own: take the whole request's time.
    const qint64 ms = progress->ms > 0 ? progress->ms : t.elapsedMs;
    // At least 1 ms is assumed, as a time of zero would turn a very fast transfer into a rate of
    // 0.
    const double rate = megabitsPerSecond(t.bytes, std::max<qint64>(ms, 1));
    if (sample) sample(rate);
    co_return rate;
}

QCoro::Task<std::optional<double>> EndpointSpeedMeasurer::upload(std::function<void(double)> sample)
{
    qint64 sent = 0;
    qint64 spentMs = 0;
    for (qint64 size : m_options.uploadSizes) {
        // The sizes share one budget: if it is 10,000 ms and two uploads took 3000 and 4000, the
        // third may take 3000.
        const qint64 left = m_options.budget.count() - spentMs;
        if (left <= 0 || m_abort.isCancelled()) break;
        SpeedTransferOptions options;
        // The first upload may take the whole budget; later ones only what is left of it.
        options.limit = platform::Duration(sent == 0 ? m_options.budget.count() : left);
        options.token = m_abort.token();
        const SpeedTransfer t = co_await health::uploadToSpeedEndpoint(*m_transport, clock(), m_up, size, options);
        // A failed upload enters neither total, so the rate rests on the completed ones. If the
        // first fails, `sent` stays 0 and there is no result.
        if (!t.ok) break;
        sent += t.bytes;
        spentMs += t.elapsedMs;
        if (sample) sample(megabitsPerSecond(sent, std::max<qint64>(spentMs, 1)));
    }
    if (m_abort.isCancelled() || sent == 0) co_return std::nullopt;
    const double rate = megabitsPerSecond(sent, std::max<qint64>(spentMs, 1));
    if (sample) sample(rate);
    co_return rate;
}

} // namespace settings
