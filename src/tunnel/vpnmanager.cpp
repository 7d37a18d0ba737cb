#include "tunnel/vpnmanager.h"

#include "api/client/iosfixesflags.h"
#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "health/healthprotocols.h"
#include "diagnostics/onboardingtrace.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "tunnel/keysoftdelete.h"
#include "tunnel/mainthread.h"
#include "tunnel/netprofilestorage.h"
#include "tunnel/providermessage.h"
#include "tunnel/textutil.h"
#include "tunnel/wgconfig.h"

#include <QPointer>

namespace tunnel {

using platform::netext::ManagerList;
using platform::netext::ManagerPtr;
using platform::netext::TunnelSession;
using platform::netext::VPNError;
using platform::netext::VPNStatus;

namespace {

VPNManager *g_shared = nullptr;

} // namespace

// --- Creation and collaborators ------------------------------------------------------------------

VPNManager::VPNManager(Environment env, QObject *parent) : QObject(parent), m_env(std::move(env))
{
    // 1. The view model, with the key soft-delete gate of its start.
    VPNEnvironment vpnEnv = m_env.vpn;
    if (!vpnEnv.isKeySoftDeleteEnabled) {
        platform::KeyValueStore *suite = m_env.vpn.groupDefaults;
        vpnEnv.isKeySoftDeleteEnabled = [suite] {
            return keysoftdelete::isEnabled(suite ? *suite : platform::KeyValueStore::group());
        };
    }
    if (!vpnEnv.logKeyDelete) {
        auto logFn = m_env.log;
        vpnEnv.logKeyDelete = [logFn](const QString &line) {
            if (logFn)
                logFn(SupportLog::Event::KeyDelete, line);
            else
                SupportLog::log(SupportLog::Event::KeyDelete, line);
        };
    }
    m_vpnViewModel = new VPNViewModel(std::move(vpnEnv), this);

    // Its parts.
    QPointer<VPNManager> guard(this);
    KeyInstallation::Environment keysEnv;
    keysEnv.networkExtension = &m_env.vpn.ne();
    keysEnv.vpn = m_vpnViewModel;
    keysEnv.standardDefaults = m_env.standardDefaults;
    keysEnv.groupDefaults = &m_env.vpn.defaults();
    keysEnv.ensureSystemExtensionActive = m_env.ensureSystemExtensionActive;
    keysEnv.setConfigured = [guard](bool configured) {
        if (guard) guard->setConfigured(configured);
    };
    keysEnv.logKeyDelete = [guard](const QString &line) {
        if (guard) guard->log(SupportLog::Event::KeyDelete, line);
    };
    m_keys = new KeyInstallation(std::move(keysEnv), this);

    ExtensionUpdateFlow::Environment flowEnv;
    flowEnv.standardDefaults = m_env.standardDefaults;
    flowEnv.clock = &clock();
    flowEnv.scheduler = &scheduler();
    flowEnv.systemExtensions = m_env.systemExtensions;
    flowEnv.osMajorVersion = m_env.osMajorVersion;
    flowEnv.log = [guard](SupportLog::Event event, const QString &line) {
        if (guard) guard->log(event, line);
    };
    flowEnv.report = [guard](const TunnelOutcome &outcome) {
        if (guard) guard->report(outcome);
    };
    flowEnv.connectionState = [guard] { return guard ? guard->m_connectionState : ConnectionState::Disconnected; };
    flowEnv.hasTunnelProfile = [guard] { return guard && guard->m_vpnViewModel->tunnelManager() != nullptr; };
    flowEnv.reconnectIfActive = [guard]() -> QCoro::Task<ReconnectResult> {
        if (!guard) co_return ReconnectResult::NotActive;
        const ReconnectResult result = co_await guard->reconnectIfActiveFor();
        co_return result;
    };
    flowEnv.setServerChangeInProgress = [guard](bool inProgress) {
        if (guard) guard->m_isServerChangeInProgress = inProgress;
    };
    flowEnv.engine = [guard] { return guard ? guard->engine() : nullptr; };
    m_extensionFlow = new ExtensionUpdateFlow(std::move(flowEnv), this);
    QObject::connect(m_extensionFlow, &ExtensionUpdateFlow::stateChanged, this,
                     &VPNManager::systemExtensionStateChanged);

    // 2. The view model's status, then the first configuration check.
    observeViewModelStatus();

    // 3. Our profile becomes the view model's manager.
    m_vpnViewModel->loadManagers();

    // 4. The system's status and configuration notifications, for any session.
    auto &ne = m_env.vpn.ne();
    QObject::connect(
        &ne, &platform::netext::NetworkExtension::statusDidChange, this,
        [this](TunnelSession *session) { vpnStatusDidChange(session); }, Qt::QueuedConnection);
    QObject::connect(
        &ne, &platform::netext::NetworkExtension::configurationDidChange, this, [this] { vpnConfigurationDidChange(); },
        Qt::QueuedConnection);

    // 5. Requests of other processes.
    CrossProcessRequests::Environment requestsEnv;
    requestsEnv.groupDefaults = &m_env.vpn.defaults();
    requestsEnv.clock = &clock();
    requestsEnv.darwinCenter = m_env.darwinCenter;
    requestsEnv.disconnect = [guard] {
        platform::startTask(guard, [guard]() -> QCoro::Task<> {
            if (guard) co_await guard->disconnect();
        });
    };
    m_requests = new CrossProcessRequests(std::move(requestsEnv), this);

    // 6. A tunnel that was already up when the application started.
    m_initialStateTimer = scheduler().schedule(kInitialStateDelay, [guard] {
        if (!guard) return;
        guard->m_initialStateTimer = 0;
        guard->checkInitialState();
    });
}

VPNManager::~VPNManager()
{
    if (m_initialStateTimer) scheduler().cancel(m_initialStateTimer);
    cancelObfuscationWatch();
    delete m_requests;
    m_requests = nullptr;
    if (g_shared == this) g_shared = nullptr;
}

namespace {
// The API client hands the server's network profile to the tunnel side's storage.
class BackendNetProfileStorage final : public api::BackendNetProfileStore {
public:
    bool storeBackendNetProfile(const std::optional<api::NetProfileConfig> &profile) override
    {
        return tunnel::storeBackendNetProfile(profile);
    }
};
} // namespace

VPNManager &VPNManager::shared()
{
    if (!g_shared) {
        g_shared = new VPNManager(processEnvironment());
        StatisticsManager::shared().setTrafficCounters(g_shared);
        auto &receivers = api::MainConfigReceivers::shared();
        if (!receivers.tunnel) receivers.tunnel = g_shared;
        static BackendNetProfileStorage netProfileStorage;
        if (!receivers.netProfile) receivers.netProfile = &netProfileStorage;
    }
    return *g_shared;
}

void VPNManager::setShared(VPNManager *manager)
{
    g_shared = manager;
}

platform::KeyValueStore &VPNManager::standard() const
{
    return m_env.standardDefaults ? *m_env.standardDefaults : platform::KeyValueStore::standard();
}
platform::KeyValueStore &VPNManager::group() const
{
    return m_env.vpn.defaults();
}
platform::Clock &VPNManager::clock() const
{
    return m_env.vpn.clk();
}
platform::Scheduler &VPNManager::scheduler() const
{
    return m_env.vpn.sched();
}
StatisticsManager &VPNManager::statistics() const
{
    return m_env.statistics ? *m_env.statistics : StatisticsManager::shared();
}
AnalyticsManager &VPNManager::analytics() const
{
    return m_env.analytics ? *m_env.analytics : AnalyticsManager::shared();
}
health::SmartStatusEngineHooks *VPNManager::engine() const
{
    return m_env.engine ? m_env.engine : health::SmartStatusEngineHooks::installed();
}
qint64 VPNManager::tuningFlag(const QString &key) const
{
    return m_env.tuningFlag ? m_env.tuningFlag(key) : api::IOSFixesFlags::integer(key);
}

QString VPNManager::localDayStamp(qint64 unixSeconds) const
{
    return m_env.localDayStamp ? m_env.localDayStamp(unixSeconds) : api::IOSFixesFlags::localDayStamp(unixSeconds);
}

std::optional<QString> VPNManager::currentKeyIP() const
{
    if (m_env.currentKeyIP) return m_env.currentKeyIP();
    const auto &response = api::NetworkService::shared().currentResponse();
    return response ? response->main.keyIP : std::nullopt;
}

void VPNManager::setSystemExtensionState(const SystemExtensionState &state)
{
    m_extensionFlow->setState(state);
}
void VPNManager::report(const TunnelOutcome &outcome)
{
    if (m_env.report) m_env.report(outcome);
    emit outcomeReported(outcome);
}
void VPNManager::log(SupportLog::Event event, const QString &message) const
{
    if (m_env.log)
        m_env.log(event, message);
    else
        SupportLog::log(event, message);
}
void VPNManager::track(const QMap<QString, QString> &parameters) const
{
    analytics().track(parameters);
}

// --- Repair flags and hooks ------------------------------------------------------------------------

void VPNManager::invalidateRepairToken()
{
    if (m_repairToken) m_repairToken.reset();
}

VPNStatus VPNManager::tunnelStatus() const
{
    const ManagerPtr manager = m_vpnViewModel->tunnelManager();
    if (manager) {
        if (const auto session = manager->connection()) return session->status();
        return VPNStatus::Invalid;
    }
    return m_vpnViewModel->status();
}

bool VPNManager::isTunnelConnected() const
{
    return m_lastRawStatus == VPNStatus::Connected || tunnelStatus() == VPNStatus::Connected;
}

quint64 VPNManager::bytesReceived() const
{
    return m_vpnViewModel->bytesReceived();
}
quint64 VPNManager::bytesSent() const
{
    return m_vpnViewModel->bytesSent();
}

// --- Status sources --------------------------------------------------------------------------------

void VPNManager::observeViewModelStatus()
{
    QObject::connect(m_vpnViewModel, &VPNViewModel::statusChanged, this, [this] {
        const VPNStatus status = m_vpnViewModel->status();
        handleRawStatus(status);
        if (status == VPNStatus::Invalid) {
            m_isConfigured = false;
            emit isConfiguredChanged();
        }
    });
    recheckConfiguration();
}

void VPNManager::vpnStatusDidChange(TunnelSession *session)
{
    if (!session) return;
    handleRawStatus(session->status());
}

void VPNManager::vpnConfigurationDidChange()
{
    recheckConfiguration();
}

void VPNManager::recheckConfiguration()
{
    platform::startTask(this, [this]() -> QCoro::Task<> {
        QPointer<VPNManager> guard(this);
        const bool exists = co_await checkConfigurationExists();
        if (guard) setConfigured(exists);
    });
}

void VPNManager::setConfigured(bool configured)
{
    if (m_isConfigured == configured) return;
    m_isConfigured = configured;
    emit isConfiguredChanged();
}

void VPNManager::checkInitialState()
{
    if (m_vpnViewModel->status() == VPNStatus::Connected) {
        statistics().startSession();
        statistics().startTrafficMonitoring();
    }
}

// --- Status mapping --------------------------------------------------------------------------------

void VPNManager::setConnectionState(ConnectionState state)
{
    // Every report is published, also one that repeats the state.
    m_connectionState = state;
    emit connectionStateChanged();
}

void VPNManager::handleRawStatus(VPNStatus status)
{
    m_lastRawStatus = status;
    if (m_selfHealInProgress) return;
    const ConnectionState old = m_connectionState;

    switch (int(status)) {
    case int(VPNStatus::Invalid):
    case int(VPNStatus::Disconnected): {
        setConnectionState(ConnectionState::Disconnected);
        if (old == ConnectionState::Disconnected) return;
        statistics().endSession();
        if (auto *e = engine()) {
            e->setSawDisconnectedInProcess(true);
            e->resetHealth(health::SmartStatusResetReason::TunnelDown);
        }
        m_connectRequestedByUser = false;
        if (m_analyticsConnected) {
            QMap<QString, QString> parameters{{QStringLiteral("reason"), old == ConnectionState::Connecting
                                                                             ? QStringLiteral("tunnel_down")
                                                                             : QStringLiteral("user")}};
            if (m_connectionStartTime)
                parameters.insert(QStringLiteral("ms"), QString::number(m_connectionStartTime->msecsTo(clock().now())));
            track(parameters);
            m_analyticsConnected = false;
        }
        cancelObfuscationWatch();
        m_connectionStartTime.reset();
        return;
    }
    case int(VPNStatus::Connecting):
    case int(VPNStatus::Reasserting):
        setConnectionState(ConnectionState::Connecting);
        if (old == ConnectionState::Connecting) return;
        statistics().startSession();
        m_connectionStartTime = clock().now();
        track({{QStringLiteral("state"), QStringLiteral("connecting")}});
        return;
    case int(VPNStatus::Connected):
        setConnectionState(ConnectionState::Connected);
        if (old != ConnectionState::Connected) {
            statistics().startTrafficMonitoring();
            if (m_connectRequestedByUser &&
                !standard().boolValue(QString::fromLatin1(OnboardingTrace::kConnectedOnceKey)).value_or(false))
                standard().setBool(QString::fromLatin1(OnboardingTrace::kConnectedOnceKey), true);
            if (auto *e = engine()) e->onConnected(m_connectRequestedByUser);
            m_connectRequestedByUser = false;
            if (m_env.pushGeoIPIfNeeded) {
                auto push = m_env.pushGeoIPIfNeeded;
                QMetaObject::invokeMethod(
                    this, [push] { push(); }, Qt::QueuedConnection);
            }
            if (!m_connectionStartTime) m_connectionStartTime = clock().now();
            if (!m_analyticsConnected) {
                m_analyticsConnected = true;
                analytics().trackConnected(m_lastServerIP, currentRoutingBackend(),
                                           m_connectionStartTime->msecsTo(clock().now()));
                refreshLastServerIP();
                restartObfuscationWatch();
            }
        }
        startPostConnectHealthCheck();
        return;
    case int(VPNStatus::Disconnecting):
        setConnectionState(ConnectionState::Disconnecting);
        return;
    default:
        setConnectionState(ConnectionState::Disconnected);
        return;
    }
}

void VPNManager::handleRawStatusDuringRepair(VPNStatus status)
{
    const bool wasInProgress = m_selfHealInProgress;
    m_selfHealInProgress = false;
    handleRawStatus(status);
    m_selfHealInProgress = wasInProgress ? m_repairToken.has_value() : false;
}

// --- Post-connect health check ---------------------------------------------------------------------

void VPNManager::startPostConnectHealthCheck()
{
    QPointer<VPNManager> guard(this);
    platform::startTask(this, [guard]() -> QCoro::Task<> {
        platform::Scheduler &sched = guard->scheduler();
        co_await platform::sleepFor(kHealthCheckDelay, {}, sched);
        if (!guard) co_return;
        bool healthy = false;
        if (guard->m_env.checkExtensionHealth)
            healthy = co_await guard->m_env.checkExtensionHealth();
        else
            healthy = co_await tunnel::checkExtensionHealth(guard->m_vpnViewModel->tunnelManager(), sched);
        if (guard) guard->onHealthCheckResult(healthy);
    });
}

void VPNManager::onHealthCheckResult(bool healthy)
{
    if (healthy || m_connectionState != ConnectionState::Connected) return;
    track({});
    if (tuningFlag(QStringLiteral("iosFixes.healthCheckMode")) >= 1) return;
    if (auto *e = engine()) e->resetHealth(health::SmartStatusResetReason::ExtensionCrashed);
    platform::startTask(this, [this]() -> QCoro::Task<> {
        QPointer<VPNManager> guard(this);
        co_await disconnect();
        if (guard) report(TunnelOutcome::of(TunnelOutcome::Kind::ExtensionCrashed));
    });
}

// --- Obfuscation watch -----------------------------------------------------------------------------

void VPNManager::restartObfuscationWatch()
{
    cancelObfuscationWatch();
    m_obfsWatch = std::make_unique<platform::CancellationSource>();
    if (!m_env.obfuscationWatch) return;
    auto watch = m_env.obfuscationWatch;
    const platform::CancellationToken token = m_obfsWatch->token();
    platform::startTask(this, [watch, token]() -> QCoro::Task<> { co_await watch(token); });
}

void VPNManager::cancelObfuscationWatch()
{
    if (m_obfsWatch) {
        m_obfsWatch->cancel();
        m_obfsWatch.reset();
    }
}

// --- Profile facts ---------------------------------------------------------------------------------

void VPNManager::refreshLastServerIP()
{
    // The completion runs on the layer's thread; everything else happens on ours.
    m_env.vpn.ne().loadAllFromPreferences(
        [guard = QPointer<VPNManager>(this)](std::optional<ManagerList> list, std::optional<VPNError> error) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, list, error] {
                    if (!guard) return;
                    const ManagerPtr found = (!error && list) ? findTunnelManager(*list) : nullptr;
                    if (!found || !found->protocolConfiguration) return;
                    if (keysoftdelete::isEnabled(guard->group()) && !hasWgQuickConfig(found)) return;
                    const QString address = found->protocolConfiguration->serverAddress.value_or(QString());
                    if (address.isEmpty()) return; // an empty result leaves the last address
                    guard->m_lastServerIP = address;
                    emit guard->lastServerIPChanged();
                },
                Qt::QueuedConnection);
        });
}

std::optional<QString> VPNManager::currentTunnelAddress() const
{
    const ManagerPtr manager = m_vpnViewModel->tunnelManager();
    if (!manager || !manager->protocolConfiguration) return std::nullopt;
    const QVariant text = manager->protocolConfiguration->providerConfiguration.value(QStringLiteral("wgQuickConfig"));
    if (text.typeId() != QMetaType::QString) return std::nullopt;
    for (const QString &line : splitAtNewlines(text.toString())) {
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        if (line.left(eq).trimmed().toLower() != QLatin1String("address")) continue;
        for (const QString &raw : line.mid(eq + 1).split(QLatin1Char(','))) {
            QString entry = raw.trimmed();
            if (entry.isEmpty()) continue;
            entry = entry.section(QLatin1Char('/'), 0, 0);
            if (entry.contains(QLatin1Char('.')) && !entry.contains(QLatin1Char(':'))) return entry;
        }
    }
    return std::nullopt;
}

bool VPNManager::isPermissionDenied() const
{
    const auto error = m_vpnViewModel->lastInstallError();
    return error && error->isVPNError(VPNError::ConfigurationReadWriteFailed) &&
           error->description.toLower().contains(QLatin1String("permission"));
}

QString VPNManager::normalizedWgQuickConfig(const QString &text)
{
    return tunnel::normalizedWgQuickConfig(text);
}

QString VPNManager::currentRoutingBackend() const
{
    switch (group().intValue(QStringLiteral("routing.modeServicesActive")).value_or(0)) {
    case 1:
        return QStringLiteral("sites");
    case 2:
        return QStringLiteral("full");
    default:
        return QStringLiteral("smart");
    }
}

// --- Cross-process requests ------------------------------------------------------------------------

void VPNManager::checkPendingDisconnectRequest()
{
    m_requests->checkPendingDisconnectRequest();
}

} // namespace tunnel
