/*
 * Measures how transfers of growing size fare against a speed-test service and logs the result as
 * one line. run() checks the switch and the rate gates, marks the probe as running and starts a
 * task; measure() climbs the sizes, first down, then up, through download() and upload(), which
 * turn each transfer into a short word. The task then logs the line, clears the running mark and
 * emits finished(). The gates share m_running, m_lastRunAt and m_runsThisHour, which change only
 * when a run is accepted or ends.
 */
#include "health/dpiprobe.h"

#include "health/smartstatuspolicy.h"
#include "health/speedtransfer.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/http/networktransport.h"
#include "platform/tasks/cancellation.h"

#include <QPointer>

namespace health {

namespace {

using namespace std::chrono_literals;

constexpr auto kGap = std::chrono::nanoseconds(600s);
constexpr auto kForegroundGap = std::chrono::nanoseconds(1800s);
constexpr auto kHour = std::chrono::nanoseconds(3600s);
constexpr int kRunsPerHour = 6;

} // namespace

const QUrl &DpiProbe::defaultDownURL()
{
    static const QUrl url(QStringLiteral("https://speed.cloudflare.com/__down"));
    return url;
}

const QUrl &DpiProbe::defaultUpURL()
{
    static const QUrl url(QStringLiteral("https://speed.cloudflare.com/__up"));
    return url;
}

DpiProbe::DpiProbe() : DpiProbe(Deps{}) {}

DpiProbe::DpiProbe(Deps deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_downURL(defaultDownURL()), m_upURL(defaultUpURL())
{
    // The raw pointer in m_deps is what the transfers use, so it is set in either case;
    // m_ownTransport only owns the fallback. A transport passed in stays the caller's and has to
    // outlive the probe.
    if (!m_deps.transport) {
        m_ownTransport = std::make_unique<platform::http::NetworkTransport>();
        m_deps.transport = m_ownTransport.get();
    }
}

DpiProbe::~DpiProbe() = default;

DpiProbe &DpiProbe::shared()
{
    static DpiProbe probe;
    return probe;
}

const platform::Clock &DpiProbe::clock() const
{
    return m_deps.clock ? *m_deps.clock : platform::Clock::shared();
}

void DpiProbe::setEndpoints(const std::optional<QString> &down, const std::optional<QString> &up)
{
    // Each side is judged alone: a valid `down` with a rejected `up` gives the server's download
    // address and the default upload address. Passing nothing restores both defaults.
    auto pick = [](const std::optional<QString> &text, const QUrl &fallback) {
        const auto url = text ? SmartStatusPolicy::validatedProbeUrl(*text) : std::nullopt;
        return url ? *url : fallback;
    };
    m_downURL = pick(down, defaultDownURL());
    m_upURL = pick(up, defaultUpURL());
}

int DpiProbe::diagLevel() const
{
    const platform::KeyValueStore &group =
        m_deps.groupDefaults ? *m_deps.groupDefaults : platform::KeyValueStore::group();
    // The recorder switch overrides the level: with it absent or 0, a dpiDiag of 2 still gives 0.
    if (group.intValue(QStringLiteral("iosFixes.diagRecorderEnabled")).value_or(0) < 1) return 0;
    // The clamp comes before the narrowing to int, so an oversized stored value ends as INT_MAX
    // and a negative one as 0.
    return int(std::clamp<qint64>(group.intValue(QStringLiteral("iosFixes.dpiDiag")).value_or(0), 0, INT_MAX));
}

void DpiProbe::run(const QString &reason)
{
    if (diagLevel() < 2) return;
    const auto now = clock().continuous();
    // Only entries older than a full hour leave. After runs at 0, 600, 1200, 1800, 2400 and 3000
    // s, a call at exactly 3600 s still counts six and is refused; just after that the first entry
    // drops out.
    m_runsThisHour.removeIf([now](std::chrono::nanoseconds at) { return now - at > kHour; });
    // The gap depends on the reason of the new call, not on that of the last run: 1200 s after a
    // run, "foreground" is refused while another reason passes this gate.
    const auto gap = reason == QLatin1String("foreground") ? kForegroundGap : kGap;
    const bool tooSoon = m_lastRunAt && now - *m_lastRunAt < gap;
    if (m_running || tooSoon || m_runsThisHour.size() >= kRunsPerHour) return;
    // All three marks are set before the task starts, so a second call made during the run is held
    // back. A refused call returns earlier and does not push the next run further away.
    m_running = true;
    m_lastRunAt = now;
    m_runsThisHour.append(now);

    QPointer<DpiProbe> self(this);
    // The addresses are copied here, so a setEndpoints() during the run affects only the next one.
    platform::startTask(this, [self, down = m_downURL, up = m_upURL, reason]() -> QCoro::Task<> {
        const QString text = co_await self->measure(down, up);
        if (!self) co_return;
        const QString line = QStringLiteral("probe reason=") + reason + QLatin1Char(' ') + text;
        if (self->m_deps.log)
            self->m_deps.log(SupportLog::Event::DPI, line);
        else
            SupportLog::log(SupportLog::Event::DPI, line);
        // Cleared before the signal, so a slot that finished() calls directly already sees
        // isRunning() as false.
        self->m_running = false;
        emit self->finished();
    });
}

QCoro::Task<QString> DpiProbe::measure(QUrl down, QUrl up)
{
    QStringList downs;
    // The sizes ascend and the first failure ends the climb, so the last entry shows where it
    // broke, as in "down=4k:ok:120ms,64k:fail:timeout@12k". The uploads run even when the
    // downloads failed.
    for (qint64 size : kPayloadSizes) {
        const Transfer t = co_await download(down, size);
        downs.append(formatSize(size) + QLatin1Char(':') + t.text);
        if (!t.ok) break;
    }
    QStringList ups;
    for (qint64 size : kPayloadSizes) {
        const Transfer t = co_await upload(up, size);
        ups.append(formatSize(size) + QLatin1Char(':') + t.text);
        if (!t.ok) break;
    }
    co_return QStringLiteral("down=") + downs.join(QLatin1Char(',')) + QStringLiteral(" up=") +
        ups.join(QLatin1Char(','));
}

QCoro::Task<DpiProbe::Transfer> DpiProbe::download(QUrl url, qint64 bytes)
{
    if (!speedDownloadUrl(url, bytes).isValid()) co_return Transfer{false, QStringLiteral("fail:url")};
    SpeedTransferOptions options;
    options.limit = kTransferLimit;
    const SpeedTransfer t = co_await downloadFromSpeedEndpoint(*m_deps.transport, clock(), url, bytes, options);
    // The error is looked at before the status, so "fail:http" appears only for a transfer that
    // ended without a transport error. The part after "@" is the transfer's byte count.
    if (t.error)
        co_return Transfer{false,
                           QStringLiteral("fail:") + errorWord(*t.error) + QLatin1Char('@') + formatSize(t.bytes)};
    if (!t.ok) co_return Transfer{false, QStringLiteral("fail:http") + QString::number(t.status)};
    co_return Transfer{true, QStringLiteral("ok:") + QString::number(t.elapsedMs) + QStringLiteral("ms")};
}

QCoro::Task<DpiProbe::Transfer> DpiProbe::upload(QUrl url, qint64 bytes)
{
    SpeedTransferOptions options;
    options.limit = kTransferLimit;
    const SpeedTransfer t = co_await uploadToSpeedEndpoint(*m_deps.transport, clock(), url, bytes, options);
    if (t.error) co_return Transfer{false, QStringLiteral("fail:") + errorWord(*t.error)};
    if (!t.ok) co_return Transfer{false, QStringLiteral("fail:http") + QString::number(t.status)};
    co_return Transfer{true, QStringLiteral("ok:") + QString::number(t.elapsedMs) + QStringLiteral("ms")};
}

QString DpiProbe::formatSize(qint64 bytes)
{
    if (bytes < 1024) return QString::number(bytes);
    // Whole KiB, rounded down: 1535 gives "1k".
    return QString::number(bytes / 1024) + QLatin1Char('k');
}

QString DpiProbe::errorWord(const platform::http::Error &error)
{
    namespace U = platform::http::UrlError;
    // Cancellation can arrive in its own domain or as a URL error code; both give the same word.
    if (error.domain == platform::http::Error::Domain::Cancellation) return QStringLiteral("cancel");
    if (!error.isUrlError()) return QStringLiteral("err");
    switch (error.code) {
    case U::TimedOut:
        return QStringLiteral("timeout");
    case U::CannotConnectToHost:
    case U::CannotFindHost:
    case U::DNSLookupFailed:
        return QStringLiteral("connect");
    case U::NetworkConnectionLost:
        return QStringLiteral("lost");
    case U::NotConnectedToInternet:
        return QStringLiteral("offline");
    case U::Cancelled:
        return QStringLiteral("cancel");
    default:
        return QStringLiteral("net") + QString::number(error.code);
    }
}

} // namespace health
