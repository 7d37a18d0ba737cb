// The home screen's collaborators around the real API client of a running service stand-in, as the
// stand-in tests of the home screen and of the sheets it opens wire them.
#pragma once

#include "api/client/deviceclockcheck.h"
#include "api/client/networkservice.h"
#include "api/client/servicefixture.h"
#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homeadapters.h"
#include "home/homecontroller.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"

#include <QStringList>

struct HomeStandinRig {
    explicit HomeStandinRig(ServiceFixture &service)
        : overlays({&scheduler, {}, {}, {}, {}}), network(collaborators(service)), homeApi(network, clockCheck),
          alerts({&defaults, &clock, [](const auto &) {}})
    {
    }

    // A home controller's environment over `tunnel`; its log lines go to `log`.
    home::HomeEnvironment environment(home::HomeTunnel &tunnel, QStringList &log)
    {
        home::HomeEnvironment env;
        env.api = &homeApi;
        env.tunnel = &tunnel;
        env.defaults = &defaults;
        env.hub = &hub;
        env.overlays = &overlays;
        env.alerts = &alerts;
        env.analytics = &analytics;
        env.log = [&log](SupportLog::Event, const QString &line) { log << line; };
        return env;
    }

    platform::SystemClock clock;
    platform::QtScheduler scheduler;
    platform::KeyValueStore defaults;
    platform::NotificationHub hub;
    ui::OverlayCenter overlays;
    AnalyticsManager analytics;
    api::NetworkService network;
    api::DeviceClockCheck clockCheck;
    home::NetworkServiceHomeApi homeApi;
    home::AlertManager alerts;

private:
    api::NetworkServiceCollaborators collaborators(ServiceFixture &service)
    {
        api::NetworkServiceCollaborators c;
        c.clock = &clock;
        c.scheduler = &scheduler;
        service.wire(c);
        c.defaults = &defaults;
        c.analytics = &analytics;
        return c;
    }
};
