#include "../home/homefakes.h"
#include "../ui/quickitems.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "diagnostics/analyticsmanager.h"
#include "home/alertmanager.h"
#include "home/homecontroller.h"
#include "home/homesignals.h"
#include "home/paysnapshot.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/manualclock.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)

using namespace app;
using namespace std::chrono_literals;
using kittest::click;
using kittest::findItem;

namespace {

QQuickItem *find(QQuickWindow *w, const QString &name)
{
    QQuickItem *item = findItem(w->contentItem(), name);
    if (!item) qWarning("no item %s", qPrintable(name));
    return item;
}

bool loaderActive(QQuickWindow *w, const QString &name)
{
    QQuickItem *loader = find(w, name);
    return loader && loader->property("active").toBool();
}

} // namespace

// The version check's verdict as the window reads it.
class FakeUpdateStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showForceScreen READ showForceScreen NOTIFY promptChanged)
public:
    bool showForceScreen() const { return m_force; }
    void setForce(bool force)
    {
        m_force = force;
        emit promptChanged();
    }
signals:
    void promptChanged();

private:
    bool m_force = false;
};

// A first-run onboarding in progress, finished on demand.
class FakeOnboarding : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool isLayerVisible READ isActive NOTIFY changed)
    Q_PROPERTY(double layerOpacity READ one CONSTANT)
    Q_PROPERTY(double layerScale READ one CONSTANT)
public:
    bool isActive() const { return m_active; }
    double one() const { return 1; }
    Q_INVOKABLE void shown() {}
    Q_INVOKABLE void dismiss()
    {
        m_active = false;
        emit changed();
    }
signals:
    void changed();

private:
    bool m_active = true;
};

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void windowTabsAndClosing()
    {
        platform::NotificationHub hub;
        QStringList tracked;
        TabRouter::Environment env;
        env.notifications = &hub;
        env.trackTabSelected = [&](QString w) { tracked << w; };
        // No store page: the paywall is the tariff screen.
        env.launchStore = [](QString, std::function<void()> openNative) { openNative(); };
        TabRouter router(env);
        QQmlApplicationEngine engine;
        QuickWindowHost host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
                             {{"router", QVariant::fromValue(&router)}});
        QCOMPARE(host.mainWindow(), ui::MainWindowState::None);
        host.showMainWindow();
        QQuickWindow *w = host.window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->size(), QSize(352, 627));
        QCOMPARE(host.mainWindow(), ui::MainWindowState::Visible);

        // Only the home tab's screen exists at first.
        QVERIFY(find(w, "tab0")->property("item").value<QObject *>());
        QVERIFY(!find(w, "tab2")->property("item").value<QObject *>());
        QQuickItem *bar = find(w, "tabBar");
        QVERIFY(bar && bar->isVisible());
        click(w, find(w, "tabButton2"));
        QCOMPARE(router.activeTab(), TabRouter::Tab::Support);
        QCOMPARE(tracked, QStringList{"support"});
        QTRY_VERIFY(find(w, "tab2")->property("item").value<QObject *>());
        QVERIFY(find(w, "tab0")->property("item").value<QObject *>());
        QVERIFY(!find(w, "tab0")->isVisible());

        // The support tab is the support centre; its path shows the chat.
        QVERIFY(find(w, "supportView"));
        router.push(TabRouter::Tab::Support, "chat");
        QTRY_VERIFY(findItem(w->contentItem(), "supportChatView"));
        QVERIFY(!bar->isVisible());
        QCOMPARE(w->color(), router.canvasColor());

        // "OpenPaywall" pushes the tariff screen over the tab; its back button returns.
        hub.post(home::openPaywall);
        QCOMPARE(router.path(TabRouter::Tab::Support), (QStringList{"chat", "config_selection"}));
        QTRY_VERIFY(findItem(w->contentItem(), "tariffScreen"));
        click(w, findItem(findItem(w->contentItem(), "tariffScreen"), "pushedBackButton"));
        QCOMPARE(router.path(TabRouter::Tab::Support), QStringList{"chat"});
        QTRY_VERIFY(!findItem(w->contentItem(), "tariffScreen"));
        router.push(TabRouter::Tab::Support, "manage_subscription");
        QTRY_VERIFY(findItem(w->contentItem(), "serviceManagementScreen"));
        router.pop(TabRouter::Tab::Support);

        // Closing hides the window; the routing goes home; showing brings the same window back.
        QSignalSpy closed(&host, &QuickWindowHost::closedByUser);
        hub.observe(home::switchToHome, nullptr, [&router](const QVariantMap &) { router.resetToHome(); });
        QObject::connect(&host, &QuickWindowHost::closedByUser, [&hub] { hub.post(home::switchToHome); });
        w->close();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(host.mainWindow(), ui::MainWindowState::Hidden);
        QCOMPARE(router.activeTab(), TabRouter::Tab::Main);
        QVERIFY(router.path(TabRouter::Tab::Support).isEmpty());
        host.showMainWindow();
        QCOMPARE(host.window(), w);
        QCOMPARE(host.mainWindow(), ui::MainWindowState::Visible);

        // Ctrl+Q in the window asks the application to quit, wherever the focus is: on a desktop
        // without a tray it is the way out besides the desktop entry's Quit action.
        QSignalSpy quit(&host, &QuickWindowHost::quitRequested);
        QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 1);
        QTest::keyClick(w, Qt::Key_Q);
        QCOMPARE(quit.size(), 1);
        QCOMPARE(host.mainWindow(), ui::MainWindowState::Visible);
    }

    // A forced update is the whole canvas: neither the onboarding nor the tabs exist behind it.
    void forcedUpdateReplacesTheWholeCanvas()
    {
        QTemporaryDir dir;
        QFile gate(dir.filePath("Gate.qml"));
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.write("import QtQuick\nItem { objectName: \"testGate\" }\n");
        gate.close();
        platform::NotificationHub hub;
        TabRouter::Environment env;
        env.notifications = &hub;
        TabRouter router(env);
        FakeUpdateStatus status;
        FakeOnboarding onboarding;
        QQmlApplicationEngine engine;
        QuickWindowHost host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
                             {{"router", QVariant::fromValue(&router)},
                              {"updateGate", QUrl::fromLocalFile(gate.fileName())},
                              {"onboarding", QVariant::fromValue<QObject *>(&onboarding)},
                              {"updateStatus", QVariant::fromValue<QObject *>(&status)}});
        host.showMainWindow();
        QQuickWindow *w = host.window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // The first run: the onboarding layer alone.
        QVERIFY(loaderActive(w, "onboardingLayer"));
        QVERIFY(!loaderActive(w, "mainContent"));
        QVERIFY(!loaderActive(w, "updateGateLoader"));

        // A forced update during the onboarding takes its place.
        status.setForce(true);
        QVERIFY(!loaderActive(w, "onboardingLayer"));
        QVERIFY(loaderActive(w, "updateGateLoader"));
        QTRY_VERIFY(findItem(w->contentItem(), "testGate"));
        QVERIFY(!loaderActive(w, "mainContent"));
        QVERIFY(!loaderActive(w, "storeCoverLoader"));

        // With the onboarding over the tabs still do not exist behind it.
        onboarding.dismiss();
        QVERIFY(!loaderActive(w, "mainContent"));
        QVERIFY(!findItem(w->contentItem(), "tabBar"));
        QVERIFY(loaderActive(w, "updateGateLoader"));

        // Once it is withdrawn the tabs are built.
        status.setForce(false);
        QVERIFY(loaderActive(w, "mainContent"));
        QVERIFY(loaderActive(w, "storeCoverLoader"));
        QTRY_VERIFY(findItem(w->contentItem(), "tabBar"));
    }

    // An expired user on the home screen: the tariffs opened from the switch and closed again leave
    // the switch working; a purchase connects; picking the home or the support tab again scrolls it
    // to its top.
    void homePaymentPathAndTabReselect()
    {
        // The tab bar asks the tabs to scroll through the process-wide hub, as in the application.
        platform::NotificationHub &hub = platform::NotificationHub::shared();
        TabRouter::Environment env;
        // No store page: the paywall is the tariff screen.
        env.launchStore = [](QString, std::function<void()> openNative) { openNative(); };
        TabRouter router(env);

        platform::ManualClock clock;
        platform::KeyValueStore defaults;
        ui::OverlayCenter overlays{ui::OverlayEnvironment{&clock, {}, {}, {}, {}}};
        AnalyticsManager analytics;
        home::AlertManager alerts{home::AlertManager::Environment{&defaults, &clock, [](const auto &) {}}};
        homefakes::FakeApi api;
        homefakes::FakeTunnel tunnel{clock};
        bool paid = false;
        api.mainScript = {[&] {
            return homefakes::response(
                paid ? R"({"main":{"switch":"","sub_active":true},"sub_panel":{"state":"active_recurring"}})"
                     : R"({"main":{"switch":"exp","btn_type":"exp","btn_text":"Оформить","home_offer":{"enabled":true}},
                          "sub_panel":{"state":"expired"}})");
        }};
        api.keyScript = {[] {
            return homefakes::keyResponse(
                R"({"keyData":"[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.1:51820"})");
        }};
        home::HomeEnvironment homeEnv;
        homeEnv.api = &api;
        homeEnv.tunnel = &tunnel;
        homeEnv.defaults = &defaults;
        homeEnv.clock = &clock;
        homeEnv.scheduler = &clock;
        homeEnv.hub = &hub;
        homeEnv.overlays = &overlays;
        homeEnv.alerts = &alerts;
        homeEnv.analytics = &analytics;
        homeEnv.log = [](SupportLog::Event, const QString &) {};
        home::HomeController controller(std::move(homeEnv));
        home::HomeController::install(&controller);

        QQmlApplicationEngine engine;
        QuickWindowHost host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
                             {{"router", QVariant::fromValue(&router)}});
        host.showMainWindow();
        QQuickWindow *w = host.window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY(controller.hasLoadedOnce());
        const auto tariffs = [w] { return findItem(w->contentItem(), "tariffScreen"); };

        // The switch leads to the tariffs; back on the home screen the switch acts again.
        click(w, find(w, "vpnSwitch"));
        QTRY_VERIFY(tariffs());
        QCOMPARE(router.path(TabRouter::Tab::Main), QStringList{"config_selection"});
        click(w, findItem(tariffs(), "pushedBackButton"));
        QTRY_VERIFY(!tariffs());
        QVERIFY(!controller.isNavigatingToPayment());
        clock.advance(1000ms);
        click(w, find(w, "vpnSwitch"));
        QTRY_VERIFY(tariffs());

        // The user pays; the purchase is found and the client connects.
        home::pay::savePaySnapshot(defaults, clock, QString("expired"), std::nullopt, "year", 1990.0);
        defaults.setBool(home::pay::kArmed, true);
        paid = true;
        hub.post("RefreshMainAPI", {{"allowPolling", false}});
        QTRY_VERIFY(!tariffs());
        QVERIFY(router.path(TabRouter::Tab::Main).isEmpty());
        QVERIFY(!tunnel.calls.contains("connect"));
        clock.advance(1600ms);
        QTRY_VERIFY(tunnel.calls.contains("connect"));
        QCOMPARE(tunnel.state, ConnectionState::Connecting);

        click(w, find(w, "tabButton2"));
        QCOMPARE(router.activeTab(), TabRouter::Tab::Support);

        // Picking the shown tab again scrolls it to its top.
        QQuickItem *supportScroll = nullptr;
        QTRY_VERIFY((supportScroll = findItem(w->contentItem(), "supportScroll")));
        supportScroll->setProperty("contentY", 120);
        click(w, find(w, "tabButton2"));
        QTRY_COMPARE(supportScroll->property("contentY").toReal(), 0.0);
        click(w, find(w, "tabButton0"));
        QCOMPARE(router.activeTab(), TabRouter::Tab::Main);
        QQuickItem *homeScroll = find(w, "homeScroller");
        homeScroll->setProperty("contentY", 150);
        click(w, find(w, "tabButton0"));
        QTRY_COMPARE(homeScroll->property("contentY").toReal(), 0.0);
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
