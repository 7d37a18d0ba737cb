// The Settings tab's views over controllers with fakes: rows, taps, the theme picker, the editor.
#include "settings/netprofileeditor.h"
#include "settingsharness.h"
#include "tunnel/netprofilestorage.h"
#include "ui/kit/theme.h"
#include "ui/kitscene.h"

#include <QAccessible>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)

using kittest::Scene;
using settingstest::Harness;

namespace {

QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// The network profile as the store keeps it: the server gives access, locks every key or
// none, and sets `device` for the device; the user's own device lines are `local`.
void storeNetProfile(bool lockAll, const QString &device, const QString &local)
{
    auto &store = platform::KeyValueStore::standard();
    store.setBool(tunnel::netProfileKeys::access, true);
    store.setBool(tunnel::netProfileKeys::lockAll, lockAll);
    store.setString(tunnel::netProfileKeys::overridable, QString());
    store.setString(tunnel::netProfileKeys::backendDevice, device);
    store.setString(tunnel::netProfileKeys::backendPeer, QString());
    tunnel::saveLocalNetProfileLines(local, QString());
}

// The profile's tuning view over its editor, tall enough for every row to be on screen; the
// editor's apply counts its pushes to the tunnel.
struct TuneView {
    int pushes = 0;
    settings::NetProfileEditor editor{{[this]() -> QCoro::Task<bool> {
                                           ++pushes;
                                           co_return true;
                                       },
                                       []() -> QCoro::Task<> { co_return; },
                                       [](ui::OverlayToast) {},
                                       [](ui::OverlayDialog) {},
                                       [](const QString &) {},
                                       {},
                                       [] { return true; }}};
    Scene scene{"import Velmora.Settings\nNetProfileTuneView { editor: testEditor }",
                [this](QQmlEngine &e) { e.rootContext()->setContextProperty("testEditor", &editor); }};

    // Laid out at its full height.
    bool show()
    {
        if (!scene.ok) return false;
        scene.view.resize(352, 2700);
        return QTest::qWaitFor([this] { return scene.root()->height() == 2700.0; });
    }
};

} // namespace

class TestSettingsViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui::Theme::shared().setReduceMotion(true); }

    void rowsAndTaps()
    {
        Harness h;
        h.moveButton = true;
        Scene scene("import Velmora.Settings\nSettingsView { controller: harnessController }", [&](QQmlEngine &e) {
            e.rootContext()->setContextProperty("harnessController", h.controller.get());
        });
        QVERIFY(scene.ok);
        scene.view.resize(352, 1300); // every row on screen
        QTRY_COMPARE(scene.root()->height(), 1300.0);
        QVERIFY(scene.item("smartModeRow")->isVisible());
        // Rows leading to screens that are not built into this program stay away.
        QVERIFY(!scene.item("transferRow")->isVisible());
        QVERIFY(!scene.item("logsRow")->isVisible());
        QVERIFY(!scene.item("speedTestRow")->isVisible());
        QVERIFY(!scene.item("netProfileRow")->isVisible());

        // The device-ID row switches between the short and the whole identifier.
        QQuickItem *idRow = scene.item("deviceIdRow");
        QCOMPARE(textOf(kittest::findItem(idRow, "rowValue")), QStringLiteral("0A1B2C3D..."));
        scene.click(idRow);
        QTRY_COMPARE(textOf(kittest::findItem(idRow, "rowValue")),
                     QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
        // The version row has nothing to do.
        scene.click(scene.item("versionRow"));
        QCOMPARE(h.controller->openSheet(), QString());

        // Share: the choice sheet, then the QR sheet 0.3 s later.
        scene.click(scene.item("shareRow"));
        QCOMPARE(h.controller->openSheet(), QStringLiteral("shareOptions"));
        QTRY_VERIFY(scene.item("shareTile_qr") && scene.item("shareTile_qr")->isVisible());
        // The choice sheet is as tall as its tiles, not a fixed share of the window.
        QQuickItem *tile = scene.item("shareTile_qr");
        QQuickItem *panel = tile;
        while (panel && panel->objectName() != "sheetPanel")
            panel = panel->parentItem();
        QVERIFY(panel);
        QTRY_VERIFY(panel->height() - tile->mapToItem(panel, QPointF(0, tile->height())).y() <= 40);
        scene.click(scene.item("shareTile_qr"));
        advance(h.clock, 300);
        QCOMPARE(h.controller->openSheet(), QStringLiteral("qr"));
        QTRY_VERIFY(scene.item("qrCode"));
        QCOMPARE(scene.item("qrCode")->property("text").toString(), QStringLiteral("https://example.net/get"));
        QVERIFY(scene.item("qrCode")->property("valid").toBool());
    }

    // "Управление подпиской" pushes the management screen onto the tab's path by the word
    // "service", the settings tab's own route to it.
    void subscriptionRowPushesService()
    {
        Harness h;
        h.panel = true;
        Scene scene(
            "import QtQuick\nimport Velmora.Settings\nSettingsView {\n"
            "    controller: harnessController\n"
            "    router: QtObject {\n"
            "        property int activeTab: 3\n"
            "        property var pushed: []\n"
            "        function push(tab, word) { pushed = pushed.concat([tab + \" \" + word]) }\n"
            "    }\n"
            "}",
            [&](QQmlEngine &e) { e.rootContext()->setContextProperty("harnessController", h.controller.get()); });
        QVERIFY(scene.ok);
        scene.view.resize(352, 1300);
        QQuickItem *row = scene.item("subscriptionRow");
        QVERIFY(row && row->isVisible());
        scene.click(row);
        auto *router = scene.root()->property("router").value<QObject *>();
        QVERIFY(router);
        QCOMPARE(router->property("pushed").toStringList(), QStringList{"3 service"});
    }

    void updateSection()
    {
        Harness h;
        Scene scene("import Velmora.Settings\nSettingsView { controller: harnessController }", [&](QQmlEngine &e) {
            e.rootContext()->setContextProperty("harnessController", h.controller.get());
        });
        QVERIFY(scene.ok);
        QVERIFY(!scene.item("updateSection")->isVisible());
        h.updateState = update::AppUpdateState::failed(QStringLiteral("Сервер обновлений недоступен"));
        h.controller->updaterChanged();
        QTRY_VERIFY(scene.item("updateSection")->isVisible());
        QQuickItem *row = scene.item("updateRow");
        QCOMPARE(textOf(kittest::findItem(row, "rowValue")), QStringLiteral("Ошибка"));
        QVERIFY(!kittest::findItem(row, "rowChevron")->isVisible()); // the value takes its place
        scene.click(row);
        QCOMPARE(h.calls, QStringList{"retry"});
        h.updateState = update::AppUpdateState::upToDate();
        h.controller->updaterChanged();
        QTRY_VERIFY(!scene.item("updateSection")->isVisible());
    }

    // A row's press follows the pointer: a mostly vertical move of more than 5 is the list
    // scrolling and puts the light out; only a release within 10 of the press point acts.
    void rowPressFollowsThePointer_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("litDuringMove");
        QTest::addColumn<bool>("acts");
        QTest::newRow("still") << 0 << 0 << true << true;
        QTest::newRow("a little aside and down") << 4 << 5 << true << true;
        QTest::newRow("6 down, 2 aside") << 2 << 6 << false << false;
        QTest::newRow("12 aside") << 12 << 0 << true << false;
        QTest::newRow("8 up, 9 aside") << 9 << -8 << true << true;
    }
    void rowPressFollowsThePointer()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, litDuringMove);
        QFETCH(bool, acts);
        Scene scene("import Velmora.Settings\nItem { WhatsAppRow { objectName: \"row\"; y: 100; width: 300; "
                    "icon: \"info.circle\"; title: \"О приложении\"; showChevron: true; hasAction: true; "
                    "property int taps: 0; onActivated: taps++ } }");
        QVERIFY(scene.ok);
        QQuickItem *row = scene.item("row");
        QVERIFY(row);
        const QPoint from = scene.center(row);
        QTest::mousePress(&scene.view, Qt::LeftButton, {}, from);
        QVERIFY(row->property("isPressed").toBool());
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(&scene.view, from + QPoint(dx, dy) * i / 6, 8);
        QCOMPARE(row->property("isPressed").toBool(), litDuringMove);
        QTest::mouseRelease(&scene.view, Qt::LeftButton, {}, from + QPoint(dx, dy));
        QCOMPARE(row->property("taps").toInt(), acts ? 1 : 0);
        QVERIFY(!row->property("isPressed").toBool());
    }

    void themePickerStoresOnRelease()
    {
        platform::KeyValueStore::standard().setString("appTheme", "system");
        Scene scene("import Velmora.Settings\nThemeTabBar { width: 300; height: 46 }");
        QVERIFY(scene.ok);
        QQuickItem *dark = scene.item("themeOption2");
        QVERIFY(dark);
        QTest::mousePress(&scene.view, Qt::LeftButton, {}, scene.center(dark));
        QCOMPARE(platform::KeyValueStore::standard().stringValue("appTheme"), std::optional<QString>("system"));
        QTest::mouseRelease(&scene.view, Qt::LeftButton, {}, scene.center(dark));
        QCOMPARE(platform::KeyValueStore::standard().stringValue("appTheme"), std::optional<QString>("dark"));
        QTRY_VERIFY(ui::Theme::shared().isDark());
        platform::KeyValueStore::standard().setString("appTheme", "light");
        QTRY_VERIFY(!ui::Theme::shared().isDark());
    }

    // What the server sets cannot be changed here, and a screen reader is told so, as it sees the
    // controls greyed: the mode buttons, the fields and the switches of a key the server locked
    // are disabled on the tree, the others enabled; the mode buttons say which one is chosen.
    void lockedControlsSayTheyAreDisabled_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("the server locks them") << true;
        QTest::newRow("the server sets nothing") << false;
    }
    void lockedControlsSayTheyAreDisabled()
    {
        QFETCH(bool, locked);
        storeNetProfile(true,
                        locked ? QStringLiteral("obfuscation_mode=2\nemit_mtu_budget=1380\nemit_spin=1") : QString(),
                        locked ? QString() : QStringLiteral("obfuscation_mode=2"));
        TuneView view;
        QVERIFY(view.show());
        Scene &scene = view.scene;
        const auto node = [](QQuickItem *item) {
            QAccessibleInterface *n = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
            if (!n) qWarning("no accessible node for %s", item ? qPrintable(item->objectName()) : "nothing");
            return n;
        };
        QStringList faults;
        for (int mode = 0; mode < 4; ++mode) {
            QAccessibleInterface *button = node(scene.item(QStringLiteral("mode%1").arg(mode)));
            QVERIFY(button);
            const QAccessible::State state = button->state();
            if (state.disabled != locked)
                faults << button->text(QAccessible::Name) + ": disabled " + (state.disabled ? "yes" : "no");
            if (button->role() != QAccessible::RadioButton || !state.checkable || state.checked != (mode == 2))
                faults << button->text(QAccessible::Name) + ": not said whether chosen";
        }
        for (const char *row : {"np_emit_mtu_budget", "np_emit_spin"}) {
            QQuickItem *input = kittest::findItem(scene.item(QString::fromLatin1(row)),
                                                  QString::fromLatin1(row) == "np_emit_spin" ? "switch" : "field");
            QAccessibleInterface *n = node(input);
            QVERIFY(n);
            if (n->state().disabled != locked)
                faults << QString::fromLatin1(row) + ": disabled " + (n->state().disabled ? "yes" : "no");
        }
        // A key the server did not set stays open.
        QAccessibleInterface *free = node(kittest::findItem(scene.item("np_hop_fail_threshold"), "field"));
        QVERIFY(free && !free->state().disabled);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Scrolled, the editor's rows go under its header, not over it: nothing of the rows is
    // drawn where the title is.
    void editorRowsScrollUnderTheHeader()
    {
        storeNetProfile(false, QString(), QString());
        TuneView view;
        QVERIFY(view.scene.ok);
        view.scene.view.resize(352, 627);
        QTRY_COMPARE(view.scene.root()->height(), 627.0);
        QQuickItem *title = view.scene.item("sheetPageTitle");
        QVERIFY(title);
        QQuickItem *header = title->parentItem();
        QQuickItem *flick = nullptr;
        for (QQuickItem *child : view.scene.root()->childItems())
            if (child->inherits("QQuickFlickable")) flick = child;
        QVERIFY(flick);
        QTRY_VERIFY(flick->property("contentHeight").toReal() > flick->height() + 200);
        flick->setProperty("contentY", 200);
        const QRectF headerArea = header->mapRectToScene(QRectF(0, 0, header->width(), header->height()));
        QStringList over;
        QList<QQuickItem *> items{flick};
        for (qsizetype i = 0; i < items.size(); ++i) {
            QQuickItem *item = items[i];
            if (!item->isVisible()) continue;
            items += item->childItems();
            if (!item->inherits("QQuickText") && !item->inherits("QQuickTextInput")) continue;
            // What of it is drawn: its box cut by every item around it that clips.
            QRectF drawn = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            for (QQuickItem *p = item->parentItem(); p; p = p->parentItem())
                if (p->clip()) drawn &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
            if (drawn.intersects(headerArea)) over << item->property("text").toString();
        }
        QVERIFY2(over.isEmpty(), qPrintable("drawn over the header: " + over.join(", ")));
    }

    void editorEditsAndApplies()
    {
        storeNetProfile(false, QStringLiteral("emit_mtu_budget=1380"), QString());
        TuneView view;
        QVERIFY(view.show());
        Scene &scene = view.scene;
        settings::NetProfileEditor &editor = view.editor;
        // The server's key is marked and its field disabled.
        QQuickItem *budget = scene.item("np_emit_mtu_budget");
        QVERIFY(kittest::findItem(budget, "serverMark")->isVisible());
        QVERIFY(!kittest::findItem(budget, "field")->isEnabled());
        QCOMPARE(textOf(kittest::findItem(budget, "field")), QStringLiteral("1380"));
        QVERIFY(scene.item("serverNotice")->isVisible());

        // The silence row follows the autoselect switch.
        QVERIFY(!scene.item("np_hop_silence_timeout")->isVisible());
        editor.setFlag("autoselect", true);
        QTRY_VERIFY(scene.item("np_hop_silence_timeout")->isVisible());

        // Typing reaches the values; the STUN note follows the pool at once.
        QQuickItem *pool = kittest::findItem(scene.item("np_mode_pool"), "field");
        pool->forceActiveFocus();
        for (char c : QByteArray("stun"))
            QTest::keyClick(&scene.view, c);
        QCOMPARE(editor.text("mode_pool", ""), QStringLiteral("stun"));
        QTRY_VERIFY(scene.item("stunNote")->isVisible());

        scene.click(scene.item("applyButton"));
        QTRY_COMPARE(view.pushes, 1);
        QCOMPARE(tunnel::loadLocalNetProfileLines().device, QStringLiteral("obfuscation_mode=0\nmode_pool=STUN"));
        QCOMPARE(tunnel::loadLocalNetProfileLines().peer, QStringLiteral("autoselect=1"));
    }
};

QTEST_MAIN(TestSettingsViews)
#include "tst_settingsviews.moc"
