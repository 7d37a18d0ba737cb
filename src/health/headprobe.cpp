/*
 * Sends one HEAD request bound to a given interface and reduces the outcome to alive, dead or
 * interface unavailable. HeadProbe::run() builds the request and hands a bounded wait two
 * activities: exchange(), which sends it and reports the reply, and watchInterface(), which polls
 * the interface. Both share one box with the deadline and the caller's cancellation, and the first
 * to finish it decides the result. Finishing the box runs the teardown, which cancels the request
 * if it is still under way.
 */
#include "health/headprobe.h"

#include "api/client/deploymentvalues.h"
#include "api/client/deviceclockcheck.h"
#include "health/boundconnection.h"
#include "health/boundedwait.h"
#include "platform/http/networktransport.h"

#include <QNetworkInterface>

#include <memory>

namespace health {

namespace {

using Box = std::shared_ptr<NWOnceBox<BypassProbeResult>>;

BypassProbeResult failureResult(const platform::http::Error &error)
{
    if (error.is(platform::http::UrlError::NotConnectedToInternet)) return BypassProbeResult::IfaceUnavailable;
    // A systemError of 0 means there is no errno to judge. ENETDOWN, for example, blames the
    // interface, while ECONNREFUSED falls through to Dead.
    if (error.systemError != 0 && isInterfaceUnavailable(platform::sockets::ConnectionError::posix(error.systemError)))
        return BypassProbeResult::IfaceUnavailable;
    return BypassProbeResult::Dead;
}

platform::http::Transport &probeTransport()
{
    // Created on first use, shared by the probes that bring no transport of their own, and never
    // deleted, so it stays valid for a request still running at exit. The CA file setting is read
    // only this once.
    static auto *transport = new platform::http::NetworkTransport(
        platform::http::NetworkTransport::Options{api::deployment::extraTrustedCaFile()});
    return *transport;
}

// Sends the probe and settles `box` with what came back.
QCoro::Task<> exchange(platform::http::Transport *transport, platform::http::Request request,
                       platform::CancellationToken token, Box box, const platform::Clock *clock,
                       HeadProbe::ClockObserver observer)
{
    // The start is taken before sending and the end after the reply, so the observer can set the
    // server's Date against the span it was produced in.
    const QDateTime start = clock->now();
    const platform::http::Result result = co_await transport->send(std::move(request), token);
    if (!result.ok()) {
        box->finish(failureResult(result.error()));
        co_return;
    }
    const std::optional<QByteArray> date = result.response().header("Date");
    observer(date ? std::optional<QString>(QString::fromLatin1(*date)) : std::nullopt, start, clock->now());
    // The status is not looked at: a result that is ok() counts as Alive, because the question is
    // only whether the host answers.
    box->finish(BypassProbeResult::Alive);
}

// Looks at the interface every kInterfaceCheck until the probe ends: one that went away (or down)
// ends it as unavailable at once, instead of at its time limit.
void watchInterface(Box box, platform::Scheduler *scheduler, std::function<bool(const QString &)> up, QString name)
{
    // Each check schedules the next, and the first comes one interval after the start. The chain
    // stops at the first check that finds the box finished, so it may hold the box for up to one
    // interval longer.
    scheduler->schedule(HeadProbe::kInterfaceCheck, [box, scheduler, up, name] {
        if (box->isFinished()) return;
        if (!up(name)) {
            box->finish(BypassProbeResult::IfaceUnavailable);
            return;
        }
        watchInterface(box, scheduler, up, name);
    });
}

} // namespace

std::optional<BypassTarget> BypassTarget::fromUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const int port = url.port(-1);
    if (port > 65535) return std::nullopt;
    BypassTarget target;
    target.host = url.host().toLower();
    target.port = port < 0 ? 443 : quint16(port);
    const QString path = url.path(QUrl::FullyEncoded);
    target.requestTarget = path.isEmpty() ? QStringLiteral("/") : path;
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) target.requestTarget += QLatin1Char('?') + query;
    return target;
}

QUrl BypassTarget::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    const qsizetype query = requestTarget.indexOf(QLatin1Char('?'));
    // Without a "?" the index is -1, and left(-1) returns the whole string. The stored text is
    // already percent-encoded, which tolerant parsing respects; decoded mode would turn "%20" into
    // "%2520".
    url.setPath(requestTarget.left(query), QUrl::TolerantMode);
    if (query >= 0) url.setQuery(requestTarget.mid(query + 1), QUrl::TolerantMode);
    return url;
}

HeadProbe::HeadProbe() : HeadProbe(Deps{}) {}

bool HeadProbe::interfaceUsable(bool listed, QNetworkInterface::InterfaceFlags flags)
{
    return listed && flags.testFlag(QNetworkInterface::IsUp);
}

bool HeadProbe::systemInterfaceUp(const QString &name)
{
    // Looked up afresh on each call, so the flags are current; an unknown name gives an invalid
    // object, which counts as not usable.
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
    return interfaceUsable(interface.isValid(), interface.flags());
}

QCoro::Task<BypassProbeResult> HeadProbe::run(QString host, BypassTarget target,
                                              platform::physpath::NetInterface interface, qint64 timeoutMs,
                                              platform::CancellationToken token) const
{
    platform::http::Request request;
    request.url = target.url();
    request.method = "HEAD";
    request.boundInterface = interface.name;
    // The URL keeps the target's own name while `host` is what gets dialled, which may be a
    // resolved or pinned address. With timeoutMs 3000 the transport limits below become 63000 ms.
    request.dialAddress = host;
    // The probe's own limit ends it; the transport's lie past it.
    request.timeout = platform::Duration(std::max<qint64>(timeoutMs, 0) + 60'000);
    request.totalTimeout = request.timeout;

    platform::http::Transport *transport = m_deps.transport ? m_deps.transport : &probeTransport();
    const platform::Clock *clock = m_deps.clock ? m_deps.clock : &platform::Clock::shared();
    ClockObserver observer = m_deps.clockObserver;
    if (!observer)
        observer = [](const std::optional<QString> &date, const QDateTime &start, const QDateTime &end) {
            api::DeviceClockCheck::shared().observe(date, start, end);
        };
    // Shared between the teardown and the start function, so that a deadline, a cancellation or a
    // lost interface can stop the request through its token.
    auto sending = std::make_shared<platform::CancellationSource>();

    BoundedWait<BypassProbeResult> wait;
    wait.token = token;
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = BypassProbeResult::Dead;
    wait.scheduler = m_deps.scheduler;
    wait.teardown = [sending] { sending->cancel(); };
    platform::Scheduler *scheduler = m_deps.scheduler ? m_deps.scheduler : &platform::Scheduler::shared();
    std::function<bool(const QString &)> up = m_deps.interfaceUp ? m_deps.interfaceUp : &HeadProbe::systemInterfaceUp;
    const QString interfaceName = interface.name;
    // Captured by value, because the request and the interface check can outlast run(). The task
    // exchange() returns is not awaited: it starts at once and reports only through the box.
    wait.start = [transport, request, sending, clock, observer, scheduler, up, interfaceName](const Box &box) {
        exchange(transport, request, sending->token(), box, clock, observer);
        watchInterface(box, scheduler, up, interfaceName);
    };
    const BypassProbeResult result = co_await boundedWait(std::move(wait));
    co_return result;
}

} // namespace health
