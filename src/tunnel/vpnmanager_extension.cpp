// The connection manager's hand-overs to its parts (the extension flow, the key installation), and
// the rewrite of the extras snapshot in the tunnel profile.

#include "health/healthprotocols.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "tunnel/keysoftdelete.h"
#include "tunnel/preferencescalls.h"
#include "tunnel/obfuscationwatch.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelextrassync.h"
#include "tunnel/vpnmanager.h"

#include <QPointer>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::VPNError;
using Kind = SystemExtensionState::Kind;

namespace {
std::function<void(const TunnelOutcome &)> &installedOutcomeReceiver()
{
    static std::function<void(const TunnelOutcome &)> receiver;
    return receiver;
}
} // namespace

// There is one slot for the process: a later receiver replaces the earlier one, and an empty
// function stops delivery, since the report hook tests it before the call.
void VPNManager::installOutcomeReceiver(std::function<void(const TunnelOutcome &)> receiver)
{
    installedOutcomeReceiver() = std::move(receiver);
}

// ---- Extras in the tunnel profile ---------------------------------------------------------------

QCoro::Task<bool> VPNManager::pushProviderExtras()
{
    QPointer<VPNManager> guard(this);
    platform::netext::NetworkExtension &ne = m_env.vpn.ne();
    const LoadedManagers loaded = co_await loadAllManagers(ne);
    if (!guard || loaded.error || !loaded.managers) co_return false;
    const ManagerPtr manager = findTunnelManager(*loaded.managers);
    // Without a profile there is nothing to write into; the push never creates one and returns
    // false.
    if (!manager || !manager->protocolConfiguration) co_return false;

    const platform::netext::ProviderConfiguration current = manager->protocolConfiguration->providerConfiguration;
    const ExtrasMap snapshot = m_env.vpn.extrasSnapshot ? m_env.vpn.extrasSnapshot() : ExtrasMap{};
    bool changed = false;
    // Only the snapshot's keys are compared. Keys found in the profile alone neither count as a
    // change nor get removed.
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QVariant stored = current.value(it.key());
        // A stored value that is not a string reads as empty: a number 5 differs from the text "5"
        // and is rewritten as text. A missing key equals an empty snapshot value and causes no
        // save.
        const QString text = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
        if (text != it.value()) {
            changed = true;
            break;
        }
    }
    if (!changed) co_return true;

    // Starting from a copy of the current map keeps entries the snapshot does not name, such as
    // wgQuickConfig, without which installedConfiguration() would find no key.
    platform::netext::ProviderConfiguration updated = current;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
        updated.insert(it.key(), it.value());
    manager->protocolConfiguration->providerConfiguration = updated;
    const std::optional<VPNError> saveError = co_await saveManager(ne, manager);
    if (!guard || saveError) co_return false;

    const LoadedManagers reloaded = co_await loadAllManagers(ne);
    if (!guard) co_return false;
    // The view model gets the manager object loaded after the save. If that reload yields no list
    // it gets null, yet the result is still true because the extras were saved.
    m_vpnViewModel->setTunnelManager(reloaded.managers ? findTunnelManager(*reloaded.managers) : nullptr);
    m_vpnViewModel->observeTunnelStatus();
    co_return true;
}

QCoro::Task<bool> VPNManager::pushNetProfileToTunnel()
{
    const bool ok = co_await pushProviderExtras();
    co_return ok;
}

// ---- The tunnel extension ----------------------------------------------------------------------

QCoro::Task<bool> VPNManager::ensureSystemExtensionActive()
{
    const bool active = co_await m_extensionFlow->ensureActive();
    co_return active;
}

QCoro::Task<bool> VPNManager::refreshSystemExtensionState()
{
    const bool approved = co_await m_extensionFlow->refreshState();
    co_return approved;
}

QCoro::Task<> VPNManager::checkSystemExtensionUpdate()
{
    co_await m_extensionFlow->checkForUpdate();
}

// ---- Key installation and removal ------------------------------------------------------------------

QCoro::Task<bool> VPNManager::installConfiguration(QString wgQuickConfig)
{
    const bool ok = co_await m_keys->installConfiguration(std::move(wgQuickConfig));
    co_return ok;
}

QCoro::Task<bool> VPNManager::removeVPNConfiguration(QString reason)
{
    const bool ok = co_await m_keys->removeVPNConfiguration(std::move(reason));
    co_return ok;
}

QCoro::Task<bool> VPNManager::checkConfigurationExists()
{
    const bool exists = co_await m_keys->checkConfigurationExists();
    co_return exists;
}

namespace {

// Our profile's protocol, unless loading fails, there is none or it is soft-deleted.
QCoro::Task<std::optional<platform::netext::TunnelProviderProtocol>>
usableProtocol(platform::netext::NetworkExtension &ne)
{
    const auto [list, error] = co_await loadAllManagers(ne);
    if (error || !list) co_return std::nullopt;
    const platform::netext::ManagerPtr found = findTunnelManager(*list);
    // The null test must come first, as the later conditions use the profile. A soft-deleted
    // profile still exists in the system but is treated here as absent.
    if (!found || keysoftdelete::isSoftDeleted(found) || !found->protocolConfiguration) co_return std::nullopt;
    // The protocol is returned as a copy, so callers can read it after the loaded list has gone.
    co_return std::optional<platform::netext::TunnelProviderProtocol>(*found->protocolConfiguration);
}

} // namespace

QCoro::Task<std::optional<QString>> VPNManager::installedConfiguration()
{
    const auto protocol = co_await usableProtocol(m_env.vpn.ne());
    if (!protocol) co_return std::nullopt;
    const QString text = protocol->providerConfiguration.value(QStringLiteral("wgQuickConfig")).toString();
    // An absent wgQuickConfig entry also converts to an empty string, so this one test covers both
    // a missing and an empty value.
    if (text.isEmpty()) co_return std::nullopt;
    co_return std::optional<QString>(text);
}

QCoro::Task<std::optional<QString>> VPNManager::installedServerAddress()
{
    const auto protocol = co_await usableProtocol(m_env.vpn.ne());
    if (!protocol) co_return std::nullopt;
    co_return std::optional<QString>(protocol->serverAddress);
}

} // namespace tunnel

namespace tunnel {

// ---- Telemetry, the obfuscation watch and the process hooks ----------------------------------------

std::unique_ptr<TunnelTelemetryReader> VPNManager::makeTelemetryReader() const
{
    TunnelTelemetryReader::Environment env = TunnelTelemetryReader::environmentFor(m_vpnViewModel);
    // The reader must use the manager's own network extension, clock and scheduler, so that an
    // injected environment governs its timeouts as well.
    env.networkExtension = &m_env.vpn.ne();
    env.clock = &clock();
    env.scheduler = &scheduler();
    return std::make_unique<TunnelTelemetryReader>(std::move(env));
}

QCoro::Task<> VPNManager::runObfuscationWatch(platform::CancellationToken token)
{
    QPointer<VPNManager> guard(this);
    // Shared ownership lets the poll lambda and its copies keep the reader alive for as long as a
    // poll can still be made.
    std::shared_ptr<TunnelTelemetryReader> reader = makeTelemetryReader();
    ObfuscationWatchEnvironment env;
    env.clock = &clock();
    env.scheduler = &scheduler();
    env.stillConnected = [guard] { return guard && guard->connectionState() == ConnectionState::Connected; };
    // The captures live in the lambda object, not in the coroutine frame, so the lambda must
    // outlive each poll it has started.
    env.poll = [guard, reader](platform::CancellationToken t) -> QCoro::Task<std::optional<QByteArray>> {
        std::shared_ptr<platform::netext::TunnelSession> session;
        // The session is looked up anew for each poll, so a manager replaced by
        // pushProviderExtras() is picked up. It stays null when the manager or the profile is
        // gone.
        if (guard) {
            if (const ManagerPtr manager = guard->m_vpnViewModel->tunnelManager()) session = manager->connection();
        }
        const std::optional<QByteArray> reply = co_await reader->sendWithTimeout(
            session, providerMessage(ProviderCommand::RuntimeStatistics), obfuscationWatch::kReplyTimeoutMs, t);
        co_return reply;
    };
    env.log = [guard](SupportLog::Event event, const QString &line) {
        if (guard) guard->log(event, line);
    };
    // The namespace prefix is needed: without it the name would resolve to this member function
    // instead of the free one.
    co_await tunnel::runObfuscationWatch(std::move(env), token);
}

VPNManager::Environment VPNManager::processEnvironment()
{
    Environment env;
    env.report = [](const TunnelOutcome &outcome) {
        // The receiver is looked up at each outcome, so it may be installed or replaced after this
        // environment was built.
        if (const auto &receiver = installedOutcomeReceiver()) receiver(outcome);
    };
    env.vpn.extrasSnapshot = [] { return TunnelExtrasSync::shared().snapshot(); };
    env.ensureSystemExtensionActive = []() -> QCoro::Task<bool> {
        // shared() is called inside the hook, not while the environment is being put together,
        // because the shared manager is itself built from this environment.
        const bool active = co_await VPNManager::shared().ensureSystemExtensionActive();
        co_return active;
    };
    env.pushGeoIPIfNeeded = [] {
        // The hook returns nothing and cannot be awaited, so the push runs as a task of its own
        // and its caller does not learn the result.
        platform::startTask(nullptr,
                            []() -> QCoro::Task<> { co_await TunnelExtrasSync::shared().pushGeoIPIfNeeded(false); });
    };
    env.obfuscationWatch = [](platform::CancellationToken token) -> QCoro::Task<> {
        co_await VPNManager::shared().runObfuscationWatch(token);
    };
    // The API client reaches the extras sync through its receiver.
    TunnelExtrasSync::shared();
    return env;
}

} // namespace tunnel
