#include "../ui/quickitems.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "home/homesignals.h"
#include "platform/notify/notificationhub.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)

using namespace app;
using kittest::click;
using kittest::findItem;

namespace {

QQuickItem *find(QQuickWindow *w, const QString &name)
{
    QQuickItem *item = findItem(w->contentItem(), name);
    if (!item) qWarning("no item %s", qPrintable(name));
    return item;
}

// The main window over a router without a service: the four tabs with their real screens.
struct Shell {
    platform::NotificationHub hub;
    TabRouter router{[this] {
        TabRouter::Environment env;
        env.notifications = &hub;
        env.launchStore = [](QString, std::function<void()> openNative) { openNative(); };
        return env;
    }()};
    QQmlApplicationEngine engine;
    QuickWindowHost host{
        engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"), {{"router", QVariant::fromValue(&router)}}};
    QQuickWindow *window = nullptr;

    bool show()
    {
        host.showMainWindow();
        window = host.window();
        if (!window) return false;
        window->requestActivate();
        return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
    }
    QQuickItem *focused() const { return window->activeFocusItem(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window, Qt::Key(key), modifiers);
        QTest::qWait(20);
    }
};

// What a screen reader is told of one object: its name, role and where it hangs.
QString describe(QAccessibleInterface *node)
{
    QString where;
    for (auto *item = qobject_cast<QQuickItem *>(node->object()); item; item = item->parentItem())
        if (!item->objectName().isEmpty()) {
            where = item->objectName();
            break;
        }
    return QStringLiteral("%1 \"%2\" (in %3)")
        .arg(QString::number(int(node->role()), 16), node->text(QAccessible::Name), where);
}

bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
        return true;
    default:
        return false;
    }
}

// The objects on the window's accessibility tree that a screen reader is shown: those neither
// hidden themselves nor under a hidden one.
QList<QAccessibleInterface *> exposedNodes(QQuickWindow *window)
{
    QList<QAccessibleInterface *> out;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
        if (!node || depth > 80 || node->state().invisible) return;
        out << node;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return out;
}

// The item that `node` stands for, when it is an item of the scene.
QQuickItem *itemOf(QAccessibleInterface *node)
{
    return qobject_cast<QQuickItem *>(node->object());
}

bool isInside(const QQuickItem *scope, const QQuickItem *item)
{
    for (; item; item = item->parentItem())
        if (item == scope) return true;
    return false;
}

// The exposed controls: every one must be named and, unless disabled, take the keyboard focus.
QStringList faultsOfControls(const QList<QAccessibleInterface *> &nodes)
{
    QStringList faults;
    for (QAccessibleInterface *node : nodes) {
        if (!isInteractive(node->role())) continue;
        if (node->text(QAccessible::Name).trimmed().isEmpty()) faults << QStringLiteral("unnamed ") + describe(node);
        const QQuickItem *item = itemOf(node);
        if (!item || !item->isEnabled() || item->activeFocusOnTab()) continue;
        // Of a group of tabs or options only the chosen one is a Tab stop; the arrow keys move
        // within the group.
        const bool grouped = node->role() == QAccessible::PageTab || node->role() == QAccessible::RadioButton;
        const QList<QQuickItem *> siblings =
            item->parentItem() ? item->parentItem()->childItems() : QList<QQuickItem *>{};
        if (grouped &&
            std::any_of(siblings.begin(), siblings.end(), [](QQuickItem *s) { return s->activeFocusOnTab(); }))
            continue;
        faults << QStringLiteral("not reached by Tab: ") + describe(node);
    }
    return faults;
}

QColor ringColor(QQuickItem *ring)
{
    QObject *border = ring ? ring->property("border").value<QObject *>() : nullptr;
    return border ? border->property("color").value<QColor>() : QColor();
}

// Exposed objects that stand for something the user cannot see: under a faded-out item.
QStringList faultsOfHidden(const QList<QAccessibleInterface *> &nodes)
{
    QStringList faults;
    for (QAccessibleInterface *node : nodes)
        for (const QQuickItem *item = itemOf(node); item; item = item->parentItem())
            if (qFuzzyIsNull(item->opacity())) {
                faults << QStringLiteral("hidden but exposed: ") + describe(node);
                break;
            }
    return faults;
}

// The items that take the focus, in turn, as Tab (or Shift+Tab) moves on until it comes back
// to where it began.
QList<QQuickItem *> tabCycle(Shell &shell, bool forward)
{
    QList<QQuickItem *> seen;
    for (int i = 0; i < 200; ++i) {
        shell.key(forward ? Qt::Key_Tab : Qt::Key_Backtab);
        QQuickItem *item = shell.focused();
        if (!item || seen.contains(item)) break;
        seen << item;
    }
    return seen;
}

} // namespace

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
    }

    // Each screen as a screen reader walks it: every control it is shown is named and, unless
    // disabled, reached by Tab; nothing of a tab not shown, a closed sheet or a hidden dialog is
    // shown to it; texts that carry meaning are there; a row that can do nothing says so.
    void accessibilityTree()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        for (int tab = 0; tab < 4; ++tab) {
            shell.router.select(TabRouter::Tab(tab));
            QTRY_VERIFY(find(w, QStringLiteral("tab%1").arg(tab))->property("item").value<QObject *>());
            QTest::qWait(400);
            const QList<QAccessibleInterface *> nodes = exposedNodes(w);
            QStringList faults = faultsOfControls(nodes) + faultsOfHidden(nodes);
            for (QAccessibleInterface *node : nodes) {
                const QQuickItem *item = itemOf(node);
                for (int other = 0; other < 4; ++other)
                    if (other != tab && isInside(findItem(w->contentItem(), QStringLiteral("tab%1").arg(other)), item))
                        faults << QStringLiteral("of a tab not shown: ") + describe(node);
            }
            QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("tab %1:\n").arg(tab) + faults.join('\n')));
        }

        // Settings without a key: the notice is read out, the delete row reports itself disabled,
        // and the rows' hidden switches are no check boxes of their own.
        const QList<QAccessibleInterface *> settings = exposedNodes(w);
        const auto named = [&](const QList<QAccessibleInterface *> &nodes, const QString &part) {
            return std::any_of(nodes.begin(), nodes.end(),
                               [&](QAccessibleInterface *n) { return n->text(QAccessible::Name).contains(part); });
        };
        QVERIFY(named(settings, "VPN ключ не установлен"));
        QAccessibleInterface *deleteRow = QAccessible::queryAccessibleInterface(find(w, "deleteKeyRow"));
        QVERIFY(deleteRow && deleteRow->state().disabled);
        for (QAccessibleInterface *node : settings)
            QVERIFY2(node->role() != QAccessible::CheckBox || !node->text(QAccessible::Name).isEmpty(),
                     qPrintable(describe(node)));

        // About's texts, in its sheet.
        find(w, "aboutRow")->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Space);
        QTRY_VERIFY(findItem(w->contentItem(), "aboutView"));
        QTest::qWait(500);
        const QList<QAccessibleInterface *> about = exposedNodes(w);
        QStringList faults = faultsOfControls(about) + faultsOfHidden(about);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        for (const char *name : {"aboutVersion", "aboutTagline"}) {
            QAccessibleInterface *text = QAccessible::queryAccessibleInterface(find(w, name));
            QVERIFY2(text && about.contains(text) && !text->text(QAccessible::Name).isEmpty(), name);
        }
        shell.key(Qt::Key_Escape);
    }

    // The floating tab bar covers no content: each tab's scrolling content, scrolled to its end,
    // ends above the bar. A modal dialog over a screen dims the bar too, and neither a click nor
    // the keyboard reaches the bar while it is up.
    void tabBarCoversNothing()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *bar = find(w, "tabBar");
        const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
        for (int tab = 0; tab < 4; ++tab) {
            shell.router.select(TabRouter::Tab(tab));
            QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(tab));
            QTRY_VERIFY(screen->property("item").value<QObject *>());
            QTest::qWait(300);
            std::function<void(QQuickItem *)> check = [&](QQuickItem *item) {
                if (!item->isVisible()) return;
                if (item->inherits("QQuickFlickable") && item->height() > w->height() / 2) {
                    const qreal end = item->property("contentHeight").toReal() - item->height();
                    if (end > 0) item->setProperty("contentY", end);
                    auto *content = item->property("contentItem").value<QQuickItem *>();
                    qreal bottom = 0;
                    for (QQuickItem *child : content->childItems())
                        if (child->isVisible())
                            bottom = std::max(bottom, child->mapToScene(QPointF(0, child->height())).y());
                    QVERIFY2(bottom <= barTop + 0.5,
                             qPrintable(QStringLiteral("tab %1: %2 ends at %3 under the bar at %4")
                                            .arg(tab)
                                            .arg(item->objectName())
                                            .arg(bottom)
                                            .arg(barTop)));
                    return;
                }
                for (QQuickItem *child : item->childItems())
                    check(child);
            };
            check(screen);
        }

        // A confirmation over Settings.
        QObject *settings = find(w, "settingsView");
        settings->property("controller").value<QObject *>()->setProperty("showDeleteKeyConfirm", true);
        QQuickItem *dialog = find(w, "deleteKeyConfirm");
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(findItem(bar, "capsuleDim")->isVisible());
        QVERIFY(!find(w, "tabButton0")->isEnabled());
        click(w, find(w, "tabButton0"));
        QCOMPARE(shell.router.activeTab(), TabRouter::Tab::Settings);
        const QList<QQuickItem *> cycle = tabCycle(shell, true);
        QVERIFY(!cycle.isEmpty());
        for (QQuickItem *item : cycle)
            QVERIFY2(isInside(dialog, item), qPrintable("Tab leaves the dialog for " + item->objectName()));
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(!findItem(bar, "capsuleDim")->isVisible());
        QVERIFY(find(w, "tabButton0")->isEnabled());
    }

    // A keyboard-only journey from home through every tab: Tab and Shift+Tab cycle through every
    // control of the screen and the tab bar, the arrow keys move along the bar and switch tabs,
    // Space acts, a sheet keeps the keyboard inside until Escape closes it, and the focus ring
    // follows in the theme's colour, light and dark.
    void keyboardOnly()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QTRY_VERIFY(find(w, "tab0")->property("item").value<QObject *>());

        const QStringList names{"Главная", "Режимы", "Поддержка", "Настройки"};
        for (int tab = 0; tab < 4; ++tab) {
            QTest::qWait(300);
            const QList<QQuickItem *> cycle = tabCycle(shell, true);
            QVERIFY2(!cycle.isEmpty(), "Tab reaches nothing");
            // The tab bar's chosen tab is one stop of the cycle, after the screen's controls.
            QQuickItem *tabButton = find(w, QStringLiteral("tabButton%1").arg(tab));
            QVERIFY2(cycle.contains(tabButton), qPrintable(names[tab]));
            // Every control the screen shows takes its turn.
            QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(tab));
            for (QAccessibleInterface *node : exposedNodes(w)) {
                QQuickItem *item = itemOf(node);
                if (!item || !isInside(screen, item) || !item->activeFocusOnTab() || !item->isEnabled()) continue;
                QVERIFY2(cycle.contains(item),
                         qPrintable(names[tab] + QStringLiteral(": Tab skips ") + describe(node)));
            }
            // In reading order: down the screen, the tab bar last.
            qreal lastY = -1;
            for (QQuickItem *item : cycle) {
                if (!isInside(screen, item)) continue;
                const qreal y = item->mapToScene(QPointF(0, 0)).y();
                QVERIFY2(y >= lastY - 1, qPrintable(names[tab] + ": out of order at " + item->objectName()));
                lastY = y;
            }
            // Shift+Tab goes the same way back.
            QList<QQuickItem *> back = tabCycle(shell, false);
            std::reverse(back.begin(), back.end());
            QCOMPARE(back.size(), cycle.size());

            // The ring lies around the focused item, in the theme's colour.
            tabButton->forceActiveFocus(Qt::TabFocusReason);
            shell.key(Qt::Key_Tab);
            shell.key(Qt::Key_Backtab);
            QCOMPARE(shell.focused(), tabButton);
            QQuickItem *ring = findItem(tabButton, "focusRing");
            QVERIFY2(ring && ring->isVisible(), "no focus ring on the focused tab");
            QCOMPARE(ringColor(ring), ui::Theme::shared().focusRing());
            if (tab < 3) {
                shell.key(Qt::Key_Right);
                QCOMPARE(int(shell.router.activeTab()), tab + 1);
                QCOMPARE(shell.focused(), find(w, QStringLiteral("tabButton%1").arg(tab + 1)));
            }
        }
        // Left goes back, Space on the bar keeps the tab.
        shell.key(Qt::Key_Left);
        QCOMPARE(shell.router.activeTab(), TabRouter::Tab::Support);
        shell.key(Qt::Key_Right);
        shell.key(Qt::Key_Space);
        QCOMPARE(shell.router.activeTab(), TabRouter::Tab::Settings);

        // Settings: the About row opens its sheet with Space; the keyboard stays inside the sheet
        // and Escape brings it back to the row.
        QQuickItem *about = find(w, "aboutRow");
        about->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Space);
        QTRY_VERIFY(findItem(w->contentItem(), "aboutView"));
        QQuickItem *sheet = findItem(w->contentItem(), "aboutView");
        while (sheet && sheet->objectName() != "sheetPanel")
            sheet = sheet->parentItem();
        QVERIFY(sheet);
        QTRY_VERIFY(isInside(sheet, shell.focused()));
        const QList<QQuickItem *> inSheet = tabCycle(shell, true);
        for (QQuickItem *item : inSheet)
            QVERIFY2(isInside(sheet, item), qPrintable("Tab leaves the sheet for " + item->objectName()));
        QVERIFY(!find(w, "tabBar")->isVisible());
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(shell.focused(), about);
        QVERIFY(findItem(about, "focusRing"));

        // Dark: the ring takes the dark scheme's colour.
        ui::Theme::shared().setSetting("dark");
        const QColor dark = ui::Theme::shared().focusRing();
        QCOMPARE(ringColor(findItem(about, "focusRing")), dark);
        ui::Theme::shared().setSetting("light");
        QVERIFY(dark != ui::Theme::shared().focusRing());

        // A click hides the ring until the keyboard is used again.
        click(w, find(w, "settingsTitle"));
        QTRY_VERIFY(!findItem(w->contentItem(), "focusRing") || !findItem(w->contentItem(), "focusRing")->isVisible() ||
                    !isInside(about, findItem(w->contentItem(), "focusRing")));
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
