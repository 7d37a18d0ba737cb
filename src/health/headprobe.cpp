#include "health/headprobe.h"

#include "api/client/deviceclockcheck.h"
#include "health/boundconnection.h"
#include "health/boundedwait.h"

namespace health {

using platform::sockets::ConnectionError;
using platform::sockets::ConnectionState;

namespace {

constexpr int kReadSize = 4096;
constexpr int kMaxReads = 3;

using Box = std::shared_ptr<NWOnceBox<BypassProbeResult>>;

BypassProbeResult bypassResult(const std::optional<ConnectionError> &error)
{
    return isInterfaceUnavailable(error) ? BypassProbeResult::IfaceUnavailable : BypassProbeResult::Dead;
}

// What one read of the reply carries, and what has come before it.
struct ReadState {
    Box box;
    std::weak_ptr<platform::sockets::Connection> connection;
    QByteArray buffer;
    int reads = 0;
    QDateTime start;
    const platform::Clock *clock = nullptr;
    HeadProbe::ClockObserver observer;
};

void readNext(std::shared_ptr<ReadState> state)
{
    auto connection = state->connection.lock();
    if (!connection) return;
    connection->receive(1, kReadSize,
                        [state](const QByteArray &content, bool complete, const std::optional<ConnectionError> &error) {
                            state->buffer.append(content);
                            const QString text = QString::fromUtf8(state->buffer);
                            if (text.contains(QLatin1String("HTTP/1."))) {
                                state->observer(dateHeader(text), state->start, state->clock->now());
                                return state->box->finish(BypassProbeResult::Alive);
                            }
                            if (error) return state->box->finish(bypassResult(error));
                            if (!complete && ++state->reads < kMaxReads) return readNext(state);
                            state->box->finish(BypassProbeResult::Dead);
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

QByteArray BypassTarget::requestBytes() const
{
    const QString hostHeader = port == 443 ? host : host + QLatin1Char(':') + QString::number(port);
    return (QStringLiteral("HEAD ") + requestTarget + QStringLiteral(" HTTP/1.1\r\nHost: ") + hostHeader +
            QStringLiteral("\r\nConnection: close\r\n\r\n"))
        .toUtf8();
}

std::optional<QString> dateHeader(const QString &reply)
{
    for (const QString &line : reply.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        if (line.toLower().startsWith(QLatin1String("date:"))) return line.mid(5);
    return std::nullopt;
}

HeadProbe::HeadProbe() : HeadProbe(Deps{}) {}

int HeadProbe::connectTimeoutSeconds(qint64 timeoutMs)
{
    return int(std::max<qint64>(1, (std::max<qint64>(timeoutMs, 0) + 999) / 1000));
}

QCoro::Task<BypassProbeResult> HeadProbe::run(QString host, BypassTarget target,
                                              platform::physpath::NetInterface interface, qint64 timeoutMs,
                                              platform::CancellationToken token) const
{
    auto &factory = m_deps.connections ? *m_deps.connections : platform::sockets::ConnectionFactory::shared();
    platform::sockets::TlsParameters tls;
    tls.serverName = target.host;
    tls.connectTimeoutSeconds = connectTimeoutSeconds(timeoutMs);
    std::shared_ptr<platform::sockets::Connection> connection = factory.tls(host, target.port, interface.name, tls);

    auto reading = std::make_shared<ReadState>();
    reading->connection = connection;
    reading->clock = m_deps.clock ? m_deps.clock : &platform::Clock::shared();
    reading->observer = m_deps.clockObserver;
    if (!reading->observer)
        reading->observer = [](const std::optional<QString> &date, const QDateTime &start, const QDateTime &end) {
            api::DeviceClockCheck::shared().observe(date, start, end);
        };

    BoundedWait<BypassProbeResult> wait;
    wait.token = token;
    wait.timeoutMs = timeoutMs;
    wait.cancelValue = BypassProbeResult::Dead;
    wait.scheduler = m_deps.scheduler;
    wait.teardown = [connection] { connection->cancel(); };
    wait.start = [reading, request = target.requestBytes()](const Box &box) {
        reading->box = box;
        auto connection = reading->connection.lock();
        if (!connection) return;
        connection->setStateHandler(
            [reading, request](ConnectionState state, const std::optional<ConnectionError> &error) {
                finishOnBoundState(state, error, *reading->box, BypassProbeResult::IfaceUnavailable,
                                   BypassProbeResult::Dead, [reading, request] {
                                       reading->start = reading->clock->now();
                                       auto c = reading->connection.lock();
                                       if (!c) return;
                                       c->send(request, [reading](const std::optional<ConnectionError> &sendError) {
                                           if (sendError) return reading->box->finish(bypassResult(sendError));
                                           readNext(reading);
                                       });
                                   });
            });
        connection->start();
    };
    const BypassProbeResult result = co_await boundedWait(std::move(wait));
    co_return result;
}

} // namespace health
