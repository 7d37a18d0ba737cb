// Connect, disconnect, reconnect and self-heal of the connection manager.

#include "diagnostics/analyticsmanager.h"
#include "diagnostics/onboardingtrace.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/waituntil.h"
#include "tunnel/vpnmanager.h"

#include <QPointer>

namespace tunnel {

using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

// Turns the tunnel on and off and decides when it may come back without the user. A connect passes
// the extension check, settles the server address and asks the view model to start; errors return
// through handleConnectCompletion(). A reconnect chains disconnect(), a bounded wait for the
// published Disconnected state and connect(), and its callers differ in how they treat a timeout.
// While self-heal is enabled, a stored intent flag links these paths: disconnect() clears it, a
// non-automatic connect sets it, and selfHealIfNeeded() goes on only when it is set.
const QString kSelfHealMaxPerDay = QStringLiteral("iosFixes.selfHealMaxPerDay");
const QString kReconnectWaitMs = QStringLiteral("iosFixes.reconnectWaitMs");
constexpr qint64 kDefaultReconnectWaitMs = 3000;

} // namespace

QCoro::Task<> VPNManager::connect(bool automatic)
{
    // Any state other than Disconnected ends the call silently, which is why restartTunnel() has
    // to wait for that state before it connects.
    if (m_connectionState != ConnectionState::Disconnected) co_return;
    m_connectRequestedByUser = !automatic;
    // The intent is recorded before the extension check, so it stays set even when that check
    // refuses the connect. Automatic connects leave the flag as they found it.
    if (!automatic && tuningFlag(kSelfHealMaxPerDay) >= 1)
        standard().setBool(QString::fromLatin1(kUserIntentOnKey), true);

    if (m_env.ensureSystemExtensionActive) {
        // The check can suspend for long enough that the manager is destroyed meanwhile, so no
        // member may be touched after the await until the guard has been tested.
        QPointer<VPNManager> guard(this);
        const bool active = co_await m_env.ensureSystemExtensionActive();
        // A refusal is published as the system-extension state; nothing else is said here.
        if (!guard || !active) co_return;
    }

    m_analyticsConnected = false;
    refreshLastServerIP();
    startTunnelAfterChecks();
}

void VPNManager::startTunnelAfterChecks()
{
    // The key's address only fills a gap: an address that refreshLastServerIP() has already found
    // is kept.
    if (!m_lastServerIP || m_lastServerIP->isEmpty()) {
        const std::optional<QString> keyIP = currentKeyIP();
        if (keyIP && !keyIP->isEmpty()) {
            m_lastServerIP = keyIP;
            emit lastServerIPChanged();
        }
    }
    QPointer<VPNManager> guard(this);
    m_vpnViewModel->turnOnTunnel(0, std::nullopt, [guard](std::optional<VPNError> error) {
        if (guard) guard->handleConnectCompletion(std::move(error));
    });
}

void VPNManager::handleConnectCompletion(std::optional<VPNError> error)
{
    if (!error) return; // success shows up as status
    recheckConfiguration();
    // The reason joins domain and code, so the error of reconnectTimeoutError() is tracked as
    // "VelmoraTunnel:1".
    QMap<QString, QString> parameters{
        {QStringLiteral("reason"), error->domain + QLatin1Char(':') + QString::number(error->code)}};
    if (OnboardingTrace::completedThisLaunch())
        parameters.insert(QStringLiteral("first_session"), QStringLiteral("true"));
    track(parameters);
    report(TunnelOutcome::connectFailed(*error));
}

VPNError VPNManager::reconnectTimeoutError()
{
    return VPNError{QStringLiteral("VelmoraTunnel"), 1,
                    QStringLiteral("VPN не успел отключиться, переподключение не выполнено. Включите его снова.")};
}

// Completes without waiting for the tunnel to go down; a caller that needs it down must wait for
// the state itself, as restartTunnel() does.
QCoro::Task<> VPNManager::disconnect()
{
    if (tuningFlag(kSelfHealMaxPerDay) >= 1) standard().setBool(QString::fromLatin1(kUserIntentOnKey), false);
    m_vpnViewModel->turnOffTunnel();
    m_vpnViewModel->stopTrafficTimer();
    co_return;
}

QCoro::Task<ReconnectResult> VPNManager::restartTunnel()
{
    QPointer<VPNManager> guard(this);
    co_await disconnect();
    qint64 waitMs = tuningFlag(kReconnectWaitMs);
    // A missing or non-positive setting would leave no time to go down: 0 becomes 3000 ms, while
    // 5000 stays 5000.
    if (waitMs < 1) waitMs = kDefaultReconnectWaitMs;
    const platform::WaitUntil wentDown{[this] { return m_connectionState == ConnectionState::Disconnected; },
                                       platform::Duration(waitMs),
                                       kReconnectPoll,
                                       this,
                                       {},
                                       &clock(),
                                       &scheduler()};
    const bool down = co_await platform::waitUntil(wentDown);
    if (!guard) co_return ReconnectResult::NotActive;
    // Still going down: nothing is started, and the caller says what it means to it.
    if (!down) co_return ReconnectResult::DisconnectTimedOut;
    // Passing false sets the intent flag again that disconnect() has just cleared; with true,
    // self-heal would stay off after a reconnect. ConnectStarted means only that connect() has
    // run, not that the tunnel is up.
    co_await connect(false);
    co_return ReconnectResult::ConnectStarted;
}

QCoro::Task<> VPNManager::reconnect()
{
    QPointer<VPNManager> guard(this);
    const ReconnectResult result = co_await restartTunnel();
    // The user asked for it: a tunnel that would not go down is reported as a failed connect.
    if (guard && result == ReconnectResult::DisconnectTimedOut) handleConnectCompletion(reconnectTimeoutError());
}

QCoro::Task<ReconnectResult> VPNManager::reconnectIfActiveFor()
{
    // Connecting counts as active too, so an attempt already under way is stopped and started
    // afresh.
    if (m_connectionState == ConnectionState::Connected || m_connectionState == ConnectionState::Connecting) {
        track({{QStringLiteral("triggered"), QStringLiteral("true")}});
        const ReconnectResult result = co_await restartTunnel();
        co_return result;
    }
    track({{QStringLiteral("triggered"), QStringLiteral("false")}});
    co_return ReconnectResult::NotActive;
}

QCoro::Task<> VPNManager::reconnectIfActive()
{
    QPointer<VPNManager> guard(this);
    const ReconnectResult result = co_await reconnectIfActiveFor();
    // Nobody asked on screen (a new network profile from the service): no message, but the
    // configuration is checked again and the log says why the tunnel stayed as it was.
    if (guard && result == ReconnectResult::DisconnectTimedOut) {
        log(SupportLog::Event::VpnOn, QStringLiteral("reconnect skipped: the tunnel did not go down in time"));
        recheckConfiguration();
    }
}

QCoro::Task<> VPNManager::selfHealIfNeeded()
{
    const qint64 max = tuningFlag(kSelfHealMaxPerDay);
    if (max < 1) co_return;
    // The server can lower the daily number of attempts, but a value above the built-in cap is cut
    // to the cap.
    const qint64 limit = qMin<qint64>(max, kSelfHealDailyCap);

    if (!standard().boolValue(QString::fromLatin1(kUserIntentOnKey)).value_or(false)) co_return;
    if (!m_isConfigured) co_return;
    if (m_connectionState != ConnectionState::Disconnected) co_return;
    // The published state and the session's own status can differ, so both must say Disconnected
    // before anything is started.
    if (tunnelStatus() != VPNStatus::Disconnected) co_return;
    if (m_isServerChangeInProgress || m_selfHealInProgress) co_return;
    if (group().boolValue(QString::fromLatin1(kUserInitiatedStopKey)).value_or(false)) co_return;

    const double now = clock().nowSecsF();
    // Tested before the day counter, so the gap also holds across midnight. Without a stored time
    // the last attempt counts as 0, the start of the Unix epoch.
    if (now - standard().doubleValue(QString::fromLatin1(kSelfHealLastTsKey)).value_or(0.0) < kSelfHealMinGapSecs)
        co_return;
    const QString today = localDayStamp(qint64(now));
    qint64 count = 0;
    // The count is valid only for the stored day. With a limit of 2, stored counts 0 and 1 let an
    // attempt through and 2 stops it; on a new day count stays 0 and 1 is written.
    if (standard().stringValue(QString::fromLatin1(kSelfHealDayKey)) == today) {
        count = standard().intValue(QString::fromLatin1(kSelfHealCountKey)).value_or(0);
        if (count >= limit) co_return;
    }
    // Written before connect(), so a failed attempt uses up the allowance as well, and another
    // call made while connect() is suspended is stopped by the minimum gap.
    standard().setString(QString::fromLatin1(kSelfHealDayKey), today);
    standard().setInt(QString::fromLatin1(kSelfHealCountKey), count + 1);
    standard().setDouble(QString::fromLatin1(kSelfHealLastTsKey), now);
    log(SupportLog::Event::VpnOn, QStringLiteral("self_heal state"));
    co_await connect(true);
}

} // namespace tunnel
