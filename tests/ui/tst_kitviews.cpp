// Behaviour of the kit's views in a real Qt Quick window: items found by objectName, mouse and
// key events sent to the window, state read back.
#include "ui/kit/accessibleevents.h"
#include "ui/kit/accessiblescope.h"
#include "ui/kit/announcer.h"
#include "ui/kit/focusnavigator.h"
#include "ui/kit/sheetpresence.h"
#include "ui/kit/theme.h"
#include "kitscene.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)

using namespace ui;
using namespace std::chrono_literals;

using namespace kittest;

namespace {
bool isShadowBlur(const QObject *object)
{
    for (const QMetaObject *m = object->metaObject(); m; m = m->superClass())
        if (QByteArray(m->className()).startsWith("KitShadowBlur")) return true;
    return false;
}

// The item and every item under it.
QList<QQuickItem *> subtree(QQuickItem *item)
{
    QList<QQuickItem *> items{item};
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items[i]->childItems();
    return items;
}

// What of the items renders offscreen into a texture it keeps: a ShaderEffectSource, or an item
// with its layer on.
int offscreenTextures(const QList<QQuickItem *> &items)
{
    int n = 0;
    for (QQuickItem *item : items) {
        if (item->inherits("QQuickShaderEffectSource")) ++n;
        const QObject *layer = item->property("layer").value<QObject *>();
        if (layer && layer->property("enabled").toBool()) ++n;
    }
    return n;
}
// `top` at `alpha` drawn over the opaque `below`.
QColor over(const QColor &top, qreal alpha, const QColor &below)
{
    const auto mix = [alpha](qreal a, qreal b) { return alpha * a + (1 - alpha) * b; };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())), float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

// The accessibility events that reach the bridge, past every rule that holds some back: the handler
// installed before the window's first scope, which the scope's rules hand on to.
QList<QPair<QPointer<QObject>, QAccessible::Event>> g_passed;
QAccessible::UpdateHandler g_nextHandler = nullptr;
void recordPassing(QAccessibleEvent *event)
{
    g_passed.append({event->object(), event->type()});
    if (g_nextHandler)
        g_nextHandler(event);
    else
        accessibleevents::toBridge(event);
}

// The contrast ratio of two opaque colours, as the accessibility guidelines measure it (1 to 21).
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

class TestKitViews : public QObject {
    Q_OBJECT
    // Where on a confirmation a click lands.
    enum Spot { OnTitle, OnMessage, TopPadding, BottomPadding, BetweenButtons, BelowCard };

private slots:
    void initTestCase()
    {
        // Before anything makes the accessibility scope.
        g_nextHandler = QAccessible::installUpdateHandler(&recordPassing);
        // Geometry is read back at once: no animation runs.
        Theme::shared().setReduceMotion(true);
        Theme::shared().setSetting(QStringLiteral("light"));
    }

    // Every component comes up without a QML error, in both schemes.
    void componentsLoad_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("section") << QByteArray(
            "InsetGroupedSection { width: 320; header: \"Сеть\"; Text { text: \"Один\" } Text { text: \"Два\" } }");
        QTest::newRow("title") << QByteArray("MacSectionHeader { title: \"Настройки\" }");
        QTest::newRow("pushed header") << QByteArray(
            "MacPushedHeader { width: 352; title: \"Подписка\"; subtitle: \"до 1 мая\" }");
        QTest::newRow("chat button") << QByteArray("ChatInlineButton { width: 320; symbol: \"person.fill\"; title: "
                                                   "\"Оператор\"; subtitle: \"Ответим за 5 минут\" }");
        QTest::newRow("prominent") << QByteArray("ProminentFillButton { text: \"Подключить\" }");
        QTest::newRow("spinner") << QByteArray("MaterialSpinner { width: 11; height: 11; lineWidth: 1.5 }");
        QTest::newRow("tab bar") << QByteArray(
            "IGGlassCapsule { IGStyleTabBar { width: 320; values: [\"home\"]; selection: \"home\"; icon: v => "
            "\"house.fill\"; label: v => \"Главная\" } }");
        QTest::newRow("screen hint") << QByteArray("OverlayMacScreenHint { animated: true }");
        QTest::newRow("tile") << QByteArray("OverlayIconTile { symbol: \"arrow.down.to.line\" }");
        QTest::newRow("confirm") << QByteArray("Item { width: 352; height: 627; GlassConfirmDialog { isPresented: "
                                               "true; title: \"Удалить VPN ключ?\"; confirmTitle: \"Удалить\" } }");
        QTest::newRow("host") << QByteArray("Item { width: 352; height: 627; OverlayHostView {} }");
    }

    void componentsLoad()
    {
        QFETCH(QByteArray, qml);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qml|QML")));
        for (const char *scheme : {"light", "dark"}) {
            Theme::shared().setSetting(QString::fromLatin1(scheme));
            Scene scene(qml);
            QVERIFY(scene.ok);
            QTest::qWait(20);
        }
        Theme::shared().setSetting(QStringLiteral("light"));
    }

    // Tab bar of four tabs, 80 points each: taps, drags and the 10-point tap tolerance.
    void tabBarGestures_data()
    {
        QTest::addColumn<int>("pressX");
        QTest::addColumn<int>("releaseX");
        QTest::addColumn<int>("releaseDy");
        QTest::addColumn<int>("selection");
        QTest::addColumn<int>("reselects");
        QTest::newRow("tap on the selected tab") << 40 << 40 << 0 << 0 << 1;
        QTest::newRow("10 points of travel is a tap") << 40 << 50 << 0 << 0 << 1;
        QTest::newRow("11 points of travel is not") << 40 << 51 << 0 << 0 << 0;
        QTest::newRow("11 points down is not") << 40 << 40 << 11 << 0 << 0;
        QTest::newRow("tap on another tab") << 200 << 200 << 0 << 2 << 0;
        QTest::newRow("drag past the right edge") << 10 << 330 << 0 << 3 << 0;
        QTest::newRow("release on the 1|2 boundary") << 10 << 160 << 0 << 2 << 0;
        QTest::newRow("drag back to the selected tab") << 10 << 70 << 0 << 0 << 0;
    }

    void tabBarGestures()
    {
        QFETCH(int, pressX);
        QFETCH(int, releaseX);
        QFETCH(int, releaseDy);
        QFETCH(int, selection);
        QFETCH(int, reselects);
        Scene scene(R"(Item {
            property int reselects: 0
            property alias selection: bar.selection
            IGStyleTabBar { id: bar; objectName: "bar"; x: 6; y: 500; width: 320
                values: [0, 1, 2, 3]; selection: 0
                icon: v => "house.fill"; label: v => "Вкладка " + v
                onReselected: v => parent.reselects++ } })");
        QVERIFY(scene.ok);
        QQuickItem *bar = scene.item(QStringLiteral("bar"));
        const QPoint origin = bar->mapToScene(QPointF(0, 31)).toPoint();
        scene.drag(origin + QPoint(pressX, 0), origin + QPoint(releaseX, releaseDy));
        QCOMPARE(scene.prop("selection").toInt(), selection);
        QCOMPARE(scene.prop("reselects").toInt(), reselects);
        QVERIFY(bar->property("dragPillCenterX").isNull());
    }

    // During a drag the highlight follows the pointer, the pill stays on the bar, and a
    // cancelled drag leaves the selection as it was.
    void tabBarDragHighlightAndCancel()
    {
        Scene scene(R"(Item { IGStyleTabBar { objectName: "bar"; width: 320
                values: ["a", "b", "c", "d"]; selection: "a"
                icon: v => "house.fill"; label: v => v } })");
        QVERIFY(scene.ok);
        QQuickItem *bar = scene.item(QStringLiteral("bar"));
        scene.drag(QPoint(10, 31), QPoint(200, 31), false);
        QCOMPARE(bar->property("hoverIndex").toInt(), 2);
        QVERIFY(findItem(bar, QStringLiteral("tabButton2"))->property("highlighted").toBool());
        QVERIFY(!findItem(bar, QStringLiteral("tabButton0"))->property("highlighted").toBool());
        QTest::mouseMove(&scene.view, QPoint(345, 31));
        QCOMPARE(findItem(bar, QStringLiteral("tabPill"))->x(), 240.0);
        // The window loses the grab: the gesture is cancelled.
        findItem(bar, QStringLiteral("tabBarArea"))->ungrabMouse();
        QTest::qWait(10);
        QVERIFY(bar->property("hoverIndex").isNull());
        QCOMPARE(bar->property("selection").toString(), QStringLiteral("a"));
        QVERIFY(findItem(bar, QStringLiteral("tabButton0"))->property("highlighted").toBool());
        QTest::mouseRelease(&scene.view, Qt::LeftButton, {}, QPoint(345, 31));
    }

    void tabBarWithoutTabsReportsReselect()
    {
        Scene scene(R"(IGStyleTabBar { width: 320; values: []; selection: "home"
                property var last: null
                onReselected: v => last = v })");
        QVERIFY(scene.ok);
        QVERIFY(!scene.item(QStringLiteral("tabPill"))->isVisible());
        scene.click(QPoint(100, 31));
        QCOMPARE(scene.prop("last").toString(), QStringLiteral("home"));
    }

    // Where the end of a drag leaves the sheet: strict thresholds, one step down from large,
    // dismissal from medium and full, nothing up for a full-height sheet.
    void sheetSettles_data()
    {
        QTest::addColumn<bool>("fullHeight");
        QTest::addColumn<QString>("detent");
        QTest::addColumn<double>("predicted");
        QTest::addColumn<QString>("detentAfter");
        QTest::addColumn<bool>("presentedAfter");
        QTest::newRow("exactly 120 down stays") << false << "medium" << 120.0 << "medium" << true;
        QTest::newRow("exactly 80 up stays") << false << "medium" << -80.0 << "medium" << true;
        QTest::newRow("fling up to large") << false << "medium" << -81.0 << "large" << true;
        QTest::newRow("fling up at large stays large") << false << "large" << -300.0 << "large" << true;
        QTest::newRow("fling down from large to medium") << false << "large" << 121.0 << "medium" << true;
        QTest::newRow("fling down from medium dismisses") << false << "medium" << 121.0 << "medium" << false;
        QTest::newRow("full height dismisses at once") << true << "full" << 200.0 << "full" << false;
        QTest::newRow("full height ignores flings up") << true << "full" << -300.0 << "full" << true;
    }

    void sheetSettles()
    {
        QFETCH(bool, fullHeight);
        QFETCH(QString, detent);
        QFETCH(double, predicted);
        QFETCH(QString, detentAfter);
        QFETCH(bool, presentedAfter);
        Scene scene(R"(BottomSheet { width: 352; height: 627; content: Component { Item {} } })");
        QVERIFY(scene.ok);
        QQuickItem *sheet = scene.root();
        sheet->setProperty("isFullHeight", fullHeight);
        sheet->setProperty("isPresented", true);
        sheet->setProperty("detent", detent);
        sheet->setProperty("dragOffset", 30);
        QMetaObject::invokeMethod(sheet, "settle", Q_ARG(QVariant, predicted));
        QCOMPARE(sheet->property("detent").toString(), detentAfter);
        QCOMPARE(sheet->property("presented").toBool(), presentedAfter);
        QCOMPARE(sheet->property("dragOffset").toDouble(), 0.0);
    }

    // Presenting registers the sheet and opens it at medium; a drag lifts the panel by a sixth
    // of an upward pull and follows a downward one; a long pull down dismisses it once.
    void sheetPresentDragAndDismiss()
    {
        Scene scene(R"(BottomSheet { width: 352; height: 627; property int dismissals: 0
                onDismissed: dismissals++
                content: Component { Item { objectName: "page"; property real handle: BottomSheetEnvironment.handleHeightFor(this) } } })");
        QVERIFY(scene.ok);
        QQuickItem *sheet = scene.root();
        QVERIFY(SheetPresence::shared().isEmpty());
        sheet->setProperty("isPresented", true);
        QVERIFY(!SheetPresence::shared().isEmpty());
        QCOMPARE(sheet->property("detent").toString(), QStringLiteral("medium"));
        QQuickItem *panel = scene.item(QStringLiteral("sheetPanel"));
        QCOMPARE(panel->height(), 627 * 0.62);
        const double rest = panel->y();

        const QPoint grip(176, int(rest) + 100);
        scene.drag(grip, grip + QPoint(0, -60), false);
        QCOMPARE(sheet->property("dragOffset").toDouble(), -60.0);
        QCOMPARE(panel->y(), rest - 10);
        QTest::mouseMove(&scene.view, grip + QPoint(0, 60), 200);
        QTest::mouseMove(&scene.view, grip + QPoint(0, 60), 200);
        QCOMPARE(panel->y(), rest + 60);
        QTest::mouseMove(&scene.view, grip + QPoint(0, 200), 200);
        QTest::mouseRelease(&scene.view, Qt::LeftButton, {}, grip + QPoint(0, 200), 200);
        QVERIFY(!sheet->property("presented").toBool());
        QCOMPARE(sheet->property("dismissals").toInt(), 1);
        QVERIFY(SheetPresence::shared().isEmpty());
    }

    // The backdrop and the page's own close button close the sheet; a page outside a sheet
    // reads no handle and its close button does nothing.
    void sheetClosesFromBackdropAndContent()
    {
        Scene scene(R"(Item { width: 352; height: 627
                property alias sheet: sheet
                SheetCloseButton { objectName: "outsideClose" }
                BottomSheet { id: sheet; anchors.fill: parent; property int dismissals: 0
                    onDismissed: dismissals++
                    content: Component { Column { SheetPageHeader { width: 352; title: "Настройки" } } } } })");
        QVERIFY(scene.ok);
        QObject *sheet = scene.prop("sheet").value<QObject *>();
        scene.click(scene.item(QStringLiteral("outsideClose")));
        QCOMPARE(sheet->property("dismissals").toInt(), 0);

        sheet->setProperty("isPresented", true);
        scene.click(QPoint(176, 50));
        QVERIFY(!sheet->property("isPresented").toBool());
        QCOMPARE(sheet->property("dismissals").toInt(), 1);

        sheet->setProperty("isPresented", true);
        QTest::qWait(20);
        QQuickItem *close = nullptr;
        for (QQuickItem *i : scene.view.contentItem()->findChildren<QQuickItem *>())
            if (i->objectName() == QLatin1String("sheetCloseButton") && i->isVisible() &&
                i != scene.item(QStringLiteral("outsideClose")))
                close = i;
        QVERIFY(close);
        scene.click(close);
        QVERIFY(!sheet->property("isPresented").toBool());
        QCOMPARE(sheet->property("dismissals").toInt(), 2);
        QVERIFY(SheetPresence::shared().isEmpty());
    }

    // A sheet takes the keyboard: once it has slid in from below the window's edge, its title has
    // the focus; Tab goes through its controls and comes round, Shift+Tab goes through
    // them in the reverse order, neither leaves the sheet; Escape closes it.
    void sheetTakesTheKeyboardWhenItShows()
    {
        Theme::shared().setReduceMotion(false);
        const auto still = qScopeGuard([] { Theme::shared().setReduceMotion(true); });
        Scene scene(R"(Item { width: 352; height: 627
                property alias sheet: sheet
                KitButton { objectName: "under"; text: "Под листом" }
                BottomSheet { id: sheet; anchors.fill: parent
                    content: Component { Column {
                        SheetPageHeader { width: 352; title: "Настройки" }
                        KitButton { objectName: "one"; text: "Один" }
                        KitButton { objectName: "two"; text: "Два" } } } } })");
        QVERIFY(scene.ok);
        QTest::qWait(20); // sized: the sheet slides in
        QObject *sheet = scene.prop("sheet").value<QObject *>();
        QQuickItem *panel = scene.item(QStringLiteral("sheetPanel"));
        QVERIFY(!panel->isVisible());
        sheet->setProperty("isPresented", true);
        const auto focused = [&] { return scene.view.activeFocusItem(); };
        QTRY_VERIFY(focused() != panel && FocusNavigator::contains(panel, focused()));
        // Its title has it first, for a screen reader to read; Tab goes on to the first control.
        QCOMPARE(focused()->objectName(), QStringLiteral("sheetPageTitle"));
        scene.key(Qt::Key_Tab);
        QQuickItem *first = focused();
        QCOMPARE(first->objectName(), QStringLiteral("sheetCloseButton"));

        const auto cycle = [&](Qt::Key key) {
            QStringList stops;
            for (int i = 0; i < 10; ++i) {
                scene.key(key);
                stops << (FocusNavigator::contains(panel, focused()) ? focused()->objectName() : QStringLiteral("out"));
                if (focused() == first) break;
            }
            return stops;
        };
        QCOMPARE(cycle(Qt::Key_Tab), (QStringList{"one", "two", "sheetCloseButton"}));
        QCOMPARE(cycle(Qt::Key_Backtab), (QStringList{"two", "one", "sheetCloseButton"}));
        scene.key(Qt::Key_Escape);
        QVERIFY(!sheet->property("isPresented").toBool());
    }

    // Parts that start hidden are made on first show: a closed sheet builds no page (not even for
    // an instant while it is first sized), a hidden shadow no blur, a LazyLoader no item. Once made,
    // a shadow and a LazyLoader's item are kept; a sheet's page goes when the sheet has closed.
    void hiddenPartsAreMadeOnFirstShow()
    {
        // Sized by the window after it is made, as a screen's sheets are.
        Scene scene(R"(Item {
                property int pages: 0
                property int lazyItems: 0
                property alias sheet: sheet
                property alias shadow: shadow
                property alias lazy: lazy
                Rectangle { id: box; width: 100; height: 60; radius: 12 }
                KitShadow { id: shadow; anchors.fill: box; source: box; radius: 8; visible: false }
                LazyLoader { id: lazy; objectName: "lazy"; sourceComponent: Item { Component.onCompleted: lazyItems++ } }
                BottomSheet { id: sheet; anchors.fill: parent
                    content: Component { Item { objectName: "page"; Component.onCompleted: pages++ } } } })");
        QVERIFY(scene.ok);
        QTest::qWait(20);
        auto *sheet = scene.prop("sheet").value<QObject *>();
        auto *shadow = scene.prop("shadow").value<QQuickItem *>();
        auto *lazy = scene.prop("lazy").value<QQuickItem *>();
        auto blur = [&] { return scene.item(QStringLiteral("kitShadowBlur"))->property("item").value<QQuickItem *>(); };
        QCOMPARE(scene.prop("pages").toInt(), 0);
        QVERIFY(!blur());
        QCOMPARE(scene.prop("lazyItems").toInt(), 0);
        QVERIFY(!lazy->isVisible());

        sheet->setProperty("isPresented", true);
        QVERIFY(scene.item(QStringLiteral("page")));
        sheet->setProperty("isPresented", false);
        QTRY_VERIFY(!scene.item(QStringLiteral("page")));
        QCOMPARE(scene.prop("pages").toInt(), 1);

        // Shown for an instant only: still nothing.
        shadow->setVisible(true);
        shadow->setVisible(false);
        QTest::qWait(20);
        QVERIFY(!blur());
        shadow->setVisible(true);
        QTRY_VERIFY(blur());
        QCOMPARE(blur()->property("blurRadius").toDouble(), 8.0);
        QQuickItem *made = blur();
        shadow->setVisible(false);
        shadow->setVisible(true);
        QTest::qWait(20);
        QCOMPARE(blur(), made);

        lazy->setProperty("shown", true);
        QVERIFY(lazy->isVisible());
        auto *item = lazy->property("item").value<QQuickItem *>();
        QVERIFY(item);
        lazy->setProperty("shown", false);
        QVERIFY(!lazy->isVisible());
        lazy->setProperty("shown", true);
        QCOMPARE(lazy->property("item").value<QQuickItem *>(), item);
        QCOMPARE(scene.prop("lazyItems").toInt(), 1);
    }

    // A shadow whose source is a plain Rectangle is computed as it is drawn: it keeps no texture
    // and renders nothing offscreen, and it covers what the blurred one covers (the source and
    // the blur's reach around it, moved by the offsets). Any other source is still blurred, with
    // the shader built with the client in each pass (nothing is compiled at run time).
    void shadowOfAPlainRectangleKeepsNoTexture_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("computed");
        QTest::newRow("card") << QByteArray("Rectangle { radius: 20; color: \"white\" }") << true;
        QTest::newRow("square corners") << QByteArray("Rectangle { color: \"#202020\" }") << true;
        QTest::newRow("capsule with a faint border")
            << QByteArray("Rectangle { radius: height / 2; color: \"white\"; border.width: 1; border.color: "
                          "Qt.rgba(0, 0, 0, 0.08) }")
            << true;
        QTest::newRow("translucent fill")
            << QByteArray("Rectangle { radius: 12; color: Qt.rgba(1, 1, 1, 0.6) }") << true;
        QTest::newRow("gradient") << QByteArray("Rectangle { radius: 12; gradient: Gradient { GradientStop { "
                                                "position: 0; color: \"red\" } GradientStop { position: 1; color: "
                                                "\"blue\" } } }")
                                  << false;
        QTest::newRow("content inside an opaque fill")
            << QByteArray("Rectangle { radius: 12; color: \"white\"; Text { x: 12; y: 12; text: \"Тень\" } }") << true;
        QTest::newRow("content inside a translucent fill")
            << QByteArray(
                   "Rectangle { radius: 12; color: Qt.rgba(1, 1, 1, 0.6); Text { x: 12; y: 12; text: \"Тень\" } }")
            << false;
        QTest::newRow("content reaching out")
            << QByteArray(
                   "Rectangle { radius: 12; color: \"white\"; Rectangle { x: -8; y: 20; width: 30; height: 30 } }")
            << false;
        QTest::newRow("not a rectangle") << QByteArray("Item { Rectangle { width: 40; height: 40; radius: 20 } }")
                                         << false;
    }
    void shadowOfAPlainRectangleKeepsNoTexture()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, computed);
        // The source at (60, 80), 200 x 90, with the shadow under it.
        const qsizetype brace = source.indexOf('{') + 1;
        source.insert(brace, " id: src; x: 60; y: 80; width: 200; height: 90;");
        Scene scene("Item { property alias shadow: shadow\n" + source +
                    "\nKitShadow { id: shadow; anchors.fill: src; source: src; radius: 10; horizontalOffset: 2; "
                    "verticalOffset: 6; z: -1 } }");
        QVERIFY(scene.ok);
        auto *shadow = scene.prop("shadow").value<QQuickItem *>();
        QTRY_VERIFY(scene.item(QStringLiteral("kitShadowBlur"))->property("item").value<QQuickItem *>());
        auto *made = scene.item(QStringLiteral("kitShadowBlur"))->property("item").value<QQuickItem *>();
        QCOMPARE(isShadowBlur(made), !computed);
        const QList<QQuickItem *> items = subtree(made);
        if (computed)
            QCOMPARE(offscreenTextures(items), 0);
        else
            QVERIFY(offscreenTextures(items) > 0);

        // The passes that draw: each with the shader built with the client.
        QList<QQuickItem *> shaded;
        for (QQuickItem *item : items) {
            const QUrl shader = item->property("fragmentShader").toUrl();
            if (shader.isEmpty()) continue;
            shaded << item;
            QVERIFY2(QFile::exists(QLatin1Char(':') + shader.path()), qPrintable(shader.toString()));
        }
        QCOMPARE(shaded.size(), computed ? 1 : 2);
        // The last one is what shows: the source's rectangle grown by the blur's 10 pixels each
        // side and moved by the offsets.
        const QRectF drawn = shaded.last()->mapRectToItem(shadow, shaded.last()->boundingRect());
        QCOMPARE(drawn, QRectF(2 - 10, 6 - 10, 200 + 20, 90 + 20));
    }

    // The kit button answers a click, a touch, Space/Enter while focused and the screen reader's
    // press; a press taken off the button, a disabled button and keys without focus do nothing.
    void kitButtonPresses_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("clicks");
        QTest::newRow("click") << "click" << true << false << 1;
        QTest::newRow("click checkable") << "click" << true << true << 1;
        QTest::newRow("touch") << "touch" << true << false << 1;
        QTest::newRow("space") << "space" << true << true << 1;
        QTest::newRow("return") << "return" << true << false << 1;
        QTest::newRow("space without focus") << "space unfocused" << true << false << 0;
        QTest::newRow("screen reader") << "accessible" << true << false << 1;
        QTest::newRow("dragged off") << "drag off" << true << true << 0;
        QTest::newRow("disabled click") << "click" << false << true << 0;
        QTest::newRow("disabled key") << "space" << false << false << 0;
        QTest::newRow("disabled screen reader") << "accessible" << false << false << 0;
    }

    void kitButtonPresses()
    {
        QFETCH(QString, way);
        QFETCH(bool, enabled);
        QFETCH(bool, checkable);
        QFETCH(int, clicks);
        Scene scene(R"(Item {
                property int clicks: 0
                property int toggles: 0
                property var downs: []
                property alias button: button
                KitButton { id: button; objectName: "button"; x: 40; y: 40; width: 120; height: 44
                    text: "Подключить"
                    onClicked: clicks++
                    onToggled: toggles++
                    onDownChanged: downs = downs.concat([down]) } })");
        QVERIFY(scene.ok);
        auto *button = scene.item(QStringLiteral("button"));
        button->setEnabled(enabled);
        button->setProperty("checkable", checkable);
        if (way == QLatin1String("click")) {
            scene.click(button);
        } else if (way == QLatin1String("touch")) {
            std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
            QTest::touchEvent(&scene.view, screen.get()).press(0, scene.center(button));
            QTest::touchEvent(&scene.view, screen.get()).release(0, scene.center(button));
        } else if (way == QLatin1String("space") || way == QLatin1String("return")) {
            button->forceActiveFocus();
            scene.key(way == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Return);
        } else if (way == QLatin1String("space unfocused")) {
            scene.key(Qt::Key_Space);
        } else if (way == QLatin1String("accessible")) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QVERIFY(accessible && accessible->actionInterface());
            QCOMPARE(accessible->role(), QAccessible::Button);
            QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Подключить"));
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else if (way == QLatin1String("drag off")) {
            scene.drag(scene.center(button), scene.center(button) + QPoint(0, 80));
            QCOMPARE(button->property("pressed").toBool(), false);
        }
        QTRY_COMPARE(scene.prop("clicks").toInt(), clicks);
        QCOMPARE(button->property("checked").toBool(), checkable && clicks > 0);
        QCOMPARE(scene.prop("toggles").toInt(), checkable && clicks > 0 ? 1 : 0);
        QCOMPARE(button->property("pressed").toBool(), false);
        // A real press shows as down while it lasts.
        if (clicks > 0 && way != QLatin1String("accessible"))
            QCOMPARE(scene.prop("downs").toList(), QVariantList({true, false}));
    }

    // A row is one node of the tree, named and described by its Accessible properties and found
    // by its parent; whether it is disabled itself or under a disabled section, it says so (and
    // that it takes no focus), takes no press from a screen reader, and follows when that changes.
    void controlRowOnTheTree_data()
    {
        QTest::addColumn<bool>("rowEnabled");
        QTest::addColumn<bool>("sectionEnabled");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("enabled") << true << true << false;
        QTest::newRow("enabled switch") << true << true << true;
        QTest::newRow("disabled") << false << true << false;
        QTest::newRow("disabled switch") << false << true << true;
        QTest::newRow("in a disabled section") << true << false << false;
    }

    void controlRowOnTheTree()
    {
        QFETCH(bool, rowEnabled);
        QFETCH(bool, sectionEnabled);
        QFETCH(bool, toggle);
        Scene scene(R"(Item {
                property int presses: 0
                property int toggles: 0
                property bool toggle: false
                Column { objectName: "section"; y: 40; width: parent.width
                    Item { width: 10; height: 10 }
                    ControlRow { objectName: "row"; width: parent.width; height: 36
                        activeFocusOnTab: true
                        Accessible.role: toggle ? Accessible.CheckBox : Accessible.Button
                        Accessible.name: "Удалить VPN ключ"
                        Accessible.description: "Ключ установлен"
                        Accessible.checked: toggle
                        Accessible.onPressAction: presses++
                        Accessible.onToggleAction: toggles++
                        Text { text: "Удалить VPN ключ"; Accessible.name: text } } } })");
        QVERIFY(scene.ok);
        scene.root()->setProperty("toggle", toggle);
        QQuickItem *row = scene.item(QStringLiteral("row"));
        QVERIFY(row);
        row->setEnabled(rowEnabled);
        scene.item(QStringLiteral("section"))->setEnabled(sectionEnabled);
        const bool enabled = rowEnabled && sectionEnabled;

        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(row);
        QVERIFY(node && node->isValid());
        QCOMPARE(node->role(), toggle ? QAccessible::CheckBox : QAccessible::Button);
        QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Удалить VPN ключ"));
        QCOMPARE(node->text(QAccessible::Description), QStringLiteral("Ключ установлен"));
        QCOMPARE(node->childCount(), 0);
        QAccessibleInterface *parent = node->parent();
        QVERIFY(parent);
        const int index = parent->indexOfChild(node);
        QVERIFY(index >= 0);
        QCOMPARE(parent->child(index), node);
        QCOMPARE(node->rect().topLeft(), scene.view.mapToGlobal(row->mapToScene(QPointF(0, 0)).toPoint()));
        QCOMPARE(node->window(), &scene.view);

        const QAccessible::State state = node->state();
        QCOMPARE(bool(state.disabled), !enabled);
        QCOMPARE(bool(state.focusable), enabled);
        QCOMPARE(bool(state.invisible), false);
        QCOMPARE(bool(state.checkable), toggle);
        QCOMPARE(bool(state.checked), toggle);

        // The screen reader's press and toggle act only on an enabled row.
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(scene.prop("presses").toInt(), enabled ? 1 : 0);
        QCOMPARE(scene.prop("toggles").toInt(), enabled && toggle ? 1 : 0);

        // Enabled (or disabled) again: the tree reads the new state.
        if (enabled)
            scene.item(QStringLiteral("section"))->setEnabled(false);
        else {
            row->setEnabled(true);
            scene.item(QStringLiteral("section"))->setEnabled(true);
        }
        QCOMPARE(bool(node->state().disabled), enabled);
        QCOMPARE(bool(node->state().focusable), !enabled);
    }

    // The face: the background fills the button within its insets unless it has a size of its own,
    // the content fills the padding, and the implicit size is the larger of the two.
    void kitButtonLaysOutItsFace()
    {
        Scene scene(R"(Column {
                KitButton { objectName: "plain"; leftPadding: 14; rightPadding: 10; topPadding: 6; bottomPadding: 4
                    background: Rectangle { objectName: "plainBackground" }
                    contentItem: Text { objectName: "plainContent"; text: parent.text; font.pixelSize: 15 }
                    text: "Сменить сервер" }
                KitButton { objectName: "inset"; width: 200; height: 50; leftInset: 8; topInset: 4; padding: 3
                    background: Rectangle { objectName: "insetBackground"; implicitWidth: 300; implicitHeight: 20 }
                    contentItem: Item { objectName: "insetContent" } }
                KitButton { objectName: "circle"; implicitWidth: 44; implicitHeight: 44
                    background: Rectangle { objectName: "circleBackground"; width: 34; height: 34; anchors.centerIn: parent } } })");
        QVERIFY(scene.ok);
        auto geometry = [&](const char *name) {
            QQuickItem *item = scene.item(QString::fromLatin1(name));
            return item ? QRectF(item->position(), item->size()) : QRectF();
        };
        QQuickItem *plain = scene.item(QStringLiteral("plain"));
        const QQuickItem *text = scene.item(QStringLiteral("plainContent"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("Сменить сервер"));
        QCOMPARE(plain->width(), text->implicitWidth() + 24);
        QCOMPARE(plain->height(), text->implicitHeight() + 10);
        QCOMPARE(geometry("plainContent"), QRectF(14, 6, text->implicitWidth(), text->implicitHeight()));
        QCOMPARE(geometry("plainBackground"), QRectF(QPointF(0, 0), plain->size()));
        plain->setWidth(300);
        QCOMPARE(geometry("plainContent").width(), 300.0 - 24);
        QCOMPARE(geometry("plainBackground").width(), 300.0);

        QCOMPARE(geometry("insetBackground"), QRectF(8, 4, 192, 46));
        QCOMPARE(geometry("insetContent"), QRectF(3, 3, 194, 44));
        QCOMPARE(scene.item(QStringLiteral("inset"))->implicitWidth(), 308.0);

        QCOMPARE(geometry("circleBackground"), QRectF(5, 5, 34, 34));
    }

    // The close button sits 12 points below the sheet's top edge with or without a handle, and
    // is shown whole: nothing around it cuts it off.
    void sheetCloseButtonFollowsTheHandle_data()
    {
        QTest::addColumn<bool>("fullHeight");
        QTest::newRow("with a handle") << false;
        QTest::newRow("full height") << true;
    }

    void sheetCloseButtonFollowsTheHandle()
    {
        QFETCH(bool, fullHeight);
        Scene scene(R"(BottomSheet { width: 352; height: 627; isPresented: false
                content: Component { SheetCloseButton { objectName: "lone" } } })");
        QVERIFY(scene.ok);
        scene.root()->setProperty("isFullHeight", fullHeight);
        scene.root()->setProperty("isPresented", true);
        QTest::qWait(30);
        QQuickItem *lone = scene.item(QStringLiteral("lone"));
        QVERIFY(lone);
        QQuickItem *button = findItem(lone, QStringLiteral("sheetCloseButton"));
        QQuickItem *panel = scene.item(QStringLiteral("sheetPanel"));
        QCOMPARE(button->mapToItem(panel, QPointF(0, 0)).y(), 12.0);
        QCOMPARE(button->height(), 36.0);
        for (QQuickItem *clip = button->parentItem(); clip; clip = clip->parentItem()) {
            if (!clip->clip()) continue;
            const QRectF shown = button->mapRectToItem(clip, QRectF(0, 0, button->width(), button->height()));
            QVERIFY2(QRectF(0, 0, clip->width(), clip->height()).contains(shown),
                     qPrintable(QStringLiteral("cut off at (%1, %2)").arg(shown.x()).arg(shown.y())));
        }
    }

    // The mouse wheel over an open sheet, on its panel or on the backdrop, leaves the screen behind
    // where it was; a list in the sheet still scrolls by it, and once the sheet has closed the
    // wheel reaches the screen again.
    void wheelStaysInTheSheet()
    {
        Scene scene(R"(Item { width: 352; height: 627
                property alias sheet: sheet
                Flickable { objectName: "behind"; anchors.fill: parent; contentHeight: 4000
                    Rectangle { width: 10; height: 4000 } }
                BottomSheet { id: sheet; anchors.fill: parent; isPresented: true
                    content: Component { Item {
                        Flickable { objectName: "inside"; width: parent.width; height: 150; contentHeight: 4000
                            Rectangle { width: 10; height: 4000 } } } } } })");
        QVERIFY(scene.ok);
        QTest::qWait(30);
        QQuickItem *behind = scene.item(QStringLiteral("behind"));
        QQuickItem *inside = scene.item(QStringLiteral("inside"));
        QVERIFY(behind && inside);
        const auto wheel = [&scene](QPoint at) {
            for (int i = 0; i < 3; ++i) {
                QWheelEvent event(QPointF(at), scene.view.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QGuiApplication::sendEvent(&scene.view, &event);
            }
            QTest::qWait(400);
        };
        const QRectF panel = scene.item(QStringLiteral("sheetPanel"))->mapRectToScene(QRectF(0, 0, 352, 100));
        // The panel below its list, then the backdrop above the panel.
        wheel(QPoint(176, int(panel.top()) + 19 + 150 + 40));
        wheel(QPoint(176, 60));
        QCOMPARE(behind->property("contentY").toReal(), 0.0);
        QCOMPARE(inside->property("contentY").toReal(), 0.0);
        wheel(centreOf(inside));
        QVERIFY(inside->property("contentY").toReal() > 0);
        QCOMPARE(behind->property("contentY").toReal(), 0.0);

        scene.prop("sheet").value<QObject *>()->setProperty("isPresented", false);
        QTRY_VERIFY(!scene.item(QStringLiteral("sheetPanel"))->isVisible());
        wheel(QPoint(176, 300));
        QVERIFY(behind->property("contentY").toReal() > 0);
    }

    void confirmCardKeepsItsClicks_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("staysUp");
        QTest::newRow("on the title") << int(OnTitle) << true;
        QTest::newRow("on the message") << int(OnMessage) << true;
        QTest::newRow("in the card's top padding") << int(TopPadding) << true;
        QTest::newRow("in the card's bottom padding") << int(BottomPadding) << true;
        QTest::newRow("between the buttons") << int(BetweenButtons) << true;
        QTest::newRow("beside the card") << int(BelowCard) << false;
    }

    // A click on the card that misses its buttons leaves the question up; only a click beside the
    // card, on the dimmed screen, answers it, with "cancel". Neither reaches the screen behind; once
    // the question is answered, the card's place is the screen's again while the card fades.
    void confirmCardKeepsItsClicks()
    {
        QFETCH(int, where);
        QFETCH(bool, staysUp);
        Scene scene(R"(Item { width: 352; height: 627
                property alias dialog: dialog
                property bool asked: true
                property int confirmations: 0
                property int behind: 0
                MouseArea { anchors.fill: parent; onClicked: parent.behind++ }
                GlassConfirmDialog { id: dialog; isPresented: parent.asked; title: "Удалить VPN ключ?"
                    message: "Ключ придётся получить заново."; confirmTitle: "Удалить"
                    onConfirmed: { parent.confirmations++; parent.asked = false }
                    onDismissed: parent.asked = false } })");
        QVERIFY(scene.ok);
        QQuickItem *card = scene.item(QStringLiteral("confirmCard"));
        QQuickItem *cancel = scene.item(QStringLiteral("cancelButton"));
        QVERIFY(card && cancel);
        QTRY_COMPARE(card->parentItem()->opacity(), 1.0);
        QPointF point;
        switch (Spot(where)) {
        case OnTitle:
            point = centreOf(scene.item(QStringLiteral("confirmTitle")));
            break;
        case OnMessage:
            point = centreOf(scene.item(QStringLiteral("confirmMessage")));
            break;
        case TopPadding:
            point = card->mapToScene(QPointF(6, 6));
            break;
        case BottomPadding:
            point = card->mapToScene(QPointF(6, card->height() - 4));
            break;
        case BetweenButtons: // the buttons stand 12 points apart
            point = cancel->mapToScene(QPointF(cancel->width() + 6, cancel->height() / 2));
            break;
        case BelowCard:
            point = card->mapToScene(QPointF(6, card->height() + 30));
            break;
        }
        QCOMPARE(card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).contains(point), staysUp);

        scene.click(point.toPoint());
        QObject *dialog = scene.prop("dialog").value<QObject *>();
        QCOMPARE(dialog->property("isPresented").toBool(), staysUp);
        QCOMPARE(scene.prop("confirmations").toInt(), 0);
        QCOMPARE(scene.prop("behind").toInt(), 0);

        scene.root()->setProperty("asked", false);
        QVERIFY(card->isVisible());
        scene.click(point.toPoint());
        QCOMPARE(scene.prop("behind").toInt(), 1);
    }

    void dialogTextStandsOutOfAnyBackdrop_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    // A confirmation's frosted card over the screen: whatever colour lies behind it (the screen's
    // yellow button, white, black, grey), each of its texts stands out of the card at 4.5:1, or
    // where it has less on the opaque card, at nine tenths of that.
    void dialogTextStandsOutOfAnyBackdrop()
    {
        QFETCH(QString, scheme);
        Theme::shared().setSetting(scheme);
        const auto light = qScopeGuard([] { Theme::shared().setSetting(QStringLiteral("light")); });
        Scene scene(R"(Item { width: 352; height: 627
                Rectangle { id: screen; anchors.fill: parent; color: Qt.rgba(0.976, 0.827, 0.176, 1) }
                GlassConfirmDialog { isPresented: true; backdropSource: screen; verticalButtons: true
                    plainCancel: true; title: "Автоматическое продление"; message: "Отключить можно в любой момент."
                    confirmTitle: "Продолжить"; cancelTitle: "Отмена" } })");
        QVERIFY(scene.ok);
        QQuickItem *tint = nullptr;
        QTRY_VERIFY((tint = scene.item(QStringLiteral("glassTint"))));
        // The card's fill as drawn once it has faded in: its colour at the opacity of every item
        // above it.
        QTRY_COMPARE(findItem(scene.root(), QStringLiteral("confirmCard"))->parentItem()->opacity(), 1.0);
        const QColor fill = tint->property("color").value<QColor>();
        qreal alpha = fill.alphaF();
        for (QQuickItem *i = tint; i; i = i->parentItem())
            alpha *= i->opacity();
        const QColor opaque = Theme::shared().cardSurface();

        QQuickItem *cancel = findItem(scene.root(), QStringLiteral("cancelButton"));
        QVERIFY(cancel);
        const QList<std::pair<const char *, QColor>> texts{
            {"title", findItem(scene.root(), QStringLiteral("confirmTitle"))->property("color").value<QColor>()},
            {"message", findItem(scene.root(), QStringLiteral("confirmMessage"))->property("color").value<QColor>()},
            {"cancel", cancel->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>()}};
        for (const QColor behind : {QColor(0xF9, 0xD3, 0x2D), QColor(Qt::white), QColor(Qt::black), QColor(Qt::gray)}) {
            const QColor card = over(fill, alpha, behind);
            for (const auto &[name, ink] : texts) {
                const double onGlass = contrast(over(ink, ink.alphaF(), card), card);
                const double onOpaque = contrast(over(ink, ink.alphaF(), opaque), opaque);
                QVERIFY2(onGlass >= std::min(4.5, 0.9 * onOpaque),
                         qPrintable(QStringLiteral("%1 over %2: %3 against %4 on the opaque card")
                                        .arg(QLatin1String(name), behind.name())
                                        .arg(onGlass, 0, 'f', 2)
                                        .arg(onOpaque, 0, 'f', 2)));
            }
        }
    }

    // A screen pushed over another covers it: the focus goes into it when it comes (and into the
    // next one that replaces it), the screen under it is off the keyboard and the accessibility
    // tree, Escape asks for the way back, and when it goes the focus is back on the control that
    // pushed it and the screen under it on the tree.
    void coveringLoaderTakesTheScreen()
    {
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        Scene scene(R"(Item { width: 352; height: 627
                property int backs: 0
                property alias pushed: pushed
                Column { objectName: "screen"
                    KitButton { objectName: "first"; text: "Первая"; Accessible.name: text }
                    KitButton { objectName: "opener"; text: "Подписка"; Accessible.name: text } }
                CoveringLoader { id: pushed; objectName: "pushed"; anchors.fill: parent; active: false
                    onBackRequested: backs++
                    sourceComponent: Rectangle { color: "white"
                        KitButton { objectName: "back"; text: "Назад" }
                        KitButton { objectName: "buy"; y: 60; text: "Купить" } } }
                Component { id: other; Rectangle { color: "white"; KitButton { objectName: "next"; text: "Далее" } } }
                property Component otherScreen: other })");
        QVERIFY(scene.ok);
        // As when a screen reader is about.
        QAccessible::setActive(true);
        QObject *pushed = scene.prop("pushed").value<QObject *>();
        QQuickItem *opener = scene.item(QStringLiteral("opener"));
        QQuickItem *first = scene.item(QStringLiteral("first"));
        const auto focused = [&] {
            return scene.view.activeFocusItem() ? scene.view.activeFocusItem()->objectName() : QString();
        };
        const auto offTree = [](QQuickItem *item) {
            QObject *properties = accessibleProperties(item);
            return properties && properties->property("ignored").toBool();
        };
        opener->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(!offTree(first));
        pushed->setProperty("active", true);
        QTRY_COMPARE(focused(), QStringLiteral("back"));
        QTRY_VERIFY(offTree(first) && offTree(opener));
        QVERIFY(!offTree(scene.item(QStringLiteral("buy"))));
        QStringList stops;
        for (int i = 0; i < 3; ++i) {
            scene.key(Qt::Key_Tab);
            stops << focused();
        }
        QCOMPARE(stops, (QStringList{"buy", "back", "buy"}));
        // Replaced by the next screen: the focus follows into it.
        pushed->setProperty("sourceComponent", scene.prop("otherScreen"));
        QTRY_COMPARE(focused(), QStringLiteral("next"));
        QVERIFY(offTree(opener));
        scene.key(Qt::Key_Escape);
        QCOMPARE(scene.prop("backs").toInt(), 1);
        pushed->setProperty("active", false);
        QTRY_COMPARE(focused(), QStringLiteral("opener"));
        QTRY_VERIFY(!offTree(first) && !offTree(opener));
    }

    // The accessibility scope follows the modal layer itself, not only what shows: a layer that
    // comes up or goes while nothing changes its visibility (a dialog that is still fading out
    // when it has gone) takes the rest of the window off the tree and gives it back at once.
    void accessibleScopeFollowsTheLayer()
    {
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        Scene scene(R"(Item { width: 352; height: 627
                KitButton { objectName: "under"; text: "Под слоем" }
                Item { objectName: "layer"; y: 100; width: 200; height: 100
                    KitButton { objectName: "inside"; text: "В слое" } } })");
        QVERIFY(scene.ok);
        QAccessible::setActive(true);
        QQuickItem *under = scene.item(QStringLiteral("under"));
        QQuickItem *layer = scene.item(QStringLiteral("layer"));
        const auto offTree = [](QQuickItem *item) {
            QObject *properties = accessibleProperties(item);
            return properties && properties->property("ignored").toBool();
        };
        QTest::qWait(20);
        QVERIFY(!offTree(under));
        FocusNavigator::shared().setModal(layer, true);
        QTRY_VERIFY(offTree(under));
        QVERIFY(!offTree(scene.item(QStringLiteral("inside"))));
        FocusNavigator::shared().setModal(layer, false);
        QTRY_VERIFY(!offTree(under));
    }

    // A control renamed with nothing coming over it is told renamed, once, with the name it has
    // then. One that a layer covers in the next turn (the sheet its press opens once the work the
    // press started has answered) is not: a reader asking after it would find a control it is no
    // longer shown. Once the layer has gone, a rename is told again.
    void aRenameTheNextTurnCoversIsNotTold()
    {
        // Events reach the handlers only while the platform's accessibility is active, as it is
        // with a screen reader about.
        QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        if (!platform) QSKIP("the platform has no accessibility");
        const auto inactive = qScopeGuard([platform] { platform->setActive(false); });
        Scene scene(R"(Item { width: 352; height: 627
                KitButton { objectName: "button"; text: "Продолжить" }
                Item { objectName: "layer"; y: 100; width: 200; height: 100
                    KitButton { objectName: "inside"; text: "В слое" } } })");
        QVERIFY(scene.ok);
        FocusNavigator::shared();
        platform->setActive(true);
        QQuickItem *button = scene.item(QStringLiteral("button"));
        QQuickItem *layer = scene.item(QStringLiteral("layer"));
        const auto down = qScopeGuard([layer] { FocusNavigator::shared().setModal(layer, false); });
        QTest::qWait(20);
        const auto renames = [button] {
            return std::count_if(g_passed.cbegin(), g_passed.cend(), [button](const auto &passed) {
                return passed.first == button && passed.second == QAccessible::NameChanged;
            });
        };
        const auto named = [button] {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(button);
            return node ? node->text(QAccessible::Name) : QString();
        };

        g_passed.clear();
        button->setProperty("text", QStringLiteral("Загрузка"));
        button->setProperty("text", QStringLiteral("Загрузка..."));
        QTRY_COMPARE(renames(), 1);
        QTest::qWait(50);
        QCOMPARE(renames(), 1);
        QCOMPARE(named(), QStringLiteral("Загрузка..."));

        g_passed.clear();
        button->setProperty("text", QStringLiteral("Продолжить"));
        QTimer::singleShot(0, layer, [layer] { FocusNavigator::shared().setModal(layer, true); });
        QTest::qWait(100);
        QCOMPARE(renames(), 0);

        FocusNavigator::shared().setModal(layer, false);
        QTest::qWait(20);
        g_passed.clear();
        button->setProperty("text", QStringLiteral("Загрузка..."));
        QTRY_COMPARE(renames(), 1);
    }

    // The scope knows what it put back on the tree in this turn of the event loop (what an item
    // did while it was off, no reader heard), and only in this turn: on a later one it has
    // forgotten it, item after item.
    void accessibleScopeForgetsWhatItPutBackAfterTheTurn()
    {
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        Scene scene(R"(Item { width: 352; height: 627
                KitButton { objectName: "first"; text: "Первая"; visible: false }
                KitButton { objectName: "second"; y: 60; text: "Вторая"; visible: false } })");
        QVERIFY(scene.ok);
        AccessibleScope &scope = FocusNavigator::shared().accessibleScope();
        QAccessible::setActive(true);
        const auto offTree = [](QQuickItem *item) {
            QObject *properties = accessibleProperties(item);
            return properties && properties->property("ignored").toBool();
        };
        QQuickItem *first = scene.item(QStringLiteral("first"));
        QQuickItem *second = scene.item(QStringLiteral("second"));
        QTRY_VERIFY(offTree(first) && offTree(second));
        for (QQuickItem *item : {first, second}) {
            item->setVisible(true);
            scope.refresh();
            QVERIFY(!offTree(item));
            QVERIFY2(scope.broughtBack(item), qPrintable(item->objectName()));
            QTest::qWait(20);
            QVERIFY2(!scope.broughtBack(item), qPrintable(item->objectName() + " is still put back this turn"));
        }
        QVERIFY(!scope.broughtBack(first) && !scope.broughtBack(second));
    }

    void focusLeavesTheLayerThatGoes_data()
    {
        QTest::addColumn<bool>("layerBelow");
        QTest::addColumn<QString>("expected");
        QTest::newRow("over the screen") << false << "under";
        QTest::newRow("over another layer") << true << "belowInside";
    }
    // A layer that goes may still show a moment (a dialog fading out) with the focus in it: the
    // focus it had before it came up was in it too (a view put it there first). The focus moves
    // out at once, to the layer below or the screen's first stop, and is still on something
    // shown once the layer has gone from sight.
    void focusLeavesTheLayerThatGoes()
    {
        QFETCH(bool, layerBelow);
        QFETCH(QString, expected);
        Scene scene(R"(Item { width: 352; height: 627
                KitButton { objectName: "under"; text: "Под слоем" }
                Item { objectName: "below"; y: 100; width: 300; height: 100
                    KitButton { objectName: "belowInside"; text: "Ниже" } }
                Item { objectName: "layer"; y: 300; width: 300; height: 100
                    KitButton { objectName: "inside"; text: "В слое" } } })");
        QVERIFY(scene.ok);
        QQuickItem *below = scene.item(QStringLiteral("below"));
        QQuickItem *layer = scene.item(QStringLiteral("layer"));
        QQuickItem *inside = scene.item(QStringLiteral("inside"));
        const auto focused = [&] {
            return scene.view.activeFocusItem() ? scene.view.activeFocusItem()->objectName() : QString();
        };
        const auto down = qScopeGuard([&] {
            FocusNavigator::shared().setModal(layer, false);
            FocusNavigator::shared().setModal(below, false);
        });
        if (layerBelow) {
            FocusNavigator::shared().setModal(below, true);
            QTRY_COMPARE(focused(), QStringLiteral("belowInside"));
        }
        inside->forceActiveFocus(Qt::TabFocusReason);
        FocusNavigator::shared().setModal(layer, true);
        QTest::qWait(20); // the navigator's turn to put the focus into the layer
        QCOMPARE(focused(), QStringLiteral("inside"));

        // Gone, still shown.
        FocusNavigator::shared().setModal(layer, false);
        QTRY_COMPARE(focused(), expected);
        QTest::qWait(20);
        QCOMPARE(focused(), expected);
        layer->setVisible(false);
        QTest::qWait(20);
        QCOMPARE(focused(), expected);
    }

    // An alert is announced when it comes into view, once however often it is asked for in one
    // turn, with its node on the tree, though nothing else in the window changed (the tree is
    // brought up to date before); hidden, or with no screen reader about, it is not.
    void alertIsAnnouncedOnTheTree()
    {
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        Scene scene(R"(Item { width: 352; height: 627
                AlertText { objectName: "alert"; visible: false; text: "Введите корректный домен" } })");
        QVERIFY(scene.ok);
        QQuickItem *alert = scene.item(QStringLiteral("alert"));
        QStringList heard;
        QObject::connect(&Announcer::shared(), &Announcer::announced, alert, [&heard](QQuickItem *item) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
            const QObject *properties = accessibleProperties(item);
            const bool onTree = node && properties && !properties->property("ignored").toBool();
            heard << (node ? node->text(QAccessible::Name) : QString()) + (onTree ? "" : " (off the tree)") +
                         (node && node->role() == QAccessible::AlertMessage ? "" : " (no alert)");
        });
        // No screen reader: nothing is sent.
        alert->setVisible(true);
        QTest::qWait(50);
        QVERIFY(heard.isEmpty());
        alert->setVisible(false);
        QAccessible::setActive(true);
        QTest::qWait(50);
        // Asked while hidden: nothing.
        QMetaObject::invokeMethod(alert, "announce");
        QTest::qWait(50);
        QVERIFY2(heard.isEmpty(), qPrintable(heard.join(u',')));
        // Shown and asked again in the same turn: once, on the tree.
        alert->setVisible(true);
        QMetaObject::invokeMethod(alert, "announce");
        QTRY_VERIFY(!heard.isEmpty());
        QTest::qWait(50);
        QCOMPARE(heard, QStringList{"Введите корректный домен"});
    }

    // A sheet already up when it first appears is registered at once, and leaving with its host
    // removes it without a dismissal.
    void sheetUpAtStartIsRegistered()
    {
        auto scene = std::make_unique<Scene>(R"(BottomSheet { width: 352; height: 627; isPresented: true
                property int dismissals: 0
                onDismissed: dismissals++
                content: Component { Item {} } })");
        QVERIFY(scene->ok);
        QCOMPARE(SheetPresence::shared().activeIDs().size(), 1);
        QSignalSpy dismissed(scene->root(), SIGNAL(dismissed()));
        scene.reset();
        QVERIFY(SheetPresence::shared().isEmpty());
        QCOMPARE(dismissed.count(), 0);
    }
};

QTEST_MAIN(TestKitViews)
#include "tst_kitviews.moc"
