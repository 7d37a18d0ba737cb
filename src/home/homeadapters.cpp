/*
 * Connects the home screen's abstract ports to the API service, the tunnel manager and the health
 * engine. Calls go straight through to the wrapped object, with a few results narrowed to a plain
 * boolean or a single field. In the other direction the constructors chain the wrapped objects'
 * change signals to the ports' own signals, after which a listener reads the current values
 * through the getters. The adapters cache nothing, and the wrapped objects are held by reference,
 * so they must outlive the adapters.
 */
#include "home/homeadapters.h"

#include "api/client/deviceclockcheck.h"
#include "api/client/networkservice.h"
#include "health/smartstatusengine.h"
#include "tunnel/vpnmanager.h"
#include "tunnel/vpnviewmodel.h"

namespace home {

NetworkServiceHomeApi::NetworkServiceHomeApi(api::NetworkService &service, api::DeviceClockCheck &clockCheck)
    : m_service(service), m_clockCheck(clockCheck)
{
}

std::optional<api::APIResponse> NetworkServiceHomeApi::currentResponse() const
{
    return m_service.currentResponse();
}

// Like the other coroutines here, it keeps the awaited result in a local and returns that. Members
// are used to start the inner call and not after it resumes.
QCoro::Task<api::APIResponse> NetworkServiceHomeApi::fetchMainConfig()
{
    auto response = co_await m_service.fetchMainConfig(false);
    co_return response;
}

QCoro::Task<api::VPNKeyResponse> NetworkServiceHomeApi::getKey()
{
    auto response = co_await m_service.getKey();
    co_return response;
}

QCoro::Task<api::VPNKeyResponse> NetworkServiceHomeApi::changeServer()
{
    auto response = co_await m_service.changeServer();
    co_return response;
}

bool NetworkServiceHomeApi::showsMoveButton() const
{
    return m_service.showsMoveButton();
}

// Comes from the clock check rather than the network service, which is why the adapter takes two
// objects.
bool NetworkServiceHomeApi::deviceClockWrong() const
{
    return m_clockCheck.wrong();
}

VPNManagerHomeTunnel::VPNManagerHomeTunnel(tunnel::VPNManager &manager, QObject *parent)
    : HomeTunnel(parent), m_manager(manager)
{
    // The QObject:: prefix is required: this class has its own connect(bool), which hides the
    // inherited function. These are signal-to-signal links, and with this adapter as receiver Qt
    // drops them when it is destroyed.
    QObject::connect(&manager, &tunnel::VPNManager::connectionStateChanged, this, &HomeTunnel::connectionStateChanged);
    QObject::connect(&manager, &tunnel::VPNManager::isConfiguredChanged, this, &HomeTunnel::configuredChanged);
    QObject::connect(&manager, &tunnel::VPNManager::systemExtensionStateChanged, this,
                     &HomeTunnel::extensionStateChanged);
    // The view model may be null, and then no traffic signal is linked. This is looked up once, at
    // construction, while the byte getters below read the manager itself.
    if (auto *model = manager.vpnViewModel()) {
        // Both counters feed one signal, so a listener should read bytesReceived and bytesSent
        // again together.
        QObject::connect(model, &tunnel::VPNViewModel::bytesReceivedChanged, this, &HomeTunnel::trafficChanged);
        QObject::connect(model, &tunnel::VPNViewModel::bytesSentChanged, this, &HomeTunnel::trafficChanged);
    }
}

ConnectionState VPNManagerHomeTunnel::connectionState() const
{
    return m_manager.connectionState();
}

bool VPNManagerHomeTunnel::isConfigured() const
{
    return m_manager.isConfigured();
}

bool VPNManagerHomeTunnel::isPermissionDenied() const
{
    return m_manager.isPermissionDenied();
}

// True for the approval state alone; an extension that waits for a reboot or has failed gives
// false here.
bool VPNManagerHomeTunnel::extensionNeedsApproval() const
{
    return m_manager.systemExtensionState().kind == tunnel::SystemExtensionState::Kind::NeedsApproval;
}

bool VPNManagerHomeTunnel::selfHealInProgress() const
{
    return m_manager.selfHealInProgress();
}

void VPNManagerHomeTunnel::setServerChangeInProgress(bool inProgress)
{
    m_manager.setServerChangeInProgress(inProgress);
}

quint64 VPNManagerHomeTunnel::bytesReceived() const
{
    return m_manager.bytesReceived();
}

quint64 VPNManagerHomeTunnel::bytesSent() const
{
    return m_manager.bytesSent();
}

QCoro::Task<> VPNManagerHomeTunnel::connect(bool automatic)
{
    co_await m_manager.connect(automatic);
}

QCoro::Task<> VPNManagerHomeTunnel::disconnect()
{
    co_await m_manager.disconnect();
}

// The text is taken by value so that the coroutine frame owns it, whatever the caller does with
// its own string during the wait; it is then moved on, so it must not be read after the call.
QCoro::Task<bool> VPNManagerHomeTunnel::installConfiguration(QString wgQuickConfig)
{
    const bool ok = co_await m_manager.installConfiguration(std::move(wgQuickConfig));
    co_return ok;
}

QCoro::Task<> VPNManagerHomeTunnel::removeConfiguration(QString reason)
{
    co_await m_manager.removeVPNConfiguration(std::move(reason));
}

QCoro::Task<bool> VPNManagerHomeTunnel::checkConfigurationExists()
{
    const bool exists = co_await m_manager.checkConfigurationExists();
    co_return exists;
}

// Passes a flag on and returns at once, unlike installConfiguration and removeConfiguration, which
// are awaited.
void VPNManagerHomeTunnel::setConfigured(bool configured)
{
    m_manager.setConfigured(configured);
}

QCoro::Task<std::optional<QString>> VPNManagerHomeTunnel::installedConfiguration()
{
    auto text = co_await m_manager.installedConfiguration();
    co_return text;
}

// The address comes from the installed configuration through installedServerAddress; an empty
// optional is handed on as it is.
QCoro::Task<std::optional<QString>> VPNManagerHomeTunnel::serverAddress()
{
    auto address = co_await m_manager.installedServerAddress();
    co_return address;
}

QCoro::Task<bool> VPNManagerHomeTunnel::refreshExtensionState()
{
    const bool active = co_await m_manager.refreshSystemExtensionState();
    co_return active;
}

SmartStatusHomeHealth::SmartStatusHomeHealth(health::SmartStatusEngine &engine, QObject *parent)
    : HomeHealth(parent), m_engine(engine)
{
    using health::SmartStatusEngine;
    // Health, diagnosis and policy changes merge into one signal, so a listener cannot tell which
    // of them changed and has to read all three. This class declares no connect of its own, so the
    // unqualified name reaches QObject's.
    connect(&engine, &SmartStatusEngine::healthChanged, this, &HomeHealth::changed);
    connect(&engine, &SmartStatusEngine::diagnosisChanged, this, &HomeHealth::changed);
    connect(&engine, &SmartStatusEngine::policyChanged, this, &HomeHealth::changed);
    // Kept apart from the merged signal, so a listener can react to a verified refresh without
    // mistaking another change for it.
    connect(&engine, &SmartStatusEngine::refreshVerifiedAtChanged, this, &HomeHealth::refreshVerifiedAtChanged);
}

health::SmartStatusHealth SmartStatusHomeHealth::health() const
{
    return m_engine.health();
}

std::optional<health::SmartStatusDiagnosis> SmartStatusHomeHealth::diagnosis() const
{
    return m_engine.diagnosis();
}

// Tells just whether a policy is present; its content does not pass through this port.
bool SmartStatusHomeHealth::hasPolicy() const
{
    return m_engine.policy().has_value();
}

QString SmartStatusHomeHealth::statusText() const
{
    return m_engine.statusText();
}

QString SmartStatusHomeHealth::refreshOkText() const
{
    return m_engine.refreshOkText();
}

bool SmartStatusHomeHealth::debugGestureEnabled() const
{
    return m_engine.debugGestureEnabled();
}

double SmartStatusHomeHealth::refreshVerifiedAt() const
{
    return m_engine.refreshVerifiedAt();
}

void SmartStatusHomeHealth::reshowDiagnosisDialog()
{
    m_engine.reshowDiagnosisDialog();
}

void SmartStatusHomeHealth::showDebugTestMenu()
{
    m_engine.showDebugTestMenu();
}

// The callback is moved into the engine, so whatever it captures must stay valid for as long as
// the engine may call it.
void SmartStatusHomeHealth::showPreConnectNoInternetDialog(std::function<void()> onRetry)
{
    m_engine.showPreConnectNoInternetDialog(std::move(onRetry));
}

void SmartStatusHomeHealth::resetHealth(health::SmartStatusResetReason reason)
{
    m_engine.resetHealth(reason);
}

void SmartStatusHomeHealth::onServerChangeFinished(bool success)
{
    m_engine.onServerChangeFinished(success);
}

// Hands on the status field alone and leaves out the rest of the engine's path record.
health::PhysicalPathStatus SmartStatusHomeHealth::physicalPathStatus() const
{
    return m_engine.physicalPath().status;
}

// Judged by the list of physical interface kinds being non-empty, independently of
// physicalPathStatus, so the two answers come from different engine data.
bool SmartStatusHomeHealth::hasUsablePhysicalInterface() const
{
    return !m_engine.physicalKinds().isEmpty();
}

} // namespace home
