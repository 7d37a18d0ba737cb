#include "tunnel/vpnmanager.h"

#include "api/client/iosfixesflags.h"
#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "health/healthprotocols.h"
#include "platform/darwinnotify/darwinnotifycenter.h"
#include "platform/defaults/keyvaluestore.h"
#include "tunnel/keysoftdelete.h"
#include "tunnel/mainthread.h"
#include "tunnel/netprofilestorage.h"
#include "tunnel/wgconfig.h"

#include <QPointer>

namespace tunnel {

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
    TunnelStatusTracker::Environment statusEnv;
    statusEnv.vpn = m_vpnViewModel;
    statusEnv.networkExtension = &m_env.vpn.ne();
    statusEnv.standardDefaults = &standard();
    statusEnv.groupDefaults = &group();
    statusEnv.clock = &clock();
    statusEnv.scheduler = &scheduler();
    statusEnv.statistics = &statistics();
    statusEnv.analytics = &analytics();
    statusEnv.engine = [guard] { return guard ? guard->engine() : nullptr; };
    statusEnv.tuningFlag = [guard](const QString &key) { return guard ? guard->tuningFlag(key) : 0; };
    statusEnv.pushGeoIPIfNeeded = m_env.pushGeoIPIfNeeded;
    statusEnv.obfuscationWatch = m_env.obfuscationWatch;
    statusEnv.checkExtensionHealth = m_env.checkExtensionHealth;
    statusEnv.checkConfigurationExists = [guard]() -> QCoro::Task<bool> {
        if (!guard) co_return false;
        const bool exists = co_await guard->checkConfigurationExists();
        co_return exists;
    };
    statusEnv.disconnect = [guard]() -> QCoro::Task<> {
        if (guard) co_await guard->disconnect();
    };
    statusEnv.report = [guard](const TunnelOutcome &outcome) {
        if (guard) guard->report(outcome);
    };
    m_status = new TunnelStatusTracker(std::move(statusEnv), this);
    QObject::connect(m_status, &TunnelStatusTracker::connectionStateChanged, this, &VPNManager::connectionStateChanged);
    QObject::connect(m_status, &TunnelStatusTracker::isConfiguredChanged, this, &VPNManager::isConfiguredChanged);
    QObject::connect(m_status, &TunnelStatusTracker::lastServerIPChanged, this, &VPNManager::lastServerIPChanged);

    ConnectionControl::Environment controlEnv;
    controlEnv.status = m_status;
    controlEnv.vpn = m_vpnViewModel;
    controlEnv.standardDefaults = &standard();
    controlEnv.groupDefaults = &group();
    controlEnv.clock = &clock();
    controlEnv.scheduler = &scheduler();
    controlEnv.analytics = &analytics();
    controlEnv.tuningFlag = [guard](const QString &key) { return guard ? guard->tuningFlag(key) : 0; };
    controlEnv.localDayStamp = [guard](qint64 unixSeconds) {
        return guard ? guard->localDayStamp(unixSeconds) : QString();
    };
    controlEnv.currentKeyIP = [guard] { return guard ? guard->currentKeyIP() : std::nullopt; };
    controlEnv.ensureSystemExtensionActive = m_env.ensureSystemExtensionActive;
    controlEnv.log = [guard](SupportLog::Event event, const QString &line) {
        if (guard) guard->log(event, line);
    };
    controlEnv.report = [guard](const TunnelOutcome &outcome) {
        if (guard) guard->report(outcome);
    };
    m_control = new ConnectionControl(std::move(controlEnv), this);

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
    flowEnv.connectionState = [guard] { return guard ? guard->connectionState() : ConnectionState::Disconnected; };
    flowEnv.hasTunnelProfile = [guard] { return guard && guard->m_vpnViewModel->tunnelManager() != nullptr; };
    flowEnv.reconnectIfActive = [guard]() -> QCoro::Task<ReconnectResult> {
        if (!guard) co_return ReconnectResult::NotActive;
        const ReconnectResult result = co_await guard->reconnectIfActiveFor();
        co_return result;
    };
    flowEnv.setServerChangeInProgress = [guard](bool inProgress) {
        if (guard) guard->setServerChangeInProgress(inProgress);
    };
    flowEnv.engine = [guard] { return guard ? guard->engine() : nullptr; };
    m_extensionFlow = new ExtensionUpdateFlow(std::move(flowEnv), this);
    QObject::connect(m_extensionFlow, &ExtensionUpdateFlow::stateChanged, this,
                     &VPNManager::systemExtensionStateChanged);

    // 2. The view model's status, then the first configuration check.
    m_status->observeViewModelStatus();

    // 3. Our profile becomes the view model's manager.
    m_vpnViewModel->loadManagers();

    // 4. The system's status and configuration notifications, for any session.
    m_status->observeSystemNotifications();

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
    m_status->scheduleInitialStateCheck();
}

VPNManager::~VPNManager()
{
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

// --- Operations handed to the parts ----------------------------------------------------------------

QCoro::Task<> VPNManager::connect(bool automatic)
{
    co_await m_control->connect(automatic);
}

QCoro::Task<> VPNManager::disconnect()
{
    co_await m_control->disconnect();
}

QCoro::Task<> VPNManager::reconnect()
{
    co_await m_control->reconnect();
}

QCoro::Task<> VPNManager::reconnectIfActive()
{
    co_await m_control->reconnectIfActive();
}

QCoro::Task<ReconnectResult> VPNManager::reconnectIfActiveFor()
{
    const ReconnectResult result = co_await m_control->reconnectIfActiveFor();
    co_return result;
}

QCoro::Task<> VPNManager::selfHealIfNeeded()
{
    co_await m_control->selfHealIfNeeded();
}

QCoro::Task<bool> VPNManager::silentTunnelRestart(health::RepairToken token, qint64 startDelayMs,
                                                  qint64 connectTimeoutMs)
{
    const bool restored = co_await m_control->silentTunnelRestart(token, startDelayMs, connectTimeoutMs);
    co_return restored;
}

quint64 VPNManager::bytesReceived() const
{
    return m_vpnViewModel->bytesReceived();
}
quint64 VPNManager::bytesSent() const
{
    return m_vpnViewModel->bytesSent();
}

QString VPNManager::normalizedWgQuickConfig(const QString &text)
{
    return tunnel::normalizedWgQuickConfig(text);
}

// --- Cross-process requests ------------------------------------------------------------------------

void VPNManager::checkPendingDisconnectRequest()
{
    m_requests->checkPendingDisconnectRequest();
}

} // namespace tunnel
