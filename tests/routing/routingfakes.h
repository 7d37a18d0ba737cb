#pragma once

// Stand-ins for what the routing stores hand their work to, and a harness that wires them into a
// routing environment over an in-memory group suite and a manual clock.
#include "api/client/mainconfigreceivers.h"
#include "api/models/routingconfig.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "routing/routingenvironment.h"
#include "tunnel/runningtask.h"

#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace routingtest {

class FakeExtras : public api::TunnelExtrasPusher {
public:
    int scheduled = 0;
    QList<QStringList> applied;
    void schedulePush() override { ++scheduled; }
    QCoro::Task<bool> pushNow() override { co_return true; }
    QCoro::Task<bool> applyRoutingConfig(QStringList groups) override
    {
        applied << groups;
        co_return true;
    }
};

class FakeTunnel : public api::ActiveTunnelReconnector {
public:
    int reconnects = 0;
    QCoro::Task<> reconnectIfActive() override
    {
        ++reconnects;
        co_return;
    }
};

inline std::optional<api::RoutingConfig> routingFromJson(const char *json)
{
    if (!json) return std::nullopt;
    return api::RoutingConfig::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

struct Harness {
    platform::ManualClock clock;
    platform::KeyValueStore group;
    FakeExtras extras;
    FakeTunnel tunnel;
    AnalyticsManager analytics;
    std::optional<api::RoutingConfig> routing;
    QTemporaryDir container;

    routing::RoutingEnvironment environment()
    {
        routing::RoutingEnvironment env;
        env.group = &group;
        env.routingBlock = [this] { return routing; };
        env.groupContainer = [this] { return container.path(); };
        env.extras = &extras;
        env.tunnel = &tunnel;
        env.analytics = &analytics;
        env.clock = &clock;
        env.scheduler = &clock;
        return env;
    }
};

} // namespace routingtest
