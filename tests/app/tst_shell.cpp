/*
 * Exercises the desktop shell's logic, from tab routing, the tray menu and window sizing to the
 * login item, push messages, launch and wake, with fakes in place of the tunnel, tray, autostart
 * and system notifications. A test fills an environment struct with lambdas that record what they
 * are asked, builds the object under test from it, triggers an action or posts on a
 * NotificationHub, and compares the recorded lists. Work that runs later is let through by spin(),
 * by QTRY macros, or by advancing a ManualClock, so several long waits pass without real time.
 * Fakes are declared before the objects that refer to them, so they outlive them. Tests that
 * change process-wide state, such as the icon theme or the write calls, put it back through scope
 * guards.
 */
#include "faketunnel.h"
#include "standintraywatcher.h"
#include "testing/fakeautostart.h"
#include "testing/faketray.h"
#include "testing/fakeusernotifications.h"
#include "testing/manualclock.h"

#include "app/appdelegate.h"
#include "app/delayedtasks.h"
#include "app/loginitem.h"
#include "app/profilecleanup.h"
#include "app/pushdelegate.h"
#include "app/pushnotificationmanager.h"
#include "app/silentpushhandler.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "platform/tray/trayhost.h"
#include "app/appicon.h"
#include "testing/testpaths.h"
#include "app/windowsizing.h"
#include "home/homesignals.h"
#include "platform/autostart/autostart.h"
#include "platform/clock/clock.h"
#include "platform/defaults/keyvaluestore.h"
#include "testing/fakenetworkextension.h"
#include "platform/notify/notificationhub.h"
#include "platform/paths/paths.h"
#include "platform/tasks/cancellation.h"
#include "ui/overlay/overlaycenter.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QAction>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

using namespace app;
using platform::TrayMenuItem;

// Lets a Tab travel through QTest::addColumn and QFETCH as itself rather than as an int. The macro
// has to stand outside any namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(app::TabRouter::Tab)

namespace {

// Runs work that is already due, such as queued calls and resumed coroutines. Five rounds give a
// handler that posts a further step the chance to have that step run too. It does not wait, so
// anything that depends on elapsed time, another thread or another process needs a QTRY macro or a
// clock advance instead.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A TabRouter whose outside effects end up in plain lists. The lambdas capture this, so the rig
// must stay where it was constructed. The router is the last member and is therefore destroyed
// first, while the hub and the lists it writes to still exist.
struct RouterRig {
    platform::NotificationHub hub;
    QStringList tracked;
    QList<bool> homeVisible;
    // The answer to showModeTab. Changing it after construction shows in the router once
    // refreshVisibleTabs() has asked again.
    bool modes = true;
    // The callback the router hands over for when the store cannot be used. It is kept, not run,
    // so that a test can change tabs in between and then decide when it fires. It is empty until
    // openPaywall has been posted, and calling an empty std::function throws.
    std::function<void()> storeFallback;
    QStringList scrolls;
    std::unique_ptr<TabRouter> router;

    RouterRig()
    {
        TabRouter::Environment env;
        env.notifications = &hub;
        env.showModeTab = [this] { return modes; };
        env.trackTabSelected = [this](QString w) { tracked << w; };
        env.setHomeVisible = [this](bool v) { homeVisible << v; };
        // Store launches go into the same list as tab words, told apart by the "store:" prefix. A
        // later launch replaces the fallback kept from an earlier one.
        env.launchStore = [this](QString source, std::function<void()> native) {
            tracked << QStringLiteral("store:") + source;
            storeFallback = native;
        };
        // The environment has to be complete by now: the router reports the home tab's visibility
        // while it is being built, which is why homeVisible already holds one true in a fresh rig.
        router = std::make_unique<TabRouter>(env);
        // The scroll request is heard from the hub, as a screen would hear it. Its "object" entry
        // carries the analytics word of the tab, for example "mode".
        hub.observe(home::tabBarScrollToTop, nullptr,
                    [this](const QVariantMap &info) { scrolls << info.value("object").toString(); });
    }
};

// The tunnel's items of the tray menu, by object name.
const TrayMenuItem *itemNamed(const QList<TrayMenuItem> &items, const QString &name)
{
    // The result points into the caller's list, so it is good only while that list lives
    // unchanged. Iterating by reference matters here: a copy in the loop would leave the pointer
    // dangling.
    for (const auto &i : items)
        if (i.objectName == name) return &i;
    // Null means the menu has no such item, which is how the absence of "trayUpdate" is tested.
    // Elsewhere the result is dereferenced directly, so a missing item would crash the test rather
    // than fail it.
    return nullptr;
}

} // namespace

// Qt Test runs the private slots, and a slot with a matching _data function runs once per row of
// its table. QFETCH needs the exact type given to addColumn, which is why several enums are stored
// as int and cast back in the test.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void delayedTasksRunOnceInOrder()
    {
        DelayedTasksManager m;
        QStringList ran;
        // Running an empty list must do nothing and must not stop tasks added later from running.
        m.executeAll();
        m.add("A", [&] { ran << "A"; });
        m.add("B", [&] {
            ran << "B";
            // D is added while B runs and C is still waiting, so it joins the end of the list: the
            // pass goes A, B, C, D. A loop that held iterators into the list would break here.
            m.add("D", [&] { ran << "D"; });
        });
        // A second task under a name already in use neither replaces the first nor is refused:
        // both "A" tasks run, each in its own place.
        m.add("A", [&] { ran << "C"; });
        m.executeAll();
        // The repeated call finds nothing left, so no task runs twice.
        m.executeAll();
        // A task added while the list runs is run in the same pass, not dropped.
        QCOMPARE(ran, (QStringList{"A", "B", "C", "D"}));
        QVERIFY(m.pendingNames().isEmpty());
    }

    // The same tab goes by several texts that must not be mixed up: a singular label on the bar, a
    // plural title, "mode" for analytics and "modes" in switch requests.
    void tabWords()
    {
        QCOMPARE(TabRouter::barLabel(TabRouter::Tab::Modes), QStringLiteral("Режим"));
        QCOMPARE(TabRouter::title(TabRouter::Tab::Modes), QStringLiteral("Режимы"));
        QCOMPARE(TabRouter::word(TabRouter::Tab::Modes), QStringLiteral("mode"));
        QCOMPARE(TabRouter::fromSwitchWord("modes"), std::optional(TabRouter::Tab::Modes));
        // The match is exact and case-sensitive. The analytics word differs from the switch word
        // by one letter and is not accepted in its place.
        QVERIFY(!TabRouter::fromSwitchWord("mode"));
        QVERIFY(!TabRouter::fromSwitchWord("Modes"));
    }

    // The test starts on settings. A request without a usable word, whether unknown, not text,
    // missing, or naming a hidden tab, ends on settings as well.
    void switchToTabRouting_data()
    {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("modesShown");
        QTest::addColumn<TabRouter::Tab>("expected");
        using T = TabRouter::Tab;
        QTest::newRow("modes") << QVariantMap{{"tab", "modes"}} << true << T::Modes;
        QTest::newRow("support") << QVariantMap{{"tab", "support"}} << true << T::Support;
        QTest::newRow("settings") << QVariantMap{{"tab", "settings"}} << true << T::Settings;
        QTest::newRow("analytics word") << QVariantMap{{"tab", "mode"}} << true << T::Settings;
        QTest::newRow("not text") << QVariantMap{{"tab", 2}} << true << T::Settings;
        QTest::newRow("no info") << QVariantMap{} << true << T::Settings;
        QTest::newRow("hidden modes tab") << QVariantMap{{"tab", "modes"}} << false << T::Settings;
        QTest::newRow("home") << QVariantMap{{"tab", "home"}} << true << T::Main;
    }
    void switchToTabRouting()
    {
        QFETCH(QVariantMap, info);
        QFETCH(bool, modesShown);
        QFETCH(TabRouter::Tab, expected);
        RouterRig rig;
        rig.modes = modesShown;
        // The router was built with the modes tab shown, so it has to ask again before the "hidden
        // modes tab" row means anything.
        rig.router->refreshVisibleTabs();
        rig.router->setActiveTab(TabRouter::Tab::Settings);
        // Both stacks get a screen before the request, so that the test can tell a stack that was
        // emptied from one that was left alone.
        rig.router->push(TabRouter::Tab::Settings, "about");
        rig.router->push(TabRouter::Tab::Modes, "list");
        rig.hub.post(home::switchToTab, info);
        // The request is handled during post(), so the result can be read without spin().
        QCOMPARE(rig.router->activeTab(), expected);
        // "home" is a full reset of the home, settings and support stacks; modes keeps its own.
        QCOMPARE(rig.router->path(TabRouter::Tab::Settings).isEmpty(), expected == TabRouter::Tab::Main);
        QCOMPARE(rig.router->path(TabRouter::Tab::Modes), QStringList{"list"});
    }

    // Home is the starting tab, so asking for home changes no tab and must not be counted as a
    // selection. The home stack is still emptied: "config_selection" is gone afterwards.
    void switchToHomeOnHomeFiresNoChange()
    {
        RouterRig rig;
        rig.router->push(TabRouter::Tab::Main, "config_selection");
        rig.hub.post(home::switchToHome);
        QVERIFY(rig.tracked.isEmpty());
        QVERIFY(rig.router->path(TabRouter::Tab::Main).isEmpty());
    }

    void barChoicesTrackAndScroll()
    {
        RouterRig rig;
        // Reported once by the constructor, before any choice was made.
        QCOMPARE(rig.homeVisible, QList<bool>{true});
        rig.router->select(TabRouter::Tab::Modes);
        QCOMPARE(rig.tracked, QStringList{"mode"});
        QVERIFY(rig.scrolls.isEmpty());
        // Choosing the tab that is already active counts for analytics again and additionally asks
        // its screen to scroll to the top. The first choice sent no scroll request.
        rig.router->select(TabRouter::Tab::Modes);
        QCOMPARE(rig.tracked, (QStringList{"mode", "mode"}));
        QCOMPARE(rig.scrolls, QStringList{"mode"});
        // A tab counts as visited once it has been chosen. Support was never chosen here, so it is
        // not.
        QVERIFY(rig.router->isVisited(TabRouter::Tab::Modes));
        QVERIFY(!rig.router->isVisited(TabRouter::Tab::Support));
        // Home visibility is reported when it changes: the second choice of modes adds no further
        // false.
        QCOMPARE(rig.homeVisible, (QList<bool>{true, false}));
    }

    // When the active tab is taken off the bar the router falls back to home, since it cannot stay
    // on a tab that is no longer shown. The bar goes from four tabs to three and back.
    void modesTabDisappearingMovesHome()
    {
        RouterRig rig;
        rig.router->select(TabRouter::Tab::Modes);
        rig.modes = false;
        rig.router->refreshVisibleTabs();
        QCOMPARE(rig.router->activeTab(), TabRouter::Tab::Main);
        QCOMPARE(rig.router->visibleTabs().size(), 3);
        rig.modes = true;
        rig.router->refreshVisibleTabs();
        QCOMPARE(rig.router->visibleTabs().size(), 4);
        // The visited mark outlives the time the tab was hidden.
        QVERIFY(rig.router->isVisited(TabRouter::Tab::Modes));
    }

    void tabBarFaqAndCanvas()
    {
        RouterRig rig;
        QVERIFY(rig.router->tabBarVisible());
        rig.router->select(TabRouter::Tab::Support);
        rig.router->setFaqOpen(true);
        // Created after the FAQ was opened, so that it counts only what the push and later steps
        // cause.
        QSignalSpy barChanged(rig.router.get(), &TabRouter::tabBarVisibleChanged);
        rig.router->push(TabRouter::Tab::Support, "chat");
        QVERIFY(!rig.router->tabBarVisible());
        // At least one signal is required rather than exactly one, so repeated notifications for
        // the same change are allowed.
        QVERIFY(barChanged.size() >= 1);
        // The "paths" property is a list of stacks indexed by the tab's enum value. Reordering the
        // enum without the list would hand a reader another tab's stack.
        QCOMPARE(rig.router->property("paths").toList().value(int(TabRouter::Tab::Support)).toStringList(),
                 QStringList{"chat"});
        // With the FAQ open on support, the canvas has a colour of its own, white or black after
        // the effective theme. On settings the colour is invalid, which says that there is none to
        // apply.
        QCOMPARE(rig.router->canvasColor(), QColor(Qt::white));
        rig.router->setEffectiveDark(true);
        QCOMPARE(rig.router->canvasColor(), QColor(Qt::black));
        rig.router->select(TabRouter::Tab::Settings);
        // Leaving support closes the FAQ by itself, without a call to setFaqOpen(false).
        QVERIFY(!rig.router->faqOpen());
        QVERIFY(!rig.router->canvasColor().isValid());
        // The bar follows the tab now active, and settings has nothing pushed. An open sheet then
        // hides the bar although no stack has changed.
        QVERIFY(rig.router->tabBarVisible());
        rig.router->setSheetOpen(true);
        QVERIFY(!rig.router->tabBarVisible());
    }

    // A paywall asked for on home or support falls back to a screen on that same tab. Modes does
    // not take the screen itself, so there it goes to settings.
    void paywallFallbackPushesOnTheNotedTab_data()
    {
        QTest::addColumn<TabRouter::Tab>("from");
        QTest::addColumn<TabRouter::Tab>("pushedOn");
        using T = TabRouter::Tab;
        QTest::newRow("home") << T::Main << T::Main;
        QTest::newRow("support") << T::Support << T::Support;
        QTest::newRow("modes") << T::Modes << T::Settings;
        QTest::newRow("settings") << T::Settings << T::Settings;
    }
    void paywallFallbackPushesOnTheNotedTab()
    {
        QFETCH(TabRouter::Tab, from);
        QFETCH(TabRouter::Tab, pushedOn);
        RouterRig rig;
        rig.router->setActiveTab(from);
        rig.hub.post(home::openPaywall);
        QVERIFY(rig.tracked.contains("store:manage_subscription"));
        // Moving away before the store gives up separates the tab noted at the request from the
        // tab now active. For the support row the screen must land on support while home stays in
        // front.
        rig.router->setActiveTab(TabRouter::Tab::Main);
        rig.storeFallback();
        QCOMPARE(rig.router->path(pushedOn), QStringList{"config_selection"});
        QCOMPARE(rig.router->activeTab(), TabRouter::Tab::Main);
        // A sender may name the source (the subscription check does).
        rig.hub.post(home::openPaywall, {{QStringLiteral("source"), QStringLiteral("sub_verify")}});
        QVERIFY(rig.tracked.contains("store:sub_verify"));
    }

    // The home screen's own request: its tariff screen opens on the home tab, 0.3 s later.
    void homeTariffsOpenAMomentLater()
    {
        // The request names its origin through openPaywallFrom. With the same "sub_verify" source
        // but no origin, the router would use the noted tab and push at once.
        RouterRig rig;
        rig.router->setActiveTab(TabRouter::Tab::Settings);
        rig.hub.post(home::openPaywall,
                     {{QStringLiteral("source"), QStringLiteral("sub_verify")}, {home::openPaywallFrom, "home"}});
        QVERIFY(rig.tracked.contains("store:sub_verify"));
        QElapsedTimer timer;
        // Started before the fallback, so the measured time covers the whole delay. The rig gives
        // the router no clock, so this wait is in real time, and the limit of 290 ms leaves a
        // timer 10 ms to fire early.
        timer.start();
        rig.storeFallback();
        // Nothing may be pushed during the fallback call itself.
        QVERIFY(rig.router->path(TabRouter::Tab::Main).isEmpty());
        QTRY_COMPARE(rig.router->path(TabRouter::Tab::Main), QStringList{"config_selection"});
        QVERIFY(timer.elapsed() >= 290);
        // The screen opens on home although settings is active, and opening it does not bring home
        // to the front.
        QVERIFY(rig.router->path(TabRouter::Tab::Settings).isEmpty());
        QCOMPARE(rig.router->activeTab(), TabRouter::Tab::Settings);
    }

    // The bounds come from the height left under a 28-point title, divided by the canvas ratio
    // 700/393. At 900 that is 872 / 1.7812, about 489.6, which is capped at 457.6. At 600 it is
    // 572 / 1.7812 = 321.137, below the usual lower bound of 352, so both bounds meet there. At
    // 400 it would be about 208.9, and the floor of 288 holds instead.
    void widthBounds_data()
    {
        QTest::addColumn<double>("visible");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::newRow("tall screen") << 900.0 << 352.0 << 457.6;
        QTest::newRow("short screen") << 600.0 << 321.137 << 321.137;
        QTest::newRow("tiny screen") << 400.0 << 288.0 << 288.0;
        QTest::newRow("no screen") << -1.0 << 352.0 << 457.6;
    }
    void widthBounds()
    {
        QFETCH(double, visible);
        QFETCH(double, lower);
        QFETCH(double, upper);
        // The table's -1 becomes an empty optional. Without a known screen the bounds are the same
        // as on a tall one.
        const auto b = windowsizing::widthBounds(visible < 0 ? std::nullopt : std::optional(visible), 28);
        QVERIFY(qAbs(b.lower - lower) < 0.001);
        QVERIFY(qAbs(b.upper - upper) < 0.001);
    }

    void aspectCorrection_data()
    {
        QTest::addColumn<QSizeF>("proposed");
        QTest::addColumn<int>("drag"); // 0 none, 1 vertical, 2 horizontal, 3 corner
        QTest::addColumn<double>("width");
        const double t = 28;
        const QSizeF start(400, t + 400 * windowsizing::kRatio);
        Q_UNUSED(start);
        // A vertical drag takes the width from the height: the 28-point title is removed and the
        // rest divided by the ratio, which gives 420 although the proposed width is still 400.
        QTest::newRow("bottom edge") << QSizeF(400, t + 420 * windowsizing::kRatio) << 1 << 420.0;
        // A horizontal drag ignores the proposed height altogether, which the absurd 9999 makes
        // visible.
        QTest::newRow("right edge") << QSizeF(430, 9999) << 2 << 430.0;
        // On a corner the edge that moved further decides. From a start of 400, the width asks for
        // 40 more and the height for the equivalent of 10 more, so the width wins with 440. The
        // next row swaps the two amounts and the height wins.
        QTest::newRow("corner follows width") << QSizeF(440, t + 410 * windowsizing::kRatio) << 3 << 440.0;
        QTest::newRow("corner follows height") << QSizeF(410, t + 440 * windowsizing::kRatio) << 3 << 440.0;
        QTest::newRow("tie goes to width") << QSizeF(410, t + 410 * windowsizing::kRatio) << 3 << 410.0;
        // Without a drag the width is kept and brought into the bounds for a 900-point screen, 352
        // to 457.6. The height of 100 has no say in the result.
        QTest::newRow("clamped up") << QSizeF(200, 100) << 0 << 352.0;
        QTest::newRow("clamped down") << QSizeF(900, 100) << 0 << 457.6;
    }
    void aspectCorrection()
    {
        QFETCH(QSizeF, proposed);
        QFETCH(int, drag);
        QFETCH(double, width);
        const double t = 28;
        // Stays empty when the resize is not a drag by the user. Otherwise it holds the size at
        // the start of the drag and which directions moved; a corner, value 3, sets both flags.
        std::optional<windowsizing::Drag> d;
        if (drag)
            d = windowsizing::Drag{QSizeF(400, t + 400 * windowsizing::kRatio), drag >= 2, drag == 1 || drag == 3};
        const QSizeF out = windowsizing::constrainedSize(proposed, t, d, windowsizing::widthBounds(900, t));
        QVERIFY2(qAbs(out.width() - width) < 0.001, qPrintable(QString::number(out.width())));
        // The height is always rebuilt from the final width, title included: a width of 420 gives
        // 28 + 748.09 = 776.09.
        QVERIFY(qAbs(out.height() - (t + width * 700 / 393)) < 0.001);
        // The scale is the canvas width over 393, about 1.164 at the widest window. The size
        // passed here is the canvas alone, without the title.
        QVERIFY(qAbs(windowsizing::canvasScale(QSizeF(457.6, 457.6 * 700 / 393)) - 457.6 / 393) < 1e-9);
    }

    // While connecting or disconnecting, the connect item is disabled, and the status line ends in
    // three dots whereas the item ends in a single ellipsis character. The comparison is exact, so
    // the two spellings are not interchangeable.
    void trayMenuPerState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("opacity");
        using S = TunnelState;
        QTest::newRow("disconnected") << int(S::Disconnected) << "Отключено"
                                      << "Подключить" << true << 0.4;
        QTest::newRow("connecting") << int(S::Connecting) << "Подключение..."
                                    << "Подключение…" << false << 0.65;
        QTest::newRow("connected") << int(S::Connected) << "Защищено"
                                   << "Отключить" << true << 1.0;
        QTest::newRow("disconnecting") << int(S::Disconnecting) << "Отключение..."
                                       << "Отключение…" << false << 0.65;
    }
    void trayMenuPerState()
    {
        QFETCH(int, state);
        QFETCH(QString, status);
        QFETCH(QString, connect);
        QFETCH(bool, enabled);
        QFETCH(double, opacity);
        FakeTunnel tunnel;
        tunnel.current = TunnelState(state);
        platform::FakeTray tray;
        TrayMenuEnvironment env;
        // Just the tunnel is filled in. The menu has to build with the other entries empty, and
        // without an updater there is no update item, which makes ten items in all.
        env.tunnel = &tunnel;
        TrayMenu menu(env, tray);
        QVERIFY(menu.install());
        // A copy of the list, so that the pointers from itemNamed stay valid whatever the tray
        // does afterwards.
        const auto items = tray.items;
        QCOMPARE(itemNamed(items, "trayStatus")->title, status);
        QCOMPARE(itemNamed(items, "trayConnect")->title, connect);
        QCOMPARE(itemNamed(items, "trayConnect")->enabled, enabled);
        // Changing the server is blocked in the same states as connecting.
        QCOMPARE(itemNamed(items, "trayChangeServer")->enabled, enabled);
        QCOMPARE(TrayMenu::iconOpacity(TunnelState(state)), opacity);
        QCOMPARE(tray.toolTip, QStringLiteral("Velmora — ") + status);
        QCOMPARE(itemNamed(items, "trayQuit")->shortcut, QStringLiteral("Ctrl+Q"));
        QVERIFY(!itemNamed(items, "trayUpdate"));
        // status, sep, connect, change, sep, login, sep, open, sep, quit
        QCOMPARE(items.size(), 10);
    }

    // Without the icon theme's symbolic icons (a build-tree run), the drawn icon stands out on a
    // dark panel and a light one alike, in every state: enough of its pixels reach a contrast of
    // 3:1 against the panel.
    void trayIconStandsOutOnAnyPanel_data()
    {
        // Sixteen rows: four icons against four panel colours. The icons differ in shape, opacity
        // and badge, so one that stands out says nothing about the others.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<QColor>("panel");
        const QList<std::pair<const char *, QColor>> panels{{"black panel", QColor(0, 0, 0)},
                                                            {"dark panel", QColor(0x30, 0x30, 0x30)},
                                                            {"light panel", QColor(0xe8, 0xe8, 0xe8)},
                                                            {"white panel", QColor(0xff, 0xff, 0xff)}};
        const QList<std::tuple<const char *, TunnelState, bool>> icons{
            {"disconnected", TunnelState::Disconnected, false},
            {"disconnected, update ready", TunnelState::Disconnected, true},
            {"connecting", TunnelState::Connecting, false},
            {"connected", TunnelState::Connected, false}};
        for (const auto &[iconName, state, badge] : icons)
            for (const auto &[panelName, colour] : panels)
                QTest::addRow("%s, %s", iconName, panelName) << int(state) << badge << colour;
    }
    void trayIconStandsOutOnAnyPanel()
    {
        QFETCH(int, state);
        QFETCH(bool, badge);
        QFETCH(QColor, panel);
        FakeTunnel tunnel;
        tunnel.current = TunnelState(state);
        platform::FakeTray tray;
        TrayMenuEnvironment env;
        env.tunnel = &tunnel;
        // The badge appears through an updater that reports a version ready to install. The other
        // rows leave the updater unset.
        if (badge)
            env.updater = [] {
                UpdaterView v;
                v.kind = UpdaterView::Kind::ReadyToInstall;
                v.version = QStringLiteral("2.1");
                return v;
            };
        TrayMenu menu(env, tray);
        QVERIFY(menu.install());
        // A precondition: if the theme had this icon, the tray would show that one and the test
        // would measure something other than the drawn pixels.
        QVERIFY(!QIcon::hasThemeIcon(TrayMenu::iconName(TunnelState(state), badge)));
        // Relative luminance as WCAG defines it: each channel is made linear, then weighted by how
        // bright the eye sees it. The contrast below is (lighter + 0.05) / (darker + 0.05), 21 for
        // white on black. On the 0x30 panel, with a luminance of about 0.030, a pixel needs about
        // 0.19 to reach 3:1.
        auto luminance = [](QColor c) {
            auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        for (int side : {16, 22, 24}) {
            QImage shown(side, side, QImage::Format_ARGB32);
            // The panel colour goes in first, because the icon is partly transparent: what counts
            // is the blended colour a user would see.
            shown.fill(panel);
            QPainter p(&shown);
            p.drawPixmap(0, 0, tray.icon.pixmap(side, side));
            // Ends the painting before the pixels are read.
            p.end();
            const double background = luminance(panel);
            int standing = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const double l = luminance(shown.pixelColor(x, y));
                    if ((std::max(l, background) + 0.05) / (std::min(l, background) + 0.05) >= 3.0) ++standing;
                }
            // The threshold grows with the side, not the area: at 22 px at least 22 of the 484
            // pixels must stand out, about as many as one line across the icon.
            QVERIFY2(standing >= side,
                     qPrintable(QStringLiteral("%1 px: %2 pixels stand out").arg(side).arg(standing)));
        }
    }

    // The update item and the badge are separate decisions. An update that is available or
    // downloading has a title but no badge; one that is ready or was postponed has both.
    void trayUpdateItem_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("postponed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("badge");
        using K = UpdaterView::Kind;
        QTest::newRow("available, no version") << int(K::Available) << ""
                                               << ""
                                               << "Обновить приложение" << false;
        QTest::newRow("available") << int(K::Available) << "2.1"
                                   << ""
                                   << "Обновить до 2.1" << false;
        QTest::newRow("downloading") << int(K::Downloading) << ""
                                     << ""
                                     << "Загрузка обновления…" << false;
        QTest::newRow("ready") << int(K::ReadyToInstall) << "2.1"
                               << ""
                               << "Обновить до 2.1" << true;
        // The updater itself is idle and has no version; the postponed version alone provides the
        // title and the badge.
        QTest::newRow("postponed") << int(K::Idle) << ""
                                   << "2.1"
                                   << "Обновить до 2.1" << true;
        QTest::newRow("failed") << int(K::Failed) << ""
                                << ""
                                << "" << false;
    }
    void trayUpdateItem()
    {
        QFETCH(int, kind);
        QFETCH(QString, version);
        QFETCH(QString, postponed);
        QFETCH(QString, title);
        QFETCH(bool, badge);
        // An empty text in the table stands for no postponed version, since the column cannot hold
        // an optional. In the same way, an empty title below means that updateTitle gave none, as
        // after a failure.
        UpdaterView v{UpdaterView::Kind(kind), version, postponed.isEmpty() ? std::nullopt : std::optional(postponed)};
        QCOMPARE(TrayMenu::updateTitle(v).value_or(QString()), title);
        QCOMPARE(TrayMenu::showsBadge(v), badge);
    }

    // The tray shows the theme's symbolic icon by name where the icon theme has it (the panel
    // draws it in its own colour), one per tunnel state and with the update badge; without the
    // installed icons it shows the drawn pixels. The application icon, which the window carries,
    // is there in every size whether installed or not.
    void iconsByThemeName()
    {
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        // The search paths and the theme name belong to the whole process. The guard puts them
        // back even when a check fails and returns early, so later tests see the usual theme.
        auto restore = qScopeGuard([&] {
            QIcon::setThemeSearchPaths(searchPaths);
            QIcon::setThemeName(themeName);
        });
        QIcon::setThemeName(QStringLiteral("hicolor"));
        // No search path means that no theme icon can be found, whatever the machine has
        // installed, so the first half runs on the drawn icons.
        QIcon::setThemeSearchPaths({});

        FakeTunnel tunnel;
        tunnel.current = TunnelState::Connected;
        UpdaterView up;
        platform::FakeTray tray;
        TrayMenuEnvironment env;
        env.tunnel = &tunnel;
        // Reads the variable anew on each call, so changing "up" and rebuilding the menu is enough
        // to show another updater state.
        env.updater = [&] { return up; };
        TrayMenu menu(env, tray);
        QVERIFY(menu.install());
        // An icon built from pixels has no theme name, which tells it apart from one looked up by
        // name.
        QVERIFY(tray.icon.name().isEmpty());
        QVERIFY(tray.icon.availableSizes().contains(QSize(22, 22)));
        const QIcon notInstalled = applicationIcon();
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(notInstalled.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        // The window system is handed every size the icon names, each read when the window is made:
        // none above 256 pixels.
        QVERIFY(!notInstalled.availableSizes().contains(QSize(512, 512)));
        // The pictures are read when a size is asked for: each size the window system may take,
        // one between the built-in sizes and one above them, at the size asked for, not blank.
        for (int size : {16, 22, 40, 48, 512, 600}) {
            const QImage picture = notInstalled.pixmap(QSize(size, size)).toImage();
            QCOMPARE(picture.size(), QSize(size, size));
            QVERIFY2(qAlpha(picture.pixel(size / 2, size / 2)) > 0, qPrintable(QString::number(size)));
        }

        // The icons as an install lays them into the hicolor theme, with the theme's index.
        QTemporaryDir icons;
        const QString source = QFileInfo(platform::testing::fixturesDir() + "/../../data/icons").absoluteFilePath();
        QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
        QStringList folders;
        while (files.hasNext()) {
            const QString file = files.next();
            const QString relative = QDir(source).relativeFilePath(file);
            // The folder has to exist first: QFile::copy does not create missing directories.
            QVERIFY(QDir().mkpath(QFileInfo(icons.filePath(relative)).path()));
            QVERIFY(QFile::copy(file, icons.filePath(relative)));
            // The folder as the theme index names it, relative to hicolor: a file in
            // hicolor/scalable/status gives "scalable/status". Each folder is listed once, however
            // many files it holds.
            const QString folder = QFileInfo(QDir(source + "/hicolor").relativeFilePath(file)).path();
            if (!folders.contains(folder)) folders << folder;
        }
        QVERIFY(folders.contains("scalable/status"));
        QFile index(icons.filePath("hicolor/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // An icon theme is described by its index.theme: a folder that Directories does not list
        // is not searched.
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=" + folders.join(',').toUtf8() + "\n");
        for (const QString &folder : folders) {
            // A folder starting with a digit has a fixed size, and the part before the "x" is that
            // size: "48x48/apps" gives Size=48. Others are marked scalable, from 8 to 512 pixels,
            // so that the 22-pixel request below falls within their range.
            const bool scalable = !folder.front().isDigit();
            index.write("[" + folder.toUtf8() +
                        "]\nSize=" + (scalable ? QByteArray("16") : folder.section('x', 0, 0).toUtf8()) +
                        "\nType=" + (scalable ? "Scalable\nMinSize=8\nMaxSize=512\n" : "Fixed\n"));
        }
        // The index must be completely written before the search paths point at it, as Qt reads
        // the theme from the disk from then on.
        index.close();
        QIcon::setThemeSearchPaths({icons.path()});

        // The menu keeps the icon it chose earlier, so it has to be rebuilt to notice the new
        // theme or a new tunnel state.
        menu.rebuild();
        QCOMPARE(tray.icon.name(), QStringLiteral("velmora-tray-connected-symbolic"));
        QVERIFY(!tray.icon.pixmap(22, 22).isNull());
        tunnel.current = TunnelState::Disconnected;
        menu.rebuild();
        QCOMPARE(tray.icon.name(), QStringLiteral("velmora-tray-disconnected-symbolic"));
        tunnel.current = TunnelState::Connecting;
        up.kind = UpdaterView::Kind::ReadyToInstall;
        up.version = QStringLiteral("9.9");
        menu.rebuild();
        // The name joins the tunnel's state and the update mark: connecting appears as "busy", and
        // a ready update adds "-update" before "-symbolic".
        QCOMPARE(tray.icon.name(), QStringLiteral("velmora-tray-busy-update-symbolic"));
        const QIcon installed = applicationIcon();
        QCOMPARE(installed.name(), QStringLiteral("velmora"));
        QVERIFY(installed.availableSizes().contains(QSize(256, 256)));
        QVERIFY(!installed.availableSizes().contains(QSize(512, 512)));
        // A size that is not listed can still be asked for and comes back at the full 512 pixels.
        QCOMPARE(installed.pixmap(QSize(512, 512)).size(), QSize(512, 512));
    }

    // Items are looked up anew before each use, because an action may rebuild the menu and replace
    // tray.items, which would leave an older pointer dangling.
    void trayActions()
    {
        FakeTunnel tunnel;
        FakeWindow window;
        platform::ManualClock clock;
        platform::NotificationHub hub;
        int serverChanges = 0;
        hub.observe(home::changeServerRequested, nullptr, [&](const QVariantMap &) { ++serverChanges; });
        platform::FakeAutostart autostart;
        LoginItem login(autostart);
        QStringList updates;
        // Idle with a postponed version: enough for the update item to exist, so that it can be
        // chosen below.
        UpdaterView up{UpdaterView::Kind::Idle, {}, QStringLiteral("2.1")};
        platform::FakeTray tray;
        TrayMenu menu(
            {&tunnel, &login, &window, &clock, &hub, [&] { return up; }, [&](QString a) { updates << a; }, {}}, tray);
        menu.install();
        // Without a configuration there is nothing to connect to, so the connect item shows the
        // window and leaves the tunnel alone. Once configured, the same item connects.
        tunnel.configured = false;
        itemNamed(tray.items, "trayConnect")->action();
        spin();
        QVERIFY(tunnel.calls.isEmpty());
        QCOMPARE(window.shows, 1);
        tunnel.configured = true;
        itemNamed(tray.items, "trayConnect")->action();
        spin();
        QCOMPARE(tunnel.calls, QStringList{"connect"});
        itemNamed(tray.items, "trayChangeServer")->action();
        QCOMPARE(serverChanges, 1);
        itemNamed(tray.items, "trayUpdate")->action();
        // The postponed update is not installed straight from the menu: the item asks the updater
        // to check.
        QCOMPARE(updates, QStringList{"check"});

        // The login toggle shows what the system says, also after a change made elsewhere.
        itemNamed(tray.items, "trayLogin")->toggled(true);
        QVERIFY(itemNamed(tray.items, "trayLogin")->checked);
        // Stands for a change made outside the program. The menu learns of it when it is opened,
        // which is when it reads the state again.
        autostart.current = platform::Autostart::Status::NotRegistered;
        tray.openMenu();
        QVERIFY(!itemNamed(tray.items, "trayLogin")->checked);
    }

    // In the refused rows the afterRegister value plays no part, because no registration takes
    // place. Approval still pending counts as not enabled, so that row shows no tick even though
    // the system accepted the request.
    void trayLoginToggleShowsTheSystem_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("afterRegister");
        QTest::addColumn<bool>("shown");
        using S = platform::Autostart::Status;
        // The user's click asks for the other state; the system refuses it, or registers the
        // item but still wants the user's approval.
        QTest::newRow("enabling refused") << int(S::NotRegistered) << true << int(S::Enabled) << false;
        QTest::newRow("disabling refused") << int(S::Enabled) << true << int(S::Enabled) << true;
        QTest::newRow("enabling awaits approval")
            << int(S::NotRegistered) << false << int(S::RequiresApproval) << false;
        QTest::newRow("enabling accepted") << int(S::NotRegistered) << false << int(S::Enabled) << true;
    }

    // The tray's own menu as the user clicks it: after a click on "Запускать при входе в систему"
    // the item's tick is the system's state, also when the system refused the change, and again
    // when the menu opens anew.
    void trayLoginToggleShowsTheSystem()
    {
        QFETCH(int, before);
        QFETCH(bool, refuse);
        QFETCH(int, afterRegister);
        QFETCH(bool, shown);
        FakeTunnel tunnel;
        platform::FakeAutostart autostart;
        autostart.current = platform::Autostart::Status(before);
        autostart.afterRegister = platform::Autostart::Status(afterRegister);
        autostart.refuse = refuse;
        LoginItem login(autostart);
        // No session bus: the menu is made all the same, as on a desktop without a tray.
        platform::QtTray tray(QDBusConnection(QStringLiteral("no bus")));
        // The window, clock and hub are null and the callbacks empty: the menu must get by without
        // them as long as nothing chosen here uses them.
        TrayMenu menu({&tunnel, &login, nullptr, nullptr, nullptr, {}, {}, {}}, tray);
        menu.install();
        QMenu *popup = tray.menu();
        // Searches the menu on each call. The action found before a click may be gone after it, if
        // the menu was rebuilt, so the test does not keep using the old pointer.
        const auto item = [popup]() -> QAction * {
            for (QAction *a : popup->actions())
                if (a->objectName() == QLatin1String("trayLogin")) return a;
            return nullptr;
        };
        const auto open = [&] {
            // A popup takes clicks once it is on screen, hence the wait for it to be exposed.
            popup->popup(QPoint(20, 20));
            return QTest::qWaitForWindowExposed(popup);
        };
        QVERIFY(open());
        QAction *toggle = item();
        QVERIFY(toggle && toggle->isCheckable());
        QCOMPARE(toggle->isChecked(), before == int(platform::Autostart::Status::Enabled));
        // A real click in the middle of the item, so that Qt flips the tick by itself first. This
        // is what the menu has to correct when the system did not follow.
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(toggle).center());
        QTRY_VERIFY(!popup->isVisible());
        // Exactly one request to the system: setting the tick back afterwards must not count as
        // another click and ask again.
        QCOMPARE(autostart.registerCalls + autostart.unregisterCalls, 1);
        QCOMPARE(login.isEnabled(), shown);
        QVERIFY(item());
        QCOMPARE(item()->isChecked(), shown);
        QVERIFY(open());
        QVERIFY(item());
        QCOMPARE(item()->isChecked(), shown);
        popup->hide();
    }

    void trayHostIgnoresLateAnswers_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // What happens between the question whose answer comes late and that answer.
        QTest::newRow("the watcher went") << "gone";
        QTest::newRow("the watcher changed hands") << "another";
        QTest::newRow("the host left, and the later question was answered first") << "host left";
    }

    // An answer from the tray watcher counts only when nothing that asks anew has happened since
    // its question: a late "a host is there", asked before the watcher went (or before the host
    // left), brings no tray back.
    void trayHostIgnoresLateAnswers()
    {
        QFETCH(QString, meanwhile);
        // Held in an optional, like the second one below, which comes into being only in the row
        // where the watcher changes hands. This one starts with a host present, so the tray is
        // there from the beginning.
        std::optional<LateTrayWatcher> first(std::in_place, true);
        QVERIFY(first->registered);
        platform::TrayHost host;
        QVERIFY(host.isPresent());
        QSignalSpy changes(&host, &platform::TrayHost::presentChanged);

        // A host registers anew: the watcher is asked, and holds its answer.
        first->hold();
        first->setHost(true);
        QTRY_COMPARE(first->held(), 1);
        std::optional<LateTrayWatcher> second;
        if (meanwhile == QLatin1String("host left")) {
            // The host leaves while the first question is still open, which causes a second one.
            // The newer is answered first with "no host", leaving the older "a host is there" as
            // the stale answer.
            first->setHost(false);
            QTRY_COMPARE(first->held(), 2);
            first->answerNewest(false);
        } else {
            first->leave();
            if (meanwhile == QLatin1String("another")) {
                // The new owner of the watcher's name reports no host, so the old owner's late
                // answer would contradict it.
                second.emplace(false);
                QVERIFY(second->registered);
            }
        }
        QTRY_VERIFY(!host.isPresent());
        if (second) QVERIFY(second->reached(QDBusConnection::sessionBus()));
        spin();
        // The tray went away once, and that is the single change allowed in the whole test.
        QCOMPARE(changes.size(), 1);

        // Releases the answer to the outdated question. The checks below are that nothing happens,
        // so they mean something only once that answer has had its chance to arrive; that is why
        // the connection and the event loop are given a turn first.
        first->answerHeld(true);
        QVERIFY(first->reached(QDBusConnection::sessionBus()));
        spin();
        QVERIFY(!host.isPresent());
        QCOMPARE(changes.size(), 1);
    }

    // "result" is whether the request went through, "enabled" what the system then says. They
    // differ in "needs approval": the registration succeeds, yet the item is not on until the user
    // approves it. Enabling what is enabled already makes no registration.
    void loginItemShowsTheSystem_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("want");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("registers");
        using S = platform::Autostart::Status;
        QTest::newRow("enable while enabled")
            << int(S::Enabled) << true << false << int(S::Enabled) << true << true << 0;
        QTest::newRow("enable") << int(S::NotRegistered) << true << false << int(S::Enabled) << true << true << 1;
        QTest::newRow("needs approval") << int(S::NotRegistered) << true << false << int(S::RequiresApproval) << true
                                        << false << 1;
        QTest::newRow("refused") << int(S::NotRegistered) << true << true << int(S::Enabled) << false << false << 1;
        QTest::newRow("disable unregistered")
            << int(S::NotRegistered) << false << false << int(S::Enabled) << true << false << 0;
    }
    void loginItemShowsTheSystem()
    {
        QFETCH(int, before);
        QFETCH(bool, want);
        QFETCH(bool, refuse);
        QFETCH(int, after);
        QFETCH(bool, result);
        QFETCH(bool, enabled);
        QFETCH(int, registers);
        platform::FakeAutostart autostart;
        autostart.current = platform::Autostart::Status(before);
        autostart.afterRegister = platform::Autostart::Status(after);
        autostart.refuse = refuse;
        LoginItem item(autostart);
        QCOMPARE(item.setEnabled(want), result);
        QCOMPARE(item.isEnabled(), enabled);
        QCOMPARE(autostart.registerCalls, registers);
        // Disabling goes to the system even when nothing was registered, unlike enabling, which is
        // skipped when it is already on.
        if (!want) QCOMPARE(autostart.unregisterCalls, 1);
    }

    // The application's login item writes and removes the autostart entry on a thread of its own:
    // the switch's thread (the window's) never waits for the disk, and the switch follows the
    // system once the entry is written or gone, its answer handed back to the window's thread (where
    // the switch reads it and hears of its change).
    void loginItemWritesOffTheWindowsThread()
    {
        // The replacement calls below capture nothing, so all they use must be static. The list is
        // filled on the writing thread and read on this one, hence the lock.
        static std::mutex lock;
        static QList<Qt::HANDLE> writers;
        const auto seen = [] {
            const std::lock_guard guard(lock);
            writers << QThread::currentThreadId();
        };
        static void (*note)() = nullptr;
        note = seen;
        platform::paths::WriteCalls calls;
        calls.open = [](const char *path, int flags, mode_t mode) {
            note();
            return ::open(path, flags, mode);
        };
        calls.write = [](int fd, const void *data, size_t size) {
            note();
            return ::write(fd, data, size);
        };
        calls.fsync = [](int fd) {
            note();
            return ::fdatasync(fd);
        };
        calls.rename = [](const char *from, const char *to) {
            note();
            return ::rename(from, to);
        };
        platform::paths::setWriteCallsForTests(calls);
        // Declared before the login item, so it is destroyed after it: the replaced calls stay in
        // place as long as the item exists.
        const auto plain = qScopeGuard([] { platform::paths::setWriteCallsForTests({}); });

        QTemporaryDir dir;
        platform::XdgAutostart autostart(QStringLiteral("velmora"), dir.path());
        LoginItem item(autostart, LoginItem::Writes::OnItsOwnThread);
        QList<QThread *> toldOn;
        // A direct connection runs the lambda on the thread that emits. The default kind would be
        // queued over to this object's thread and would hide a signal sent from the wrong one.
        connect(
            &item, &LoginItem::isEnabledChanged, this, [&toldOn] { toldOn << QThread::currentThread(); },
            Qt::DirectConnection);
        for (const bool on : {true, false, true}) {
            // True means here that the request was taken. The entry is written or removed later,
            // so the state is awaited on the next line, and the file must then agree with it.
            QVERIFY(item.setEnabled(on));
            QTRY_COMPARE(item.isEnabled(), on);
            QCOMPARE(QFile::exists(autostart.entryPath()), on);
        }
        // One notification for each of the three changes, all emitted on the window's thread.
        QCOMPARE(toldOn, QList<QThread *>(3, QThread::currentThread()));
        const std::lock_guard guard(lock);
        // Two of the three changes write an entry, with four calls each: 2 × 4 = 8. Removing the
        // entry goes through none of the replaced calls.
        QCOMPARE(writers.size(), 8); // each entry's temporary, content, sync and rename
        QVERIFY(!writers.contains(QThread::currentThreadId()));
    }

    void xdgAutostartRoundTrip()
    {
        QTemporaryDir dir;
        platform::XdgAutostart autostart(platform::XdgAutostart::execLine({"/opt/Velmora App/velmora", "--hidden"}),
                                         dir.path());
        // Without the own-thread option the file is written before setEnabled() returns, so the
        // checks follow directly.
        LoginItem item(autostart);
        QVERIFY(!item.isEnabled());
        QVERIFY(item.setEnabled(true));
        QVERIFY(item.isEnabled());
        QFile f(autostart.entryPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("Exec=\"/opt/Velmora App/velmora\" --hidden\n"));
        f.close();
        // A desktop that switched it off in its own settings.
        QVERIFY(f.open(QIODevice::Append));
        // In the desktop-entry format, Hidden=true means that the entry is to be treated as if it
        // were deleted, so the file may exist while autostart is off.
        f.write("Hidden=true\n");
        f.close();
        // The file was changed behind the item's back, so the item has to read it again.
        item.refresh();
        QVERIFY(!item.isEnabled());
        // The item already shows as off, yet turning it off still removes the leftover file.
        QVERIFY(item.setEnabled(false));
        QVERIFY(!QFile::exists(autostart.entryPath()));
        // Two layers of escaping meet here. Inside quotes the dollar gets a backslash, and the
        // format's string rules then double that backslash, so the file holds two before the
        // dollar. A percent sign is doubled because a single one starts a field code.
        QCOMPARE(platform::XdgAutostart::execLine({"a$b", "50%"}), QStringLiteral("\"a\\\\$b\" \"50%%\""));
    }

    // The autostart entry of a program whose path holds characters the desktop-entry format
    // escapes: the validator takes it, and a launcher (GLib's, as desktops start autostart
    // entries) starts that very program with its argument.
    void autostartEntryStartsTheProgramWhateverItsPath_data()
    {
        // The rows use the characters that are special to quoting, to field codes or to a shell.
        // If "a$HOME" or "a`id`" were expanded on the way, the launcher would look for a program
        // in a different folder.
        QTest::addColumn<QString>("folder");
        QTest::newRow("space") << "Velmora App";
        QTest::newRow("backslash") << "back\\slash";
        QTest::newRow("percent") << "50% off";
        QTest::newRow("dollar") << "a$HOME";
        QTest::newRow("double quote") << "say \"hi\"";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("backquote") << "a`id`";
        QTest::newRow("shell words") << "a;b&c|d<e>f*g?h#i(j)~k";
    }
    void autostartEntryStartsTheProgramWhateverItsPath()
    {
        QFETCH(QString, folder);
        const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
        const QString gio = QStandardPaths::findExecutable("gio");
        // The absence of the tools fails the test instead of skipping it, so a machine without
        // them cannot appear to have tested the entry.
        if (validate.isEmpty() || gio.isEmpty())
            QFAIL("desktop-file-validate and gio are needed (packages desktop-file-utils, libglib2.0-bin)");
        QTemporaryDir dir;
        const QString program = dir.filePath(folder + "/velmora");
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QFile script(program);
        // The script writes its own path and its arguments, one per line, to ran.txt in the folder
        // above its own, which is the temporary folder whatever the tested name is.
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Written whole, then moved in place: the test never reads half of it.
        script.write(
            "#!/bin/sh\nd=\"$(dirname \"$0\")/..\"\nprintf '%s\\n' \"$0\" \"$@\" > \"$d/ran.tmp\" && mv \"$d/ran.tmp\" "
            "\"$d/ran.txt\"\n");
        // Has to come before the launch: Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        platform::XdgAutostart autostart(platform::XdgAutostart::execLine({program, "--hidden"}), dir.path());
        QVERIFY(autostart.registerApp());
        QProcess check;
        check.start(validate, {autostart.entryPath()});
        QVERIFY(check.waitForFinished(10'000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput() + check.readAllStandardError());
        QProcess launch;
        launch.start(gio, {"launch", autostart.entryPath()});
        QVERIFY(launch.waitForFinished(10'000));
        QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError());
        QFile ran(dir.filePath("ran.txt"));
        // The launcher may return before the program has run, so the result is awaited for up to
        // 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ran.exists() && ran.size() > 0, 30000);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // The path has to come back character for character, followed by the one argument and
        // nothing else.
        QCOMPARE(QString::fromUtf8(ran.readAll()), program + "\n--hidden\n");
    }

    void pushTokenEncodingAndType()
    {
        // The length is given explicitly because the token starts with a zero byte, where a plain
        // C string would end. Each byte becomes two lower-case hex digits, leading zeros included:
        // 00, 0a, ff.
        QCOMPARE(PushDelegate::encodeToken(QByteArray("\x00\x0a\xff", 3)), QStringLiteral("000aff"));
        QCOMPARE(PushDelegate::notificationType({{"type", "review"}}), QStringLiteral("review"));
        QCOMPARE(PushDelegate::notificationType({{"key", "delkey"}}), QStringLiteral("delkey"));
        // A "type" that is not text is passed over and "key" is used. With neither, the word is
        // "notification".
        QCOMPARE(PushDelegate::notificationType({{"type", 3}, {"key", "x"}}), QStringLiteral("x"));
        QCOMPARE(PushDelegate::notificationType({}), QStringLiteral("notification"));
    }

    void pushTokenUploadRetries_data()
    {
        QTest::addColumn<QStringList>("answers"); // "throw" or the server's word
        QTest::addColumn<int>("requests");
        QTest::newRow("yes at once") << QStringList{"yes"} << 1;
        // The first request and three more make four. The fifth answer in the list is there to
        // show that it is not asked for.
        QTest::newRow("never yes") << QStringList{"no", "no", "no", "no", "no"} << 4;
        QTest::newRow("error, then yes") << QStringList{"throw", "yes"} << 2;
    }
    void pushTokenUploadRetries()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, requests);
        platform::ManualClock clock;
        platform::KeyValueStore defaults;
        int made = 0;
        PushDelegate::Environment env;
        env.standardDefaults = &defaults;
        env.scheduler = &clock;
        env.sendPushToken = [&](QString token) -> QCoro::Task<std::optional<QString>> {
            // Counts the request before its outcome is decided, so one that throws is counted as
            // well. Past the end of the list, value() gives an empty text, which is not a yes.
            const QString answer = answers.value(made++);
            Q_UNUSED(token);
            // Thrown inside the coroutine, the error reaches the code that awaits it, as a failed
            // request would.
            if (answer == "throw") throw std::runtime_error("offline");
            co_return answer;
        };
        PushDelegate delegate(env);
        delegate.didRegisterForRemoteNotifications(QByteArray("\x01\x02", 2));
        // The token is stored as soon as it is registered, whatever becomes of the upload.
        QCOMPARE(*defaults.stringValue("pushToken"), QStringLiteral("0102"));
        // Spinning comes before the clock moves, so that the upload has reached its wait and the
        // wait is counted from the right moment. Eight steps of one second cover the pauses
        // between the attempts.
        for (int i = 0; i < 8; ++i) {
            spin();
            clock.advance(std::chrono::milliseconds(1000));
        }
        spin();
        QCOMPARE(made, requests);
    }

    void remoteNotificationIsCountedAndHandled()
    {
        QList<std::pair<QString, bool>> received;
        QList<QVariantMap> handled;
        PushDelegate::Environment env;
        env.trackReceived = [&](QString t, bool fg) { received.append({t, fg}); };
        // The app is in the background, and this is the flag reported along with the type: hence
        // "review" with false.
        env.isActive = [] { return false; };
        env.handleSilentCommand = [&](QVariantMap p) -> QCoro::Task<> {
            handled << p;
            co_return;
        };
        PushDelegate delegate(env);
        delegate.didReceiveRemoteNotification({{"type", "review"}});
        spin();
        QCOMPARE(received, (QList<std::pair<QString, bool>>{{"review", false}}));
        QCOMPARE(handled.size(), 1);
    }

    // One command is carried out per message, in a fixed order of preference. A review that is not
    // a map does not count as one, so the next command gets its turn; a review map that lacks a
    // text counts as nothing to show.
    void silentCommands_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QStringList>("effects");
        const QVariantMap review{{"title", "T"}, {"message", "M"}, {"reviewButton", "R"}, {"dismissButton", "D"}};
        QTest::newRow("review, active") << QVariantMap{{"review", review}} << QStringList{"dialog:T"};
        QTest::newRow("review missing a text") << QVariantMap{{"review", QVariantMap{{"title", "T"}}}} << QStringList{};
        QTest::newRow("review as text falls through")
            << QVariantMap{{"review", "x"}, {"force_update", QVariantMap{}}} << QStringList{"checkVersion"};
        // The delete command is never reached here: neither a tunnel nor a way to fetch the key is
        // set in this test. The sheets are ended before the modals are told to go.
        QTest::newRow("dismiss wins over delkey")
            << QVariantMap{{"dismiss", "1"}, {"delkey", "1"}} << QStringList{"endSheets", "dismissAllModals"};
        QTest::newRow("force update") << QVariantMap{{"force_update", QVariantMap{}}} << QStringList{"checkVersion"};
        QTest::newRow("nothing") << QVariantMap{{"other", 1}} << QStringList{};
    }
    void silentCommands()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(QStringList, effects);
        QStringList seen;
        platform::NotificationHub hub;
        hub.observe(ui::dismissAllModals, nullptr, [&](const QVariantMap &) { seen << "dismissAllModals"; });
        SilentPushHandler::Environment env;
        env.notifications = &hub;
        // In the active app a review is shown straight away, so the dialog appears among the
        // effects without a task list.
        env.isActive = [] { return true; };
        env.present = [&](ui::OverlayDialog d) { seen << "dialog:" + d.title; };
        env.endSheets = [&] { seen << "endSheets"; };
        env.checkVersion = [&] { seen << "checkVersion"; };
        SilentPushHandler handler(env);
        bool done = false;
        platform::startTask(nullptr, [&]() -> QCoro::Task<> {
            co_await handler.handle(payload);
            done = true;
        });
        // The handler is a coroutine and may finish in a later turn of the event loop, so its end
        // is awaited before the effects are compared.
        QTRY_VERIFY(done);
        QCOMPARE(seen, effects);
    }

    // With the app inactive the dialog is not presented but left in the task list under
    // "ReviewAlert". It appears when executeAll() runs the list.
    void reviewInBackgroundWaitsForTheInterface()
    {
        DelayedTasksManager tasks;
        QList<ui::OverlayDialog> dialogs;
        SilentPushHandler::Environment env;
        env.delayedTasks = &tasks;
        env.isActive = [] { return false; };
        env.present = [&](ui::OverlayDialog d) { dialogs << d; };
        SilentPushHandler handler(env);
        const QVariantMap review{{"title", "T"}, {"message", "M"}, {"reviewButton", "R"}, {"dismissButton", "D"}};
        bool done = false;
        // Named outside the task so that it outlives the coroutine, which refers to it.
        const QVariantMap payload{{"review", review}};
        platform::startTask(nullptr, [&]() -> QCoro::Task<> {
            co_await handler.handle(payload);
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(dialogs.isEmpty());
        QCOMPARE(tasks.pendingNames(), QStringList{"ReviewAlert"});
        tasks.executeAll();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0].id, QStringLiteral("silent_push_review"));
        // The second button has the cancel role, so dismissing the dialog is the cancelling
        // choice.
        QCOMPARE(dialogs[0].buttons[1].role, ui::OverlayDialogRole::Cancel);
    }

    // A key is deleted only when the server did answer and the answer holds no key. An error or a
    // missing answer proves nothing, so the configuration stays.
    void delkeyDeletesOnlyOnAnAnswerWithoutKey_data()
    {
        QTest::addColumn<QString>("answer"); // "key", "empty", "none", "throw", "hang"
        QTest::addColumn<bool>("removeSucceeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("posted");
        // The order matters: the profile is removed, the preferences are read again, and then the
        // flag is cleared. When the removal fails the sequence stops after the first step and no
        // deletion is announced.
        const QStringList deleted{"remove(delkey)", "checkConfigurationExists", "setConfigured(false)"};
        QTest::newRow("key present") << "key" << true << QStringList{} << false;
        QTest::newRow("empty key") << "empty" << true << deleted << true;
        QTest::newRow("no key field") << "none" << true << deleted << true;
        QTest::newRow("request failed") << "throw" << true << QStringList{} << false;
        QTest::newRow("no answer in 20 s") << "hang" << true << QStringList{} << false;
        QTest::newRow("removal failed") << "none" << false << QStringList{"remove(delkey)"} << false;
    }
    void delkeyDeletesOnlyOnAnAnswerWithoutKey()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removeSucceeds);
        QFETCH(QStringList, calls);
        QFETCH(bool, posted);
        platform::ManualClock clock;
        platform::NotificationHub hub;
        bool deletedPosted = false;
        hub.observe(home::vpnKeyDeleted, nullptr, [&](const QVariantMap &) { deletedPosted = true; });
        FakeTunnel tunnel;
        tunnel.removeSucceeds = removeSucceeds;
        SilentPushHandler::Environment env;
        env.tunnel = &tunnel;
        env.notifications = &hub;
        env.scheduler = &clock;
        env.fetchKeyData = [&](platform::CancellationToken token) -> QCoro::Task<std::optional<QString>> {
            if (answer == "throw") throw std::runtime_error("KEYCHAIN_LOCKED");
            if (answer == "hang") {
                // An hour on a clock that moves 20 seconds: the sleep can end only by being
                // cancelled. The throw after it turns the cancelled request into an error.
                co_await platform::sleepFor(std::chrono::hours(1), token, clock);
                throw std::runtime_error("cancelled");
            }
            co_return answer == "key" ? std::optional<QString>("k")
            : answer == "empty"       ? std::optional<QString>("")
                                      : std::nullopt;
        };
        SilentPushHandler handler(env);
        bool done = false;
        const QVariantMap payload{{"delkey", "1"}};
        platform::startTask(nullptr, [&]() -> QCoro::Task<> {
            co_await handler.handle(payload);
            done = true;
        });
        // The handler has to be waiting before the clock moves; otherwise its 20 seconds would be
        // counted from the later time and the hanging row would not end.
        spin();
        clock.advance(std::chrono::seconds(20));
        QTRY_VERIFY(done);
        QCOMPARE(tunnel.calls, calls);
        QCOMPARE(deletedPosted, posted);
    }

    // The cleanup gets one attempt, whatever its outcome: failed loads and failed removals leave
    // the done mark behind as well. A failing removal does not stop the next, so both profiles are
    // still tried.
    void profileCleanup_data()
    {
        QTest::addColumn<int>("profiles");
        QTest::addColumn<bool>("loadFails");
        QTest::addColumn<bool>("removeFails");
        QTest::addColumn<bool>("alreadyDone");
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("removes");
        QTest::newRow("fresh, nothing") << 0 << false << false << false << 1 << 0;
        QTest::newRow("two profiles") << 2 << false << false << false << 1 << 2;
        QTest::newRow("removals fail") << 2 << false << true << false << 1 << 2;
        QTest::newRow("load fails") << 1 << true << false << false << 1 << 0;
        QTest::newRow("already done") << 1 << false << false << true << 0 << 0;
    }
    void profileCleanup()
    {
        QFETCH(int, profiles);
        QFETCH(bool, loadFails);
        QFETCH(bool, removeFails);
        QFETCH(bool, alreadyDone);
        QFETCH(int, loads);
        QFETCH(int, removes);
        platform::netext::FakeNetworkExtension netext;
        for (int i = 0; i < profiles; ++i)
            netext.addProfile({});
        if (loadFails)
            netext.loadError =
                platform::netext::VPNError::vpn(platform::netext::VPNError::ConfigurationReadWriteFailed, "x");
        if (removeFails)
            netext.removeError =
                platform::netext::VPNError::vpn(platform::netext::VPNError::ConfigurationReadWriteFailed, "x");
        platform::KeyValueStore defaults;
        // The mark of an earlier version must not count: with it alone the cleanup still runs.
        // Only the 3.0.11 mark prevents the load.
        defaults.setBool("vpnProfileCleaned_3.0.10", true);
        if (alreadyDone) defaults.setBool("vpnProfileCleaned_3.0.11", true);
        FakeTunnel tunnel;
        // Starts as configured, so that a re-read of the preferences shows up as the flag falling
        // to false.
        tunnel.configured = true;
        ProfileCleanup cleanup(netext, defaults, [&tunnel] { return &tunnel; });
        QSignalSpy finished(&cleanup, &ProfileCleanup::finished);
        cleanup.perform();
        // When the work was done before, no finish is awaited; the spin below merely gives
        // unwanted work the chance to show itself.
        if (!alreadyDone) QTRY_COMPARE(finished.size(), 1);
        spin();
        QCOMPARE(netext.loads, loads);
        QCOMPARE(netext.removes, removes);
        QVERIFY(*defaults.boolValue("vpnProfileCleaned_3.0.11"));
        // After a removal the configured flag follows the preferences again.
        const QStringList reread{"checkConfigurationExists", "setConfigured(false)"};
        // What counts is that a removal was attempted, not that it succeeded: the "removals fail"
        // row reads the preferences again too.
        QCOMPARE(tunnel.calls, removes > 0 ? reread : QStringList());
        QCOMPARE(tunnel.configured, removes == 0);
    }

    void launchOrderAndWindowCheck()
    {
        QStringList order;
        FakeWindow window;
        window.presence = ui::MainWindowState::None;
        // Makes a callback that appends its own name. It keeps just the pointer, so it has to be
        // given string literals, which live as long as the program.
        auto step = [&order](const char *name) { return [&order, name] { order << QString::fromLatin1(name); }; };
        AppDelegateEnvironment env;
        env.resolveOnboardingEligibility = step("eligibility");
        env.becomeNotificationDelegate = step("notificationDelegate");
        env.observeAppLifecycle = step("observeLifecycle");
        env.startNetworkMonitoring = step("networkMonitoring");
        env.appOpened = [&order](QString source) { order << "appOpened:" + source; };
        env.createVPNManager = step("vpnManager");
        env.startUpdater = step("updater");
        env.startWidgetCenter = step("widgetCenter");
        env.checkSystemExtensionUpdate = [&order]() -> QCoro::Task<> {
            order << "extensionCheck";
            co_return;
        };
        env.observeSleepWake = step("observeWake");
        env.performOneTimeVPNCleanup = step("cleanup");
        env.registerIfAuthorized = [&order]() -> QCoro::Task<> {
            order << "registerPush";
            co_return;
        };
        env.window = &window;
        AppDelegate delegate(env);
        delegate.applicationDidFinishLaunching();
        // These ten steps run in this order before the launch call returns. The two coroutine
        // steps are not among them, although the extension check is set in the environment before
        // the wake observer.
        QCOMPARE(order, (QStringList{"eligibility", "notificationDelegate", "observeLifecycle", "networkMonitoring",
                                     "appOpened:launcher", "vpnManager", "updater", "widgetCenter", "observeWake",
                                     "cleanup"}));
        // The window is looked at later, not during the launch call. After a turn of the event
        // loop there is still none, so it is shown once.
        QCOMPARE(window.shows, 0);
        spin();
        QCOMPARE(order.mid(10), (QStringList{"extensionCheck", "registerPush"}));
        QCOMPARE(window.shows, 1);
        // A second launch call must repeat nothing: ten steps and the two later ones remain
        // twelve.
        delegate.applicationDidFinishLaunching();
        spin();
        QCOMPARE(order.size(), 12);
    }

    // True leaves the reopening to the default handling; false says that the delegate has shown
    // the window itself. So the answer is false exactly in the rows with one show: a window that
    // exists but is hidden or miniaturised.
    void reopenDecision_data()
    {
        QTest::addColumn<int>("presence");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("shows");
        using P = ui::MainWindowState;
        QTest::newRow("no window") << int(P::None) << true << 0;
        QTest::newRow("hidden") << int(P::Hidden) << false << 1;
        QTest::newRow("miniaturised") << int(P::Miniaturised) << false << 1;
        QTest::newRow("visible") << int(P::Visible) << true << 0;
    }
    void reopenDecision()
    {
        QFETCH(int, presence);
        QFETCH(bool, answer);
        QFETCH(int, shows);
        FakeWindow window;
        window.presence = ui::MainWindowState(presence);
        AppDelegateEnvironment env;
        env.window = &window;
        AppDelegate delegate(env);
        QCOMPARE(delegate.applicationShouldHandleReopen(), answer);
        QCOMPARE(window.shows, shows);
    }

    // Miniaturising counts as going to the background and restoring as coming back, the same as
    // losing and gaining focus. The engine hears of both returns, but the self-heal runs once for
    // the two.
    void activityReachesEngineAndSelfHeal()
    {
        QStringList calls;
        FakeTunnel tunnel;
        AppDelegateEnvironment env;
        env.engineForeground = [&] { calls << "foreground"; };
        env.engineBackground = [&] { calls << "background"; };
        env.selfHealIfNeeded = [&]() -> QCoro::Task<> { co_await tunnel.selfHealIfNeeded(); };
        AppDelegate delegate(env);
        delegate.didResignActive();
        delegate.didBecomeActive();
        delegate.didMiniaturize();
        delegate.didDeminiaturize();
        spin();
        QCOMPARE(calls, (QStringList{"background", "foreground", "background", "foreground"}));
        QCOMPARE(tunnel.calls, QStringList{"selfHeal"});
    }

    // The identifier is read at the wake and then every five seconds. Locked for 12 s, it is read
    // at 0, 5, 10 and 15 s, so the check comes at 15 s on the fourth read. If it stays locked, the
    // sixth read is at 25 s and the check goes ahead at 30 s without trust.
    void wakeWaitsForATrustedIdentifier_data()
    {
        QTest::addColumn<int>("trustedAfterMs"); // -1: never
        QTest::addColumn<int>("reads");
        QTest::addColumn<int>("checkAtMs");
        QTest::newRow("readable at once") << 0 << 1 << 0;
        QTest::newRow("locked for 12 s") << 12000 << 4 << 15000;
        QTest::newRow("stays locked") << -1 << 6 << 30000;
    }
    void wakeWaitsForATrustedIdentifier()
    {
        QFETCH(int, trustedAfterMs);
        QFETCH(int, reads);
        QFETCH(int, checkAtMs);
        platform::ManualClock clock;
        const QDateTime wake = clock.now();
        FakeTunnel tunnel;
        // A profile exists while the flag says otherwise, so the check has to change the flag.
        // That change is the signal by which the test learns when the check took place.
        tunnel.profileExists = true;
        tunnel.configured = false;
        int made = 0;
        AppDelegateEnvironment env;
        env.tunnel = [&tunnel] { return &tunnel; };
        env.scheduler = &clock;
        env.deviceIdTrusted = [&] {
            ++made;
            return trustedAfterMs >= 0 && wake.msecsTo(clock.now()) >= trustedAfterMs;
        };
        AppDelegate delegate(env);
        std::optional<qint64> checkedAt;
        connect(&tunnel, &TunnelPort::configuredChanged, this, [&] { checkedAt = wake.msecsTo(clock.now()); });
        delegate.didWake();
        spin();
        // Stops at the first check and gives up after 40 s, which is past the longest wait of 30
        // s. One-second steps with a spin after each keep the recorded time exact.
        for (int i = 0; i < 40 && !checkedAt; ++i) {
            clock.advance(std::chrono::milliseconds(1000));
            spin();
        }
        QCOMPARE(made, reads);
        QCOMPARE(checkedAt, std::optional<qint64>(checkAtMs));
        QVERIFY(tunnel.configured);
    }

    void notificationPermission()
    {
        platform::FakeUserNotifications system;
        QList<bool> tracked;
        int registrations = 0;
        PushNotificationManager::Environment env;
        env.notifications = &system;
        env.trackPermission = [&](bool g) { tracked << g; };
        env.registerForRemoteNotifications = [&] { ++registrations; };
        PushNotificationManager m(env);
        QCOMPARE(m.authorizationStatus(), PushNotificationManager::Status::NotDetermined);
        // Lets the status query started by the manager finish, so it cannot overwrite a later
        // answer.
        spin();
        QVERIFY(!m.isAuthorized());

        system.grant = false;
        QVERIFY(!m.requestAuthorization());
        QCOMPARE(m.authorizationStatus(), PushNotificationManager::Status::Denied);
        QCOMPARE(registrations, 0);

        // A request that fails with an error is treated as not granted and leaves the earlier
        // status alone. It is still tracked, which accounts for the second false in the list
        // below.
        system.requestError = "busy";
        QVERIFY(!m.requestAuthorization());
        QCOMPARE(m.authorizationStatus(), PushNotificationManager::Status::Denied);
        system.requestError.clear();

        system.grant = true;
        QVERIFY(m.requestAuthorization());
        QVERIFY(m.isAuthorized());
        // Granting permission registers for remote notifications by itself, without a separate
        // call.
        QCOMPARE(registrations, 1);
        QCOMPARE(tracked, (QList<bool>{false, false, true}));

        // Provisional permission does not count as authorised, so the call below it registers
        // nothing.
        system.status = PushNotificationManager::Status::Provisional;
        m.registerIfAuthorized();
        m.checkAuthorizationStatus();
        QVERIFY(!m.isAuthorized());
        system.status = PushNotificationManager::Status::Authorized;
        m.registerIfAuthorized();
        m.registerIfAuthorized();
        // One registration from the grant and one from each of the last two calls: repeated calls
        // are not merged.
        QCOMPARE(registrations, 3);
    }
};

// Starts a graphical application rather than a bare event loop, which the tests need for pixmaps,
// icons and the popup menu.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
