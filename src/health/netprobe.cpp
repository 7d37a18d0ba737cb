/*
 * Answers two questions for the engine: does anything respond over the ordinary route, and does
 * anything respond around the tunnel. The first is raced here as parallel HEAD requests over one
 * transport, borrowed from the caller or built in the constructor. The second is passed whole to
 * the bypass member.
 */
#include "health/netprobe.h"

#include "platform/http/networktransport.h"
#include "platform/tasks/taskgroup.h"

namespace health {

NetProbe::NetProbe() : NetProbe(Deps{}) {}

NetProbe::NetProbe(Deps deps) : m_transport(deps.transport), m_bypass(std::move(deps.bypass))
{
    if (!m_transport) {
        // A probe asks on a new connection and TLS session every time: one kept from before a
        // server change, a repair or a change of network may answer nothing any more.
        platform::http::NetworkTransport::Options options;
        options.reuseConnections = false;
        m_ownTransport = std::make_unique<platform::http::NetworkTransport>(options);
        m_transport = m_ownTransport.get();
    }
}

NetProbe::~NetProbe() = default;

QCoro::Task<bool> NetProbe::tunnelProbe(QList<QUrl> urls, qint64 timeoutMs, platform::CancellationToken token)
{
    if (urls.isEmpty() || timeoutMs < 1) co_return false;
    QList<platform::ChildTask<bool>> children;
    // Each lambda is a coroutine whose captures live in the lambda object, so the list holding
    // them stays in this frame across the await below. The URL is copied because the loop
    // reference is gone by then.
    for (const QUrl &url : urls)
        children.append([this, url, timeoutMs](platform::CancellationToken child) -> QCoro::Task<bool> {
            platform::http::Request request;
            request.url = url;
            request.method = "HEAD";
            request.timeout = platform::Duration(timeoutMs);
            request.totalTimeout = platform::Duration(timeoutMs);
            const platform::http::Result result = co_await m_transport->send(request, child);
            co_return result.ok();
        });
    bool answered = false;
    // Returning true settles the race on the first success; a failed child returns false and
    // leaves the others running.
    co_await platform::runChildren<bool>(children, token, [&answered](const bool &ok) {
        answered = answered || ok;
        return ok;
    });
    co_return answered;
}

QCoro::Task<BypassProbeResult> NetProbe::bypassProbe(QList<QUrl> urls, qint64 timeoutMs, QStringList dns,
                                                     QMap<QString, QStringList> pins, ProbeInterfaceKind kind,
                                                     platform::CancellationToken token)
{
    const BypassProbeResult result = co_await m_bypass.run(urls, timeoutMs, dns, pins, kind, token);
    co_return result;
}

} // namespace health
