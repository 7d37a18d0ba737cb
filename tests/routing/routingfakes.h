#pragma once

// Stand-ins for what the routing stores hand their work to, and a harness that wires them into a
// routing environment over an in-memory group suite and a manual clock.
#include "api/client/mainconfigreceivers.h"
#include "api/models/routingconfig.h"
#include "diagnostics/analyticsmanager.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "routing/modescontroller.h"
#include "routing/routingenvironment.h"
#include "routing/seedresolver.h"
#include "testing/manualclock.h"
#include "tunnel/runningtask.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/waitfor.h"

#include <QJsonDocument>
#include <QTest>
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
    // The suite as the client has it, a shared store over a file, in place of the in-memory one
    // (useSharedFile()): another store over the same file then plays another process.
    std::unique_ptr<platform::KeyValueStore> file;

    void useSharedFile()
    {
        file = std::make_unique<platform::KeyValueStore>(suitePath(), platform::KeyValueStore::Sharing::Shared);
    }
    QString suitePath() const { return container.filePath(QStringLiteral("group.defaults")); }
    platform::KeyValueStore &suite() { return file ? *file : group; }
    // One write of another process to the file: integers go in as 64-bit ones, string lists as
    // arrays, as the stores' own setters have them.
    void writeAsAnotherProcess(const QVariantMap &values) const
    {
        QList<std::pair<QString, QVariant>> list;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QVariant &value = it.value();
            if (value.typeId() == QMetaType::Int)
                list.append({it.key(), QVariant(value.toLongLong())});
            else if (value.typeId() == QMetaType::QStringList)
                list.append(
                    {it.key(), QVariant(QVariantList(value.toStringList().cbegin(), value.toStringList().cend()))});
            else
                list.append({it.key(), value});
        }
        platform::KeyValueStore(suitePath(), platform::KeyValueStore::Sharing::Shared).setValues(list);
    }

    routing::RoutingEnvironment environment()
    {
        routing::RoutingEnvironment env;
        env.group = &suite();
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

// The Modes tab's controller over real stores of a harness, with its own overlay presenter and
// notification hub, a resolver that finds nothing and the connection state set by hand.
struct TabHarness : Harness {
    ConnectionState connection = ConnectionState::Disconnected;
    platform::NotificationHub hub;
    std::unique_ptr<ui::OverlayCenter> overlays;
    std::unique_ptr<routing::SeedResolver> resolver;
    std::unique_ptr<routing::ModesStore> modes;
    std::unique_ptr<routing::ServiceCatalogStore> catalog;
    std::unique_ptr<routing::ModesController> tab;
    // The resolver's lookup; none finds anything when empty.
    routing::SeedResolver::Lookup lookup;

    void make(const char *routingJson, tunnel::VPNRoutingMode mode = tunnel::VPNRoutingMode::Smart,
              QStringList selected = {"youtube"})
    {
        routing = routingFromJson(routingJson);
        suite().setStringArray(QStringLiteral("routing.selectedServices"), selected);
        ui::OverlayEnvironment overlayEnv;
        overlayEnv.scheduler = &clock;
        overlays = std::make_unique<ui::OverlayCenter>(overlayEnv);
        if (!lookup) lookup = [](const QString &) { return std::optional<QStringList>(); };
        resolver = std::make_unique<routing::SeedResolver>(lookup, &clock, &clock);
        routing::RoutingEnvironment env = environment();
        modes = std::make_unique<routing::ModesStore>(env);
        env.modes = modes.get();
        env.resolver = resolver.get();
        catalog = std::make_unique<routing::ServiceCatalogStore>(env);
        routing::ModesController::Environment tabEnv;
        tabEnv.modes = modes.get();
        tabEnv.catalog = catalog.get();
        tabEnv.routingBlock = [this] { return routing; };
        tabEnv.connectionState = [this] { return connection; };
        tabEnv.overlays = overlays.get();
        tabEnv.analytics = &analytics;
        tabEnv.notifications = &hub;
        tab = std::make_unique<routing::ModesController>(tabEnv);
        platform::testing::waitFor(modes->setMode(mode, false));
        settleEvents();
        extras.applied.clear();
    }
    tunnel::VPNRoutingMode mode() const { return modes->currentMode(); }
    void pressDialogButton(int index)
    {
        QVERIFY(overlays->dialog());
        overlays->handle(overlays->dialog()->buttons.at(index));
        settleEvents();
    }
};

} // namespace routingtest
