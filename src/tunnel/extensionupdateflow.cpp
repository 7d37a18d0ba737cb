/*
 * Brings the installed tunnel extension to the bundled version and publishes how far that has got.
 * Both ensureActive() and replaceQuietly() run the same activation and differ in what they do with
 * its result: the first reports a refusal to the user, the second only logs it. checkForUpdate()
 * compares versions, spends one of the attempts allowed for the bundled version, gives the profile
 * time to load and then picks the quiet or the connected path. The connected path activates
 * nothing itself; it relies on the reconnect hook and watches the published state. Coroutines
 * resume after an await with a guard check, because the object may have gone meanwhile.
 */
#include "tunnel/extensionupdateflow.h"

#include "health/healthprotocols.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/tasks/waituntil.h"

#include <QPointer>

namespace tunnel {

QString systemExtensionStateLogName(const SystemExtensionState &state)
{
    switch (state.kind) {
    case SystemExtensionState::Kind::Unknown:
        return QStringLiteral("unknown");
    case SystemExtensionState::Kind::Activating:
        return QStringLiteral("activating");
    case SystemExtensionState::Kind::Active:
        return QStringLiteral("active");
    case SystemExtensionState::Kind::NeedsApproval:
        return QStringLiteral("needsApproval");
    case SystemExtensionState::Kind::NeedsReboot:
        return QStringLiteral("needsReboot");
    case SystemExtensionState::Kind::Failed:
        // The message is put in quotes as it is, without escaping: "denied" gives
        // failed("denied").
        return QStringLiteral("failed(\"") + state.message + QStringLiteral("\")");
    }
    return {};
}

ExtensionUpdateFlow::ExtensionUpdateFlow(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

platform::KeyValueStore &ExtensionUpdateFlow::standard() const
{
    return m_env.standardDefaults ? *m_env.standardDefaults : platform::KeyValueStore::standard();
}
platform::Clock &ExtensionUpdateFlow::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::shared();
}
platform::Scheduler &ExtensionUpdateFlow::scheduler() const
{
    return m_env.scheduler ? *m_env.scheduler : platform::Scheduler::shared();
}
SystemExtensionManager &ExtensionUpdateFlow::extensions() const
{
    return m_env.systemExtensions ? *m_env.systemExtensions : SystemExtensionManager::shared();
}
int ExtensionUpdateFlow::osMajorVersion() const
{
    return m_env.osMajorVersion ? m_env.osMajorVersion() : platform::BundleInfo::shared().osVersion().major;
}
void ExtensionUpdateFlow::log(const QString &line) const
{
    if (m_env.log)
        m_env.log(SupportLog::Event::AppUpdate, line);
    else
        SupportLog::log(SupportLog::Event::AppUpdate, line);
}
void ExtensionUpdateFlow::report(const TunnelOutcome &outcome) const
{
    if (m_env.report) m_env.report(outcome);
}

void ExtensionUpdateFlow::setState(const SystemExtensionState &state)
{
    m_state = state;
    emit stateChanged();
}

// Works from the cheapest answer to the most expensive: a wrong application location fails at
// once, a current copy counts as active without a request, and only then is activation asked of
// the system. Activating is published first, so watchers see the run even when it ends quickly.
QCoro::Task<SystemExtensionState> ExtensionUpdateFlow::runActivation()
{
    setState({Kind::Activating, {}});
    QPointer<ExtensionUpdateFlow> guard(this);
    SystemExtensionManager &manager = extensions();
    SystemExtensionState result;
    if (const auto locationError = manager.checkAppLocation()) {
        result = SystemExtensionState::failed(locationError->description(osMajorVersion()));
    } else if (co_await manager.isCurrentVersionInstalled()) {
        result = {Kind::Active, {}};
    } else {
        const SystemExtensionActivation activation = co_await manager.activate();
        if (activation.error) {
            result = SystemExtensionState::failed(activation.error->description(osMajorVersion()));
        } else {
            // An activation that brings neither an error nor an outcome counts as completed.
            switch (activation.outcome.value_or(SystemExtensionOutcome::Completed)) {
            case SystemExtensionOutcome::Completed:
                result = {Kind::Active, {}};
                break;
            case SystemExtensionOutcome::NeedsUserApproval:
                result = {Kind::NeedsApproval, {}};
                break;
            case SystemExtensionOutcome::WillCompleteAfterReboot:
                result = {Kind::NeedsReboot, {}};
                break;
            }
        }
    }
    // Without the object there is nobody to publish to, but the result still goes to the awaiting
    // caller, which checks its own guard.
    if (guard) setState(result);
    co_return result;
}

// Runs a full activation on every call rather than trusting the stored state, which may be out of
// date. Only Active gives true; approval, reboot and failure each report their reason before the
// false.
QCoro::Task<bool> ExtensionUpdateFlow::ensureActive()
{
    QPointer<ExtensionUpdateFlow> guard(this);
    const SystemExtensionState state = co_await runActivation();
    if (!guard) co_return false;
    TunnelOutcome outcome;
    switch (state.kind) {
    case Kind::Active:
        co_return true;
    case Kind::NeedsApproval:
        outcome.kind = TunnelOutcome::Kind::ExtensionNeedsApproval;
        outcome.osMajor = osMajorVersion();
        report(outcome);
        break;
    case Kind::NeedsReboot:
        report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionNeedsReboot));
        break;
    case Kind::Failed:
        outcome.kind = TunnelOutcome::Kind::ExtensionFailed;
        outcome.message = state.message;
        report(outcome);
        break;
    // runActivation() does not end in these two states; they are listed to keep the switch
    // complete.
    case Kind::Unknown:
    case Kind::Activating:
        break;
    }
    co_return false;
}

QCoro::Task<bool> ExtensionUpdateFlow::refreshState()
{
    // Only a pending approval is worth asking the system about; in every other state the call ends
    // without an await.
    if (m_state.kind != Kind::NeedsApproval) co_return false;
    QPointer<ExtensionUpdateFlow> guard(this);
    const bool active = co_await extensions().isExtensionActive();
    // The state is tested again because an activation may have moved it on during the await, and
    // its newer result must not be overwritten with Active.
    if (!guard || !active || m_state.kind != Kind::NeedsApproval) co_return false;
    setState({Kind::Active, {}});
    co_return true;
}

QCoro::Task<> ExtensionUpdateFlow::checkForUpdate()
{
    QPointer<ExtensionUpdateFlow> guard(this);
    SystemExtensionManager &manager = extensions();
    if (manager.checkAppLocation()) co_return;
    const std::optional<QString> expected = manager.expectedExtensionVersion();
    if (!expected) co_return;
    const std::optional<QString> installed = co_await manager.installedVersion();
    // With no installed copy there is nothing to replace; the first activation is left to
    // ensureActive().
    if (!guard || !installed || *installed == *expected) co_return;

    // The bundled version is part of the key, so a new bundled version starts again from 0.
    const QString counterKey = QString::fromLatin1(kRefreshAttemptsPrefix) + *expected;
    const qint64 attempts = standard().intValue(counterKey).value_or(0);
    if (attempts >= 2) co_return; // left to the next connect
    // Counted before the work starts, so an attempt cut short by a quit is spent too. The first
    // launch stores 1, the second 2, and the third stops at the check above.
    standard().setInt(counterKey, attempts + 1);

    // The profile may still be loading at launch; go on without it after 3 s.
    auto hasProfile = m_env.hasTunnelProfile;
    // Without a hook the condition holds at once and nothing is waited for. The hook is captured
    // by copy, so the condition does not reach into this object.
    const platform::WaitUntil profileLoaded{[hasProfile] { return !hasProfile || hasProfile(); },
                                            kManagerLoadWait,
                                            kManagerLoadPoll,
                                            this,
                                            {},
                                            &clock(),
                                            &scheduler()};
    co_await platform::waitUntil(profileLoaded);
    if (!guard) co_return;

    // Read only after the wait, since the tunnel may have come up in those seconds. A tunnel still
    // connecting counts as on, because a quiet replacement would disturb it.
    const ConnectionState connection = m_env.connectionState ? m_env.connectionState() : ConnectionState::Disconnected;
    const bool vpnOn = connection == ConnectionState::Connected || connection == ConnectionState::Connecting;
    log(QStringLiteral("sysext ") + *installed + QStringLiteral("->") + *expected + QStringLiteral(" vpn=") +
        (vpnOn ? QStringLiteral("on") : QStringLiteral("off")));
    if (vpnOn)
        co_await replaceWhileConnected(*expected);
    else
        co_await replaceQuietly();
}

QCoro::Task<> ExtensionUpdateFlow::replaceWhileConnected(QString expected)
{
    QPointer<ExtensionUpdateFlow> guard(this);
    // Both helpers ask their hook anew on each call, as the engine and the connection may change
    // across the awaits below.
    auto engine = [this] { return m_env.engine ? m_env.engine() : nullptr; };
    auto connected = [this] { return m_env.connectionState && m_env.connectionState() == ConnectionState::Connected; };
    report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionUpdateStarted));
    if (auto *e = engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
    // Set before the reconnect starts, so that the drop it causes already falls within the
    // server-change mode.
    if (m_env.setServerChangeInProgress) m_env.setServerChangeInProgress(true);

    // A missing hook gives NotActive, which still goes through the wait below; only
    // DisconnectTimedOut skips it.
    const ReconnectResult reconnect =
        m_env.reconnectIfActive ? co_await m_env.reconnectIfActive() : ReconnectResult::NotActive;
    if (!guard) co_return;

    // The connect inside the reconnect replaces the copy; wait for the tunnel or for a state of
    // the extension that ends the wait. A reconnect that could not take the tunnel down started
    // nothing: there is nothing to wait for.
    if (reconnect != ReconnectResult::DisconnectTimedOut) {
        // Polls every 200 ms for at most 12 s. Unknown, Activating and Active do not end the wait,
        // because a connection can still follow from them.
        const platform::WaitUntil settled{[this, connected] {
                                              const Kind kind = m_state.kind;
                                              return connected() || kind == Kind::NeedsApproval ||
                                                     kind == Kind::NeedsReboot || kind == Kind::Failed;
                                          },
                                          kReconnectResultWait,
                                          kReconnectResultPoll,
                                          this,
                                          {},
                                          &clock(),
                                          &scheduler()};
        co_await platform::waitUntil(settled);
        if (!guard) co_return;
    }

    // After DisconnectTimedOut a tunnel that is still up is the old one, so it must not pass for a
    // successful reconnect.
    const bool isConnected = reconnect != ReconnectResult::DisconnectTimedOut && connected();
    const Kind kind = m_state.kind;
    if (isConnected) {
        // Only a copy that really is the bundled one counts as applied.
        const std::optional<QString> installed = co_await extensions().installedVersion();
        if (!guard) co_return;
        // No installed copy compares unequal to any version and is logged as "none". A copy that
        // was not replaced brings no applied report, yet the engine is still told below that the
        // tunnel is connected.
        if (installed == expected) {
            log(QStringLiteral("sysext reconnect ok"));
            report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionUpdateApplied));
        } else {
            log(QStringLiteral("sysext reconnect ok, copy not replaced (") +
                installed.value_or(QStringLiteral("none")) + QStringLiteral(")"));
        }
    } else if (kind == Kind::Unknown || kind == Kind::Activating || kind == Kind::Active) {
        // This line covers both a wait that ran out and a tunnel that did not go down, since in
        // neither case did the extension's state give a reason.
        log(QStringLiteral("sysext reconnect fail timeout"));
        report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionUpdateReconnectFailed));
    } else {
        // Approval, reboot or failure ended the wait; the state goes into the log and no reconnect
        // failure is reported.
        log(QStringLiteral("sysext reconnect fail ") + systemExtensionStateLogName(m_state));
    }

    // The engine ends the server-change mode.
    if (auto *e = engine()) e->onServerChangeFinished(isConnected);
    // Pairs with ExtensionUpdateStarted on success and failure alike; only the destruction of this
    // object leaves it out.
    report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionUpdateFinished));
}

// Calls runActivation() directly instead of ensureActive(), so a needed approval or a failure
// reaches the log and the published state but is not reported to the user.
QCoro::Task<> ExtensionUpdateFlow::replaceQuietly()
{
    QPointer<ExtensionUpdateFlow> guard(this);
    const SystemExtensionState state = co_await runActivation();
    if (!guard) co_return;
    switch (state.kind) {
    case Kind::Active:
        log(QStringLiteral("sysext quiet ok"));
        break;
    case Kind::NeedsApproval:
        log(QStringLiteral("sysext quiet approval"));
        break;
    case Kind::NeedsReboot:
        log(QStringLiteral("sysext quiet reboot"));
        break;
    case Kind::Failed:
        log(QStringLiteral("sysext quiet fail"));
        break;
    case Kind::Unknown:
    case Kind::Activating:
        break;
    }
}

} // namespace tunnel
