// The connection manager's side of the tunnel extension: activation and the launch-time update,
// and the rewrite of the extras snapshot in the tunnel profile.

#include "health/healthprotocols.h"
#include "platform/bundle/bundleinfo.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "tunnel/mainthread.h"
#include "tunnel/obfuscationwatch.h"
#include "tunnel/providermessage.h"
#include "tunnel/tunnelextrassync.h"
#include "tunnel/vpnmanager.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaytoast.h"

#include <QPointer>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::VPNError;
using Kind = SystemExtensionState::Kind;

namespace {

std::function<ui::OverlayDialog(std::function<void()>)> &installedReconnectFailedDialog()
{
    static std::function<ui::OverlayDialog(std::function<void()>)> factory;
    return factory;
}

struct Loaded {
    std::optional<ManagerList> managers;
    std::optional<VPNError> error;
};

QCoro::Task<Loaded> loadManagers(platform::netext::NetworkExtension &ne)
{
    platform::netext::NetworkExtension *layer = &ne;
    CallbackAwaiter<Loaded> load{[layer](std::function<void(Loaded)> done) {
        layer->loadAllFromPreferences([done](std::optional<ManagerList> m, std::optional<VPNError> e) {
            done({m, e});
        });
    }};
    const Loaded loaded = co_await load;
    co_return loaded;
}

QCoro::Task<std::optional<VPNError>> saveManager(platform::netext::NetworkExtension &ne, ManagerPtr manager)
{
    platform::netext::NetworkExtension *layer = &ne;
    CallbackAwaiter<std::optional<VPNError>> save{[layer, manager](std::function<void(std::optional<VPNError>)> done) {
        layer->saveToPreferences(manager, [done](std::optional<VPNError> e) { done(e); });
    }};
    const std::optional<VPNError> error = co_await save;
    co_return error;
}

} // namespace

QString systemExtensionStateLogName(const SystemExtensionState &state)
{
    switch (state.kind) {
    case Kind::Unknown:
        return QStringLiteral("unknown");
    case Kind::Activating:
        return QStringLiteral("activating");
    case Kind::Active:
        return QStringLiteral("active");
    case Kind::NeedsApproval:
        return QStringLiteral("needsApproval");
    case Kind::NeedsReboot:
        return QStringLiteral("needsReboot");
    case Kind::Failed:
        return QStringLiteral("failed(\"") + state.message + QStringLiteral("\")");
    }
    return {};
}

// ---- Extras in the tunnel profile ---------------------------------------------------------------

QCoro::Task<bool> VPNManager::pushProviderExtras()
{
    QPointer<VPNManager> guard(this);
    platform::netext::NetworkExtension &ne = m_env.vpn.ne();
    const Loaded loaded = co_await loadManagers(ne);
    if (!guard || loaded.error || !loaded.managers) co_return false;
    const ManagerPtr manager = findTunnelManager(*loaded.managers);
    if (!manager || !manager->protocolConfiguration) co_return false;

    const platform::netext::ProviderConfiguration current = manager->protocolConfiguration->providerConfiguration;
    const ExtrasMap snapshot = m_env.vpn.extrasSnapshot ? m_env.vpn.extrasSnapshot() : ExtrasMap{};
    bool changed = false;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QVariant stored = current.value(it.key());
        const QString text = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
        if (text != it.value()) {
            changed = true;
            break;
        }
    }
    if (!changed) co_return true;

    platform::netext::ProviderConfiguration updated = current;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
        updated.insert(it.key(), it.value());
    manager->protocolConfiguration->providerConfiguration = updated;
    const std::optional<VPNError> saveError = co_await saveManager(ne, manager);
    if (!guard || saveError) co_return false;

    const Loaded reloaded = co_await loadManagers(ne);
    if (!guard) co_return false;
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

void VPNManager::installReconnectFailedDialog(std::function<ui::OverlayDialog(std::function<void()>)> factory)
{
    installedReconnectFailedDialog() = std::move(factory);
}

QString VPNManager::rebootInstruction()
{
    return QStringLiteral("Для завершения установки расширения перезагрузите компьютер.");
}

SystemExtensionManager &VPNManager::systemExtensions() const
{
    return m_env.systemExtensions ? *m_env.systemExtensions : SystemExtensionManager::shared();
}

ui::OverlayCenter &VPNManager::overlays() const
{
    return m_env.overlays ? *m_env.overlays : ui::OverlayCenter::shared();
}

int VPNManager::osMajorVersion() const
{
    return m_env.osMajorVersion ? m_env.osMajorVersion() : platform::BundleInfo::shared().osVersion().major;
}

void VPNManager::postConnectionFailed(const QString &text)
{
    notifications().post(QString::fromLatin1(kVPNConnectionFailed), {{QStringLiteral("object"), text}});
}

QCoro::Task<SystemExtensionState> VPNManager::runActivation()
{
    setSystemExtensionState({Kind::Activating, {}});
    QPointer<VPNManager> guard(this);
    SystemExtensionManager &extensions = systemExtensions();
    SystemExtensionState result;
    if (const auto locationError = extensions.checkAppLocation()) {
        result = SystemExtensionState::failed(locationError->description(osMajorVersion()));
    } else if (co_await extensions.isCurrentVersionInstalled()) {
        result = {Kind::Active, {}};
    } else {
        const SystemExtensionActivation activation = co_await extensions.activate();
        if (activation.error) {
            result = SystemExtensionState::failed(activation.error->description(osMajorVersion()));
        } else {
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
    if (guard) setSystemExtensionState(result);
    co_return result;
}

QCoro::Task<bool> VPNManager::ensureSystemExtensionActive()
{
    QPointer<VPNManager> guard(this);
    const SystemExtensionState state = co_await runActivation();
    if (!guard) co_return false;
    switch (state.kind) {
    case Kind::Active:
        co_return true;
    case Kind::NeedsApproval:
        postConnectionFailed(sysextApprovalInstruction(osMajorVersion()));
        break;
    case Kind::NeedsReboot:
        postConnectionFailed(rebootInstruction());
        break;
    case Kind::Failed:
        postConnectionFailed(state.message);
        break;
    case Kind::Unknown:
    case Kind::Activating:
        break;
    }
    co_return false;
}

QCoro::Task<bool> VPNManager::refreshSystemExtensionState()
{
    if (m_systemExtensionState.kind != Kind::NeedsApproval) co_return false;
    QPointer<VPNManager> guard(this);
    const bool active = co_await systemExtensions().isExtensionActive();
    if (!guard || !active || m_systemExtensionState.kind != Kind::NeedsApproval) co_return false;
    setSystemExtensionState({Kind::Active, {}});
    co_return true;
}

QCoro::Task<> VPNManager::checkSystemExtensionUpdate()
{
    QPointer<VPNManager> guard(this);
    SystemExtensionManager &extensions = systemExtensions();
    if (extensions.checkAppLocation()) co_return;
    const std::optional<QString> expected = extensions.expectedExtensionVersion();
    if (!expected) co_return;
    const std::optional<QString> installed = co_await extensions.installedVersion();
    if (!guard || !installed || *installed == *expected) co_return;

    const QString counterKey = QString::fromLatin1(kRefreshAttemptsPrefix) + *expected;
    const qint64 attempts = standard().intValue(counterKey).value_or(0);
    if (attempts >= 2) co_return; // left to the next connect
    standard().setInt(counterKey, attempts + 1);

    // The profile may still be loading at launch; go on without it after 3 s.
    const auto waitStart = clock().continuous();
    while (!m_vpnViewModel->tunnelManager() && clock().continuous() - waitStart < kManagerLoadWait) {
        co_await platform::sleepFor(kManagerLoadPoll, {}, scheduler());
        if (!guard) co_return;
    }

    const bool vpnOn =
        m_connectionState == ConnectionState::Connected || m_connectionState == ConnectionState::Connecting;
    log(SupportLog::Event::AppUpdate, QStringLiteral("sysext ") + *installed + QStringLiteral("->") + *expected +
                                          QStringLiteral(" vpn=") +
                                          (vpnOn ? QStringLiteral("on") : QStringLiteral("off")));
    if (vpnOn)
        co_await replaceExtensionWhileConnected(*installed, *expected);
    else
        co_await replaceExtensionQuietly(*installed, *expected);
}

QCoro::Task<> VPNManager::replaceExtensionWhileConnected(QString installed, QString expected)
{
    Q_UNUSED(installed);
    Q_UNUSED(expected);
    QPointer<VPNManager> guard(this);
    ui::OverlayToast progress;
    progress.id = QString::fromLatin1(kUpdateToastId);
    progress.text = QStringLiteral("Обновление применяется, переподключаем…");
    progress.style = ui::OverlayToastStyle::Progress;
    progress.haptic = true;
    overlays().show(progress);
    if (auto *e = engine()) e->resetHealth(health::SmartStatusResetReason::ServerChange);
    m_isServerChangeInProgress = true;

    co_await reconnectIfActive();
    if (!guard) co_return;

    auto settled = [this] {
        const Kind kind = m_systemExtensionState.kind;
        return m_connectionState == ConnectionState::Connected || kind == Kind::NeedsApproval ||
               kind == Kind::NeedsReboot || kind == Kind::Failed;
    };
    const auto waitStart = clock().continuous();
    while (!settled() && clock().continuous() - waitStart < kReconnectResultWait) {
        co_await platform::sleepFor(kReconnectResultPoll, {}, scheduler());
        if (!guard) co_return;
    }

    const bool connected = m_connectionState == ConnectionState::Connected;
    const Kind kind = m_systemExtensionState.kind;
    if (connected) {
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext reconnect ok"));
        overlays().show(ui::OverlayToast::success(QStringLiteral("Обновление применено"), true));
    } else if (kind == Kind::Unknown || kind == Kind::Activating || kind == Kind::Active) {
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext reconnect fail timeout"));
        auto factory = m_env.reconnectFailedDialog ? m_env.reconnectFailedDialog : installedReconnectFailedDialog();
        if (factory) {
            overlays().present(factory([guard] {
                platform::startTask(guard, [guard]() -> QCoro::Task<> {
                    if (guard) co_await guard->connect(false);
                });
            }));
        }
    } else {
        log(SupportLog::Event::AppUpdate,
            QStringLiteral("sysext reconnect fail ") + systemExtensionStateLogName(m_systemExtensionState));
    }

    if (auto *e = engine())
        e->onServerChangeFinished(connected);
    else
        m_isServerChangeInProgress = false; // nobody else would end the server-change mode
    overlays().hideToast(QString::fromLatin1(kUpdateToastId));
}

QCoro::Task<> VPNManager::replaceExtensionQuietly(QString installed, QString expected)
{
    Q_UNUSED(installed);
    Q_UNUSED(expected);
    QPointer<VPNManager> guard(this);
    const SystemExtensionState state = co_await runActivation();
    if (!guard) co_return;
    switch (state.kind) {
    case Kind::Active:
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext quiet ok"));
        break;
    case Kind::NeedsApproval:
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext quiet approval"));
        break;
    case Kind::NeedsReboot:
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext quiet reboot"));
        break;
    case Kind::Failed:
        log(SupportLog::Event::AppUpdate, QStringLiteral("sysext quiet fail"));
        break;
    case Kind::Unknown:
    case Kind::Activating:
        break;
    }
}

} // namespace tunnel

namespace tunnel {

// ---- Telemetry, the obfuscation watch and the process hooks ----------------------------------------

std::unique_ptr<TunnelTelemetryReader> VPNManager::makeTelemetryReader() const
{
    TunnelTelemetryReader::Environment env = TunnelTelemetryReader::environmentFor(m_vpnViewModel);
    env.networkExtension = &m_env.vpn.ne();
    env.clock = &clock();
    env.scheduler = &scheduler();
    return std::make_unique<TunnelTelemetryReader>(std::move(env));
}

QCoro::Task<> VPNManager::runObfuscationWatch(platform::CancellationToken token)
{
    QPointer<VPNManager> guard(this);
    std::shared_ptr<TunnelTelemetryReader> reader = makeTelemetryReader();
    ObfuscationWatchEnvironment env;
    env.clock = &clock();
    env.scheduler = &scheduler();
    env.stillConnected = [guard] { return guard && guard->m_connectionState == ConnectionState::Connected; };
    env.poll = [guard, reader](platform::CancellationToken t) -> QCoro::Task<std::optional<QByteArray>> {
        std::shared_ptr<platform::netext::TunnelSession> session;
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
    co_await tunnel::runObfuscationWatch(std::move(env), token);
}

VPNManager::Environment VPNManager::processEnvironment()
{
    Environment env;
    env.vpn.extrasSnapshot = [] { return TunnelExtrasSync::shared().snapshot(); };
    env.ensureSystemExtensionActive = []() -> QCoro::Task<bool> {
        const bool active = co_await VPNManager::shared().ensureSystemExtensionActive();
        co_return active;
    };
    env.pushGeoIPIfNeeded = [] {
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
