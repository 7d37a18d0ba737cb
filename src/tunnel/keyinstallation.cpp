// Key installation and removal, with the soft delete that keeps the profile as a keyless marker.

#include "tunnel/keyinstallation.h"

#include "diagnostics/supportlog.h"
#include "platform/defaults/keyvaluestore.h"
#include "tunnel/keysoftdelete.h"
#include "platform/tasks/callbackawaiter.h"
#include "tunnel/mainthread.h"
#include "tunnel/preferencescalls.h"
#include "tunnel/vpnviewmodel.h"

#include <QPointer>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::NetworkExtension;
using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

using platform::CallbackAwaiter;

// Turns the callback of the save into something a coroutine can await. The text is taken by value
// so that it lives in the coroutine frame, while vpn is a reference and must outlive the await.
QCoro::Task<bool> saveConfiguration(VPN &vpn, QString text)
{
    CallbackAwaiter<bool> saved{[&vpn, text](std::function<void(bool)> done) { vpn.saveConfiguration(text, done); }};
    const bool ok = co_await saved;
    co_return ok;
}

QCoro::Task<bool> removeConfiguration(VPN &vpn)
{
    CallbackAwaiter<bool> removed{[&vpn](std::function<void(bool)> done) { vpn.removeConfiguration(done); }};
    const bool ok = co_await removed;
    co_return ok;
}

// Only "settings_delete" is shortened for the log; other reasons, such as "key_null", appear
// unchanged.
QString tagFor(const QString &reason)
{
    return reason == QLatin1String("settings_delete") ? QStringLiteral("settings") : reason;
}

} // namespace

KeyInstallation::KeyInstallation(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env)) {}

NetworkExtension &KeyInstallation::ne() const
{
    return m_env.networkExtension ? *m_env.networkExtension : NetworkExtension::shared();
}
platform::KeyValueStore &KeyInstallation::standard() const
{
    return m_env.standardDefaults ? *m_env.standardDefaults : platform::KeyValueStore::standard();
}
platform::KeyValueStore &KeyInstallation::group() const
{
    return m_env.groupDefaults ? *m_env.groupDefaults : platform::KeyValueStore::group();
}
void KeyInstallation::publishConfigured(bool configured)
{
    if (m_env.setConfigured) m_env.setConfigured(configured);
}
void KeyInstallation::logKeyDelete(const QString &line) const
{
    if (m_env.logKeyDelete)
        m_env.logKeyDelete(line);
    else
        SupportLog::log(SupportLog::Event::KeyDelete, line);
}

// Disarms the soft delete and forgets the failed installs as a pair, since a count means something
// only while armed. Nothing is written when neither is set.
void KeyInstallation::resetKeySoftDeleteCounters()
{
    platform::KeyValueStore &defaults = standard();
    const bool armed = defaults.boolValue(QString::fromLatin1(keysoftdelete::kArmedKey)).value_or(false);
    const qint64 fails = defaults.intValue(QString::fromLatin1(keysoftdelete::kFailsKey)).value_or(0);
    if (armed || fails >= 1) {
        defaults.remove(QString::fromLatin1(keysoftdelete::kArmedKey));
        defaults.remove(QString::fromLatin1(keysoftdelete::kFailsKey));
    }
}

// --- Installation ----------------------------------------------------------------------------------

QCoro::Task<bool> KeyInstallation::installConfiguration(QString wgQuickConfig)
{
    // Cleared before the extension check, so an install that the check refuses does not leave the
    // error of an earlier one behind.
    m_env.vpn->setLastInstallError(std::nullopt);
    // Without the hook the install goes straight to the save.
    if (m_env.ensureSystemExtensionActive) {
        QPointer<KeyInstallation> guard(this);
        const bool active = co_await m_env.ensureSystemExtensionActive();
        if (!guard || !active) co_return false;
    }
    co_return co_await installWithSoftDeleteBookkeeping(std::move(wgQuickConfig));
}

QCoro::Task<bool> KeyInstallation::installWithSoftDeleteBookkeeping(QString wgQuickConfig)
{
    const auto armed = [this] {
        return standard().boolValue(QString::fromLatin1(keysoftdelete::kArmedKey)).value_or(false);
    };
    // In debug mode 2 an armed install is treated as failed without trying the save. With a
    // threshold of 3, stored counts 0, 1 and 2 take this way and the last of them escalates; a
    // count of 3 gives 4, which is over the threshold, and the real save runs.
    const qint64 fails = standard().intValue(QString::fromLatin1(keysoftdelete::kFailsKey)).value_or(0);
    if (keysoftdelete::isEnabled(group()) && armed() && keysoftdelete::debugMode(group()) == 2 &&
        fails + 1 <= keysoftdelete::failureThreshold(group()))
        co_return co_await handleInstallFailure(std::move(wgQuickConfig));

    QPointer<KeyInstallation> guard(this);
    // The save gets a copy of the text, because the failure path below may need it for a second
    // save.
    const bool saved = co_await saveConfiguration(*m_env.vpn, wgQuickConfig);
    if (!guard) co_return false;
    if (!saved) co_return co_await handleInstallFailure(std::move(wgQuickConfig));
    publishConfigured(true);
    // Must come before the reset, which removes the armed flag tested here.
    if (keysoftdelete::isEnabled(group()) && armed()) logKeyDelete(QStringLiteral("install ok n=0"));
    resetKeySoftDeleteCounters();
    co_return true;
}

// Counts a failed install while the soft delete is armed and, once the threshold is reached,
// replaces the marker profile with a new one. With a threshold of 3, the first two failures are
// only logged as n=1 and n=2, and the third goes on to escalate. True means that the second save
// worked, so the caller sees an ordinary successful install.
QCoro::Task<bool> KeyInstallation::handleInstallFailure(QString wgQuickConfig)
{
    platform::KeyValueStore &defaults = standard();
    // With the feature off or nothing armed, a failure is passed on as it is and leaves no count.
    if (!keysoftdelete::isEnabled(group()) ||
        !defaults.boolValue(QString::fromLatin1(keysoftdelete::kArmedKey)).value_or(false))
        co_return false;
    const qint64 n = defaults.intValue(QString::fromLatin1(keysoftdelete::kFailsKey)).value_or(0) + 1;
    defaults.setInt(QString::fromLatin1(keysoftdelete::kFailsKey), n);
    const QString failLine = QStringLiteral("install fail n=") + QString::number(n);
    if (n < keysoftdelete::failureThreshold(group())) {
        logKeyDelete(failLine);
        co_return false;
    }

    // Escalation: rebuild the profile from scratch.
    QPointer<KeyInstallation> guard(this);
    const auto [list, error] = co_await loadAllManagers(ne());
    if (!guard) co_return false;
    // The count stays at the threshold or above, so the next failed install tries to escalate
    // again.
    if (error) {
        logKeyDelete(failLine);
        co_return false;
    }
    const ManagerPtr found = list ? findTunnelManager(*list) : nullptr;
    // Only a profile that is still a keyless marker may be deleted here; one holding a real
    // configuration is left alone.
    if (found && keysoftdelete::isSoftDeleted(found)) {
        logKeyDelete(failLine);
        const QString escalate = QStringLiteral("escalate n=") + QString::number(n);
        const bool removed = co_await removeConfiguration(*m_env.vpn);
        if (!guard) co_return false;
        if (!removed) {
            logKeyDelete(escalate + QStringLiteral(" rm_fail"));
            co_return false;
        }
        // From here the old profile is gone whatever the second save brings, so the published
        // state and the counters follow the removal at once. If that save fails, the soft delete
        // is no longer armed and later failures are not counted.
        publishConfigured(false);
        resetKeySoftDeleteCounters();
        const bool saved = co_await saveConfiguration(*m_env.vpn, wgQuickConfig);
        if (!guard) co_return false;
        if (saved) publishConfigured(true);
        logKeyDelete(escalate + (saved ? QStringLiteral(" ok") : QStringLiteral(" fail")));
        co_return saved;
    }
    // The counters refer to a marker that no longer exists, so they are dropped instead of
    // escalating on every further failure.
    resetKeySoftDeleteCounters();
    logKeyDelete(failLine + QStringLiteral(" no_marker"));
    co_return false;
}

// --- Removal ---------------------------------------------------------------------------------------

QCoro::Task<bool> KeyInstallation::removeVPNConfiguration(QString reason)
{
    // Just these two reasons keep the profile as a marker; any other reason removes it fully even
    // with the feature on.
    if (keysoftdelete::isEnabled(group()) &&
        (reason == QLatin1String("settings_delete") || reason == QLatin1String("key_null")))
        co_return co_await softRemoveConfiguration(std::move(reason));

    QPointer<KeyInstallation> guard(this);
    const bool removed = co_await fullRemoval();
    // The removal has already happened, so its result is returned even if this object is gone.
    if (!guard) co_return removed;
    if (keysoftdelete::isEnabled(group()))
        logKeyDelete(QStringLiteral("full by=") + tagFor(reason) + (removed ? QString() : QStringLiteral(" fail")));
    co_return removed;
}

// Publishes and resets only after a removal that worked; after a failed one the profile is still
// there, and so are its state and counters.
QCoro::Task<bool> KeyInstallation::fullRemoval()
{
    QPointer<KeyInstallation> guard(this);
    const bool removed = co_await removeConfiguration(*m_env.vpn);
    if (guard && removed) {
        publishConfigured(false);
        resetKeySoftDeleteCounters();
    }
    co_return removed;
}

QCoro::Task<bool> KeyInstallation::softRemoveConfiguration(QString reason)
{
    // A second request during a running one gets false at once and does not wait for the first.
    // Each way out below clears the flag, except where the object itself is gone.
    if (m_softRemoveInFlight) co_return false;
    m_softRemoveInFlight = true;
    const QString tag = tagFor(reason);

    QPointer<KeyInstallation> guard(this);
    SoftRemoveOutcome outcome;
    const auto [list, error] = co_await loadAllManagers(ne());
    if (!guard) co_return false;
    if (error) {
        outcome.kind = SoftRemoveKind::LoadFailed;
        outcome.error = error;
    } else if (const ManagerPtr found = list ? findTunnelManager(*list) : nullptr; !found) {
        outcome.kind = SoftRemoveKind::NotFound;
        // Separates an empty list, logged with "none", from a list holding only profiles that are
        // not the tunnel's.
        outcome.listEmpty = !list || list->isEmpty();
    } else if (keysoftdelete::isSoftDeleted(found)) {
        outcome.kind = SoftRemoveKind::Noop;
    } else {
        outcome = co_await writeSoftDeleteMarker(found, false);
        if (!guard) co_return false;
    }

    platform::KeyValueStore &defaults = standard();
    switch (outcome.kind) {
    case SoftRemoveKind::Soft:
        m_softRemoveInFlight = false;
        publishConfigured(false);
        // Arms the failure count: from now on failed installs add up from 0 towards the escalation
        // in handleInstallFailure().
        defaults.setBool(QString::fromLatin1(keysoftdelete::kArmedKey), true);
        defaults.setInt(QString::fromLatin1(keysoftdelete::kFailsKey), 0);
        logKeyDelete(QStringLiteral("soft by=") + tag + (outcome.retried ? QStringLiteral(" retry") : QString()));
        co_return true;
    case SoftRemoveKind::Noop:
        m_softRemoveInFlight = false;
        // The marker was already there, so the armed flag and the count are left alone; deleting
        // twice does not wipe out failures counted in between.
        publishConfigured(false);
        logKeyDelete(QStringLiteral("soft by=") + tag + QStringLiteral(" noop"));
        co_return true;
    case SoftRemoveKind::NotFound:
    case SoftRemoveKind::LoadFailed: {
        // There is no profile at hand to turn into a marker, so the removal goes through the VPN
        // object instead.
        const bool removed = co_await fullRemoval();
        if (!guard) co_return removed;
        m_softRemoveInFlight = false;
        QString line = QStringLiteral("full by=") + tag;
        if (outcome.kind == SoftRemoveKind::LoadFailed)
            line += QStringLiteral(" err=") + keysoftdelete::classifyTunnelError(*outcome.error);
        else if (outcome.listEmpty)
            line += QStringLiteral(" none");
        if (!removed) line += QStringLiteral(" fail");
        logKeyDelete(line);
        co_return removed;
    }
    case SoftRemoveKind::Fallback: {
        QString line = QStringLiteral("fallback by=") + tag + QStringLiteral(" err=") +
                       keysoftdelete::classifyTunnelError(*outcome.error) +
                       (outcome.retried ? QStringLiteral(" retry") : QString());
        // The marker could not be saved and writeSoftDeleteMarker() removed the profile instead.
        // No removal error means the key is gone, which the caller asked for, so this counts as
        // success.
        if (!outcome.removalError) {
            m_softRemoveInFlight = false;
            publishConfigured(false);
            resetKeySoftDeleteCounters();
            logKeyDelete(line);
            co_return true;
        }
        // Neither the marker nor the direct removal worked; the full removal is the last attempt
        // and alone decides the result.
        const bool removed = co_await fullRemoval();
        if (!guard) co_return removed;
        m_softRemoveInFlight = false;
        line += QStringLiteral(" rm=") + keysoftdelete::classifyTunnelError(*outcome.removalError) +
                QStringLiteral(" full ") + (removed ? QStringLiteral("ok") : QStringLiteral("fail"));
        logKeyDelete(line);
        co_return removed;
    }
    }
    m_softRemoveInFlight = false;
    co_return false;
}

// Stops the tunnel, empties the loaded profile and saves it. If the save fails because the loaded
// copy is stale, the profile is loaded again and marked once more; if that does not help, the
// profile is removed. The caller publishes the state and does the bookkeeping from the returned
// outcome.
QCoro::Task<KeyInstallation::SoftRemoveOutcome> KeyInstallation::writeSoftDeleteMarker(ManagerPtr manager, bool retried)
{
    if (const auto session = manager->connection()) {
        const VPNStatus status = session->status();
        if (status == VPNStatus::Connected || status == VPNStatus::Connecting || status == VPNStatus::Reasserting) {
            // Counted before the stop is requested, so the stop is already on record as the
            // application's own when the tunnel starts to go down.
            VPN::countAppStop();
            session->stopTunnel();
        }
    }
    manager->protocolConfiguration = keysoftdelete::makeSoftDeletedProtocol();
    // Disabled and stripped of its on-demand rules, so that the system does not try to bring up a
    // tunnel that has no key.
    manager->isEnabled = false;
    manager->isOnDemandEnabled = false;
    manager->onDemandRules.clear();

    NetworkExtension &layer = ne();
    QPointer<KeyInstallation> guard(this);
    std::optional<VPNError> saveError;
    // Debug mode 1 leaves the save out and supplies an error, which sends the run through the
    // failure handling below.
    if (keysoftdelete::debugMode(group()) == 1)
        saveError = VPNError::vpn(VPNError::ConfigurationInvalid, QStringLiteral("marker save skipped (debug)"));
    else
        saveError = co_await saveManager(layer, manager);
    if (!guard) co_return SoftRemoveOutcome{};

    if (!saveError) {
        // Loaded again after the save so that the VPN object works with the stored profile and not
        // with the instance edited here.
        const auto [list, error] = co_await loadAllManagers(layer);
        if (!guard) co_return SoftRemoveOutcome{};
        ManagerPtr current;
        if (list) {
            current = findTunnelManager(*list);
            if (!current && !list->isEmpty()) current = list->first();
        }
        m_env.vpn->setTunnelManager(current);
        // Comes after the new manager is set, because the status to watch is now that manager's.
        m_env.vpn->observeTunnelStatus();
        co_return SoftRemoveOutcome{SoftRemoveKind::Soft, retried, false, std::nullopt, std::nullopt};
    }

    // The retried flag limits this to one further round: the inner call arrives with true and goes
    // on to the removal below.
    if (!retried && keysoftdelete::isConfigurationStale(*saveError)) {
        const auto [list, error] = co_await loadAllManagers(layer);
        if (!guard) co_return SoftRemoveOutcome{};
        // A failed load is treated like a missing profile and leads to the removal of the manager
        // in hand.
        const ManagerPtr found = (!error && list) ? findTunnelManager(*list) : nullptr;
        // The profile became a marker in the meantime, so there is nothing left to write.
        if (found && keysoftdelete::isSoftDeleted(found))
            co_return SoftRemoveOutcome{SoftRemoveKind::Noop, false, false, std::nullopt, std::nullopt};
        if (found) co_return co_await writeSoftDeleteMarker(found, true);
        const auto removalError = co_await removeManager(layer, manager);
        co_return SoftRemoveOutcome{SoftRemoveKind::Fallback, true, false, saveError, removalError};
    }

    const auto removalError = co_await removeManager(layer, manager);
    if (!guard) co_return SoftRemoveOutcome{};
    // Lets go of the manager only once it is really removed; otherwise the VPN object keeps it for
    // the full removal that follows.
    if (!removalError) m_env.vpn->setTunnelManager(nullptr);
    co_return SoftRemoveOutcome{SoftRemoveKind::Fallback, retried, false, saveError, removalError};
}

// --- Existence check -------------------------------------------------------------------------------

QCoro::Task<bool> KeyInstallation::checkConfigurationExists()
{
    QPointer<KeyInstallation> guard(this);
    const auto [list, error] = co_await loadAllManagers(ne());
    // A failed load reads as no configuration, but it proves nothing about the marker, so the
    // counters stay untouched.
    if (!guard || error) co_return false;
    const ManagerPtr found = list ? findTunnelManager(*list) : nullptr;
    const bool marker = found && keysoftdelete::isSoftDeleted(found);
    // With the feature off, any tunnel profile that is not a marker counts as configured, and a
    // leftover marker is removed in the background. With it on, the profile must hold a
    // configuration text.
    if (!keysoftdelete::isEnabled(group())) {
        if (found && !marker) co_return true;
        if (marker) normalizeSoftDeleteMarker(found);
        co_return false;
    }
    const bool configured = found && hasWgQuickConfig(found);
    // Armed with neither a marker nor a configured profile means that the marker went away by
    // other means, so its bookkeeping is dropped.
    if (standard().boolValue(QString::fromLatin1(keysoftdelete::kArmedKey)).value_or(false) && !marker && !configured)
        resetKeySoftDeleteCounters();
    co_return configured;
}

void KeyInstallation::normalizeSoftDeleteMarker(ManagerPtr marker)
{
    // The existence check may run again before the removal has finished; one removal at a time is
    // enough.
    if (m_gateOffNormalizeInFlight) return;
    m_gateOffNormalizeInFlight = true;
    // The completion runs on the layer's thread: the guard is taken here, on ours.
    const QPointer<QObject> guard(this);
    ne().removeFromPreferences(marker, [this, guard](std::optional<VPNError>) {
        // The flag and the counters are touched only on this object's thread. The removal's error
        // is ignored: if the marker is still there, the next existence check starts another
        // removal.
        postTo(guard, [this] {
            m_gateOffNormalizeInFlight = false;
            resetKeySoftDeleteCounters();
        });
    });
}

} // namespace tunnel
