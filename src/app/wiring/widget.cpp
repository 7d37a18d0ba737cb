#include "app/wiring/appparts.h"

#include "api/client/deviceclockcheck.h"
#include "app/quickwindowhost.h"
#include "health/smartstatusengine.h"
#include "platform/darwinnotify/darwinnotifycenter.h"

namespace app {

namespace {

// What the widget shows of the engine: busy while it checks or repairs, a problem with its
// diagnosis, and the engine's own caption.
WidgetHealthView widgetHealthView(const health::SmartStatusEngine &engine)
{
    using health::SmartStatusHealth;
    WidgetHealthView view;
    view.hasPolicy = engine.policy().has_value();
    if (!view.hasPolicy) return view;
    const SmartStatusHealth h = engine.health();
    view.isProblem = h == SmartStatusHealth::Problem;
    view.diagnosisIsNoInternet = engine.diagnosis() == health::SmartStatusDiagnosis::NoInternet;
    if (view.isProblem)
        view.level = WidgetVPNState::Health::Problem;
    else if (h == SmartStatusHealth::Checking || h == SmartStatusHealth::Repairing ||
             h == SmartStatusHealth::Rechecking || h == SmartStatusHealth::Refreshing)
        view.level = WidgetVPNState::Health::Busy;
    view.caption = engine.statusText();
    return view;
}

} // namespace

void installWidget(AppParts &parts)
{
    // The widget bridge, made with the tunnel owner.
    WidgetCommandCenter::Environment &widgetEnv = parts.widgetEnv;
    widgetEnv.window = parts.window.get();
    widgetEnv.darwin = &platform::DarwinNotifyCenter::shared();
    widgetEnv.deviceClockWrong = [] { return api::DeviceClockCheck::shared().wrong(); };
    widgetEnv.confirm = confirmOutsideRequest;
    widgetEnv.health = [&parts] { return widgetHealthView(*parts.healthEngine); };
    // The widget follows the engine's verdicts, its policy coming or going, and the clock check.
    widgetEnv.watchHealth = [&parts](QObject *context, std::function<void()> changed) {
        for (auto signal : {&health::SmartStatusEngine::healthChanged, &health::SmartStatusEngine::diagnosisChanged,
                            &health::SmartStatusEngine::policyChanged})
            QObject::connect(parts.healthEngine, signal, context, changed);
        QObject::connect(&api::DeviceClockCheck::shared(), &api::DeviceClockCheck::wrongChanged, context,
                         [changed](bool) { changed(); });
    };
}

void makeWidgetCenter(AppParts &parts, TunnelPort &port)
{
    parts.widgetEnv.tunnel = &port;
    parts.widgets = std::make_unique<WidgetCommandCenter>(parts.widgetEnv);
    WidgetCommandCenter::setShared(parts.widgets.get());
}

} // namespace app
