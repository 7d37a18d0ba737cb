/*
 * Resolves the services the health engine talks to: an accessor returns what was injected through
 * SmartStatusEngineDeps, else the process-wide instance. The choice is made at call time, so
 * callbacks such as vpn or currentResponse may answer differently from one call to the next. The
 * probe runner and the path monitor have no shared fallback, so the constructor creates them when
 * they are not given. Injected objects are held as raw pointers and must outlive this one. Derived
 * queries such as tunnelConnected, networkServiceActive and nowStamp go through the accessors and
 * so follow an injected service too.
 */
#include "health/smartstatusservices.h"

#include "api/client/deviceclockcheck.h"
#include "api/client/networkservice.h"
#include "diagnostics/analyticsmanager.h"
#include "health/dpiprobe.h"
#include "health/netprobe.h"
#include "health/physicalpathmonitor.h"
#include "health/subscriptioncheck.h"
#include "platform/activity/processactivity.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "ui/overlay/overlaytoast.h"

#include <QGuiApplication>

namespace health {

SmartStatusServices::SmartStatusServices(SmartStatusEngineDeps deps) : m_deps(std::move(deps))
{
    // Tests m_deps, since `deps` has already been moved from. Together with the next line this
    // guarantees that probes() and pathSource() have an object to return.
    if (!m_deps.probes) m_ownProbes = std::make_unique<NetProbe>();
    if (!m_deps.path) m_ownPath = std::make_unique<PhysicalPathMonitor>();
}

SmartStatusServices::~SmartStatusServices() = default;

ProbeRunner *SmartStatusServices::probes() const
{
    return m_deps.probes ? m_deps.probes : m_ownProbes.get();
}

std::optional<QDateTime> SmartStatusServices::responseReceivedAt() const
{
    // Resolved separately from currentResponse(): whoever injects one of the two callbacks should
    // inject the other, or the time may belong to a different response.
    return m_deps.responseReceivedAt ? m_deps.responseReceivedAt()
                                     : api::NetworkService::shared().currentResponseReceivedAt();
}

bool SmartStatusServices::honourDebug() const
{
#ifdef NDEBUG
    // With NDEBUG defined, the debug block counts only if the deps explicitly say true; an unset
    // value means no.
    return m_deps.honourDebug.value_or(false);
#else
    return m_deps.honourDebug.value_or(true);
#endif
}

PhysicalPathSource &SmartStatusServices::pathSource() const
{
    return m_deps.path ? *m_deps.path : *m_ownPath;
}

SmartStatusVPNHooks *SmartStatusServices::vpn() const
{
    // Null is a normal answer, both when no callback was given and when the callback has no owner
    // to name, so callers must check it.
    return m_deps.vpn ? m_deps.vpn() : nullptr;
}

bool SmartStatusServices::tunnelConnected() const
{
    // Fetched once, so that the null test and the call use the same pointer even if the callback's
    // answer changes.
    auto *v = vpn();
    return v && v->isTunnelConnected();
}

bool SmartStatusServices::selfHealInProgress() const
{
    auto *v = vpn();
    return v && v->selfHealInProgress();
}

bool SmartStatusServices::serverChangeInProgress() const
{
    auto *v = vpn();
    return v && v->isServerChangeInProgress();
}

bool SmartStatusServices::appActive() const
{
    if (m_deps.appActive) return m_deps.appActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

const platform::Clock &SmartStatusServices::clock() const
{
    return m_deps.clock ? *m_deps.clock : platform::Clock::shared();
}

platform::Scheduler &SmartStatusServices::scheduler() const
{
    return m_deps.scheduler ? *m_deps.scheduler : platform::Scheduler::shared();
}

platform::KeyValueStore &SmartStatusServices::defaults() const
{
    return m_deps.defaults ? *m_deps.defaults : platform::KeyValueStore::standard();
}

platform::KeyValueStore &SmartStatusServices::groupDefaults() const
{
    return m_deps.groupDefaults ? *m_deps.groupDefaults : platform::KeyValueStore::group();
}

const std::optional<api::APIResponse> &SmartStatusServices::currentResponse() const
{
    // The result is passed on by reference, so the callback must refer to an optional that
    // outlives the call, not to a temporary.
    if (m_deps.currentResponse) return m_deps.currentResponse();
    return api::NetworkService::shared().currentResponse();
}

SubscriptionCheck &SmartStatusServices::subscription() const
{
    return m_deps.subscription ? *m_deps.subscription : SubscriptionCheck::shared();
}

DpiProbe &SmartStatusServices::dpi() const
{
    return m_deps.dpi ? *m_deps.dpi : DpiProbe::shared();
}

api::DeviceClockCheck &SmartStatusServices::clockCheck() const
{
    return m_deps.clockCheck ? *m_deps.clockCheck : api::DeviceClockCheck::shared();
}

platform::NotificationHub &SmartStatusServices::hub() const
{
    return m_deps.hub ? *m_deps.hub : platform::NotificationHub::shared();
}

platform::ProcessActivities &SmartStatusServices::activities() const
{
    return m_deps.activities ? *m_deps.activities : platform::ProcessActivities::shared();
}

void SmartStatusServices::present(ui::OverlayDialog dialog)
{
    if (m_deps.present)
        m_deps.present(std::move(dialog));
    else
        ui::OverlayCenter::shared().present(std::move(dialog));
}

void SmartStatusServices::dismissDialog(const QString &id)
{
    if (m_deps.dismissDialog)
        m_deps.dismissDialog(id);
    else
        ui::OverlayCenter::shared().dismissDialog(id);
}

void SmartStatusServices::toast(const QString &text)
{
    if (m_deps.toast)
        m_deps.toast(text);
    else
        ui::OverlayCenter::shared().show(ui::OverlayToast::info(text));
}

void SmartStatusServices::log(SupportLog::Event event, const QString &message)
{
    if (m_deps.log)
        m_deps.log(event, message);
    else
        SupportLog::log(event, message);
}

void SmartStatusServices::flushAppOpened()
{
    // Goes through currentResponse(), so an injected response decides here as well. With no
    // response at all the flush goes ahead.
    if (networkServiceActive()) return;
    if (m_deps.flushAppOpened)
        m_deps.flushAppOpened();
    else
        AnalyticsManager::shared().flushPendingAppOpened();
}

bool SmartStatusServices::networkServiceActive() const
{
    // A missing response and a response without `isActive` both count as not active.
    const auto &r = currentResponse();
    return r && r->main.isActive.value_or(false);
}

Instant SmartStatusServices::now() const
{
    return clock().continuous();
}

SmartStatusStamp SmartStatusServices::nowStamp() const
{
    // Both readings come from the one resolved clock, so an injected clock controls the two halves
    // of the stamp together.
    return SmartStatusStamp{clock().now(), clock().continuous()};
}

} // namespace health
