/*
 * Runs single downloads and uploads against the speed endpoints and reports status, byte count and
 * duration. Both coroutines build a request, read the continuous clock around the awaited send,
 * and let finish() turn the transport's result into a SpeedTransfer. The transport and the clock
 * are taken by reference and must stay alive until the task completes.
 */
#include "health/speedtransfer.h"

#include <QUrlQuery>

#include <memory>

namespace health {

namespace {

qint64 msSince(const platform::Clock &clock, std::chrono::nanoseconds start)
{
    // The cast truncates: 1,999,999 ns becomes 1 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - start).count();
}

SpeedTransfer finish(const platform::http::Result &result, qint64 bytes, qint64 elapsedMs)
{
    SpeedTransfer out;
    out.bytes = bytes;
    out.elapsedMs = elapsedMs;
    // A transport failure keeps the bytes and time measured so far but leaves status at 0. An
    // answer such as 404 instead has its status set, ok false and no error.
    if (!result.ok()) {
        out.error = result.error();
        return out;
    }
    out.status = result.response().status;
    out.ok = out.status >= 200 && out.status <= 299;
    return out;
}

} // namespace

QUrl speedDownloadUrl(QUrl down, qint64 bytes)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("bytes"), QString::number(bytes));
    // Replaces the whole query, so parameters already present in `down` are lost.
    down.setQuery(query);
    return down;
}

QCoro::Task<SpeedTransfer> downloadFromSpeedEndpoint(platform::http::Transport &transport, const platform::Clock &clock,
                                                     QUrl down, qint64 bytes, SpeedTransferOptions options)
{
    platform::http::Request request;
    request.url = speedDownloadUrl(std::move(down), bytes);
    // An unusable address ends here without a request, with status and elapsed time still 0.
    if (!request.url.isValid() || request.url.host().isEmpty()) {
        SpeedTransfer bad;
        bad.error = platform::http::Error::url(platform::http::UrlError::BadURL);
        co_return bad;
    }
    request.timeout = options.limit;
    request.totalTimeout = options.limit;
    // Raises the body cap when more than the default is asked for, so that a large download is not
    // cut off by it.
    request.maxBodyBytes = std::max<qint64>(bytes, platform::http::Request::kDefaultMaxBodyBytes);
    // Counted as it streams, never kept.
    struct Count {
        qint64 bytes = 0;
        std::optional<std::chrono::nanoseconds> firstAt;
    };
    // Shared with the sink, which lives in the request, while this coroutine reads the total after
    // the send.
    auto count = std::make_shared<Count>();
    const platform::Clock *clk = &clock;
    request.bodySink = [count, clk, onBytes = options.onBytes](QByteArrayView chunk) {
        const auto now = clk->continuous();
        // The first chunk starts the timer, so onBytes sees a zero duration for it; a rate
        // calculation must not divide by that.
        if (!count->firstAt) count->firstAt = now;
        count->bytes += chunk.size();
        if (onBytes) onBytes(count->bytes, now - *count->firstAt);
    };
    const auto start = clock.continuous();
    const platform::http::Result result = co_await transport.send(request, options.token);
    co_return finish(result, count->bytes, msSince(clock, start));
}

QCoro::Task<SpeedTransfer> uploadToSpeedEndpoint(platform::http::Transport &transport, const platform::Clock &clock,
                                                 QUrl up, qint64 bytes, SpeedTransferOptions options)
{
    platform::http::Request request;
    request.url = std::move(up);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/octet-stream"}};
    // The whole body is built in memory, so `bytes` is also the memory this upload takes.
    request.body = QByteArray(bytes, '\0');
    request.timeout = options.limit;
    request.totalTimeout = options.limit;
    request.bodySink = [](QByteArrayView) {};
    const auto start = clock.continuous();
    const platform::http::Result result = co_await transport.send(request, options.token);
    SpeedTransfer out = finish(result, 0, msSince(clock, start));
    // Bytes count only for a 2xx answer: a 500 reports 0, whatever was sent.
    if (out.ok) out.bytes = bytes;
    co_return out;
}

} // namespace health
