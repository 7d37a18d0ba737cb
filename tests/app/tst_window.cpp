#include "../home/homefakes.h"
#include "../routing/routingfakes.h"
#include "../settings/settingsharness.h"
#include "../support/chatharness.h"
#include "../subscription/paymentharness.h"
#include "../ui/quickitems.h"
#include "standintraywatcher.h"
#include "testscreens.h"
#include "api/models/faqitem.h"
#include "app/loginitem.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "app/windowsizing.h"
#include "diagnostics/analyticsmanager.h"
#include "diagnostics/supportlog.h"
#include "home/alertmanager.h"
#include "home/homecontroller.h"
#include "home/homesignals.h"
#include "home/paysnapshot.h"
#include "subscription/paymentbrowserprocess.h"
#include "subscription/tariffscreenmodel.h"
#include "support/chatrowmodel.h"
#include "support/supportcentre.h"
#include "transfer/transfercontroller.h"
#include "api/client/domainresolver.h"
#include "api/models/apiresponse.h"
#include "platform/defaults/keyvaluestore.h"
#include "platform/autostart/autostart.h"
#include "platform/notify/notificationhub.h"
#include "ui/overlay/overlaycenter.h"
#include "testing/faketray.h"
#include "testing/manualclock.h"
#include "testing/testpaths.h"
#include "ui/kit/accessiblescope.h"
#include "ui/kit/announcer.h"
#include "ui/kit/focusnavigator.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QHash>
#include <QJSValue>
#include <QMetaMethod>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <functional>
#include <limits>

Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_TransferPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)

using namespace app;
using namespace std::chrono_literals;
using kittest::centreOf;
using kittest::click;
using kittest::findItem;
using kittest::findShownItem;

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

void pressKey(QQuickWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window, Qt::Key(key), modifiers);
    QTest::qWait(20);
}

// Shows the host's window (into `window`) and waits until it is exposed and active.
bool showActive(QuickWindowHost &host, QQuickWindow *&window)
{
    host.showMainWindow();
    window = host.window();
    if (!window) return false;
    window->requestActivate();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

// The main window over a router without a service: the four tabs with their real screens.
struct Shell {
    // `extra`: more of the window's properties (its onboarding, say).
    explicit Shell(QVariantMap extra = {})
        : host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"), [this, &extra] {
              extra.insert(QStringLiteral("router"), QVariant::fromValue(&router));
              return extra;
          }())
    {
    }
    platform::NotificationHub hub;
    TabRouter router{[this] {
        TabRouter::Environment env;
        env.notifications = &hub;
        env.launchStore = [](QString, std::function<void()> openNative) { openNative(); };
        return env;
    }()};
    QQmlApplicationEngine engine;
    QuickWindowHost host;
    QQuickWindow *window = nullptr;

    // As the application does: the window's QML loads while the rest is set up, then it is made.
    bool show()
    {
        host.prepare();
        return showActive(host, window);
    }
    QQuickItem *focused() const { return window->activeFocusItem(); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { pressKey(window, key, modifiers); }
};

// The support log opened by keyboard from its row in Settings (the row focused as Tab leaves it,
// then Return): its text item once it shows `line`, null when it does not.
QQuickItem *openLogByKeyboard(Shell &shell, const QString &line)
{
    QQuickWindow *w = shell.window;
    shell.router.select(TabRouter::Tab::Settings);
    if (!QTest::qWaitFor([w] { return find(w, "tab3")->property("item").value<QObject *>() != nullptr; }))
        return nullptr;
    QQuickItem *row = find(w, "logsRow");
    if (!row || !row->isVisible()) return nullptr;
    row->forceActiveFocus(Qt::TabFocusReason);
    shell.key(Qt::Key_Return);
    QQuickItem *log = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        log = findShownItem(w->contentItem(), "logText");
        return log && log->property("text").toString().contains(line);
    });
    if (!shown) qWarning("the log's text does not show %s", qPrintable(line));
    return shown ? log : nullptr;
}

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

// Every object on the window's accessibility tree, shown or not: what a screen reader walking
// the tree is offered.
QList<QAccessibleInterface *> treeNodes(QQuickWindow *window)
{
    QList<QAccessibleInterface *> out;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
        if (!node || depth > 80) return;
        out << node;
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(window), 0);
    return out;
}

// Objects on the tree that are not shown (hidden, or of a closed dialog or an unvisited screen).
QStringList faultsOfUnshown(const QList<QAccessibleInterface *> &nodes)
{
    QStringList faults;
    for (QAccessibleInterface *node : nodes)
        if (node->state().invisible) faults << QStringLiteral("on the tree but not shown: ") + describe(node);
    return faults;
}

// The name a screen reader says for an item that takes the focus.
QString spokenName(QQuickItem *item)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    return node ? node->text(QAccessible::Name).trimmed() : QString();
}

// Tab stops of one screen that a screen reader cannot tell apart: they carry the same name.
QStringList faultsOfSameNames(const QList<QQuickItem *> &stops)
{
    QStringList faults;
    QHash<QString, QQuickItem *> seen;
    for (QQuickItem *item : stops) {
        const QString name = spokenName(item);
        if (name.isEmpty()) continue;
        if (QQuickItem *other = seen.value(name))
            faults << QStringLiteral("\"%1\" names both %2 and %3").arg(name, other->objectName(), item->objectName());
        seen.insert(name, item);
    }
    return faults;
}

// Whether QML handles the signal `name` of `object` (an attached object's, such as Keys').
bool handled(const QObject *object, const char *name)
{
    // isSignalConnected is protected: it is asked of the object as a QObject.
    struct Peek : QObject {
        static bool connected(const QObject *o, const QMetaMethod &m)
        {
            return static_cast<const Peek *>(o)->isSignalConnected(m);
        }
    };
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name) return Peek::connected(object, method);
    }
    return false;
}

// Tab stops that act on Space but not on Return: Qt Quick Controls' buttons take Space alone,
// and so does a `Keys.onSpacePressed` without its Return.
QStringList faultsOfSpaceOnly(const QList<QQuickItem *> &stops)
{
    QStringList faults;
    for (QQuickItem *item : stops) {
        if (item->inherits("ui::KitButtonBase")) continue; // Space, Return and Enter alike
        const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
        const auto keys = std::find_if(children.begin(), children.end(),
                                       [](QObject *c) { return c->inherits("QQuickKeysAttached"); });
        const bool anyKey = keys != children.end() && handled(*keys, "pressed");
        const bool space =
            item->inherits("QQuickAbstractButton") || (keys != children.end() && handled(*keys, "spacePressed"));
        const bool enter = anyKey || (keys != children.end() && handled(*keys, "returnPressed"));
        if (space && !enter)
            faults
                << QStringLiteral("acts on Space, not on Return: %1 \"%2\"").arg(item->objectName(), spokenName(item));
    }
    return faults;
}

constexpr const char *kPressSignals[] = {"clicked",       "pressed",      "released",
                                         "doubleClicked", "pressAndHold", "pressedChanged"};

// What a mouse can press or a user can type into under `scope`, as shown: editable texts,
// buttons, items with a mouse area or a tap handler that takes a button.
QList<QPointer<QQuickItem>> pointerTargets(QQuickItem *scope)
{
    QList<QPointer<QQuickItem>> out;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible() || !item->isEnabled() || qFuzzyIsNull(item->opacity())) return;
        const bool editable = (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
                              !item->property("readOnly").toBool();
        const bool button = item->inherits("ui::KitButtonBase") || item->inherits("QQuickAbstractButton");
        // A mouse area's own `enabled` is not the item's. One that answers no press (a card that
        // only keeps clicks and the wheel from what lies under it) is nothing to reach.
        const bool area = item->inherits("QQuickMouseArea") && item->property("enabled").toBool() &&
                          item->property("acceptedButtons").value<Qt::MouseButtons>() != Qt::NoButton &&
                          std::any_of(std::begin(kPressSignals), std::end(kPressSignals),
                                      [item](const char *signal) { return handled(item, signal); });
        const QList<QObject *> children = item->findChildren<QObject *>(Qt::FindDirectChildrenOnly);
        const bool tap = std::any_of(children.begin(), children.end(), [](QObject *c) {
            return c->inherits("QQuickTapHandler") && c->property("enabled").toBool();
        });
        if (editable || button || area || tap) out << item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(scope);
    return out;
}

// Of the pointer targets under `scope`, those the keyboard never reaches: neither they nor an item
// around them (a button with its mouse area) is among the Tab stops, nor, for a mouse area over
// a row, a control of that row.
QStringList faultsOfUnreached(const QList<QPointer<QQuickItem>> &targets, QQuickItem *scope,
                              const QList<QQuickItem *> &stops)
{
    QStringList faults;
    for (QQuickItem *target : targets) {
        if (!target) continue;
        bool reached = false;
        for (QQuickItem *item = target; item && item != scope && !reached; item = item->parentItem())
            reached = stops.contains(item);
        if (!reached && target->inherits("QQuickMouseArea") && target->parentItem() != scope)
            reached = std::any_of(stops.begin(), stops.end(),
                                  [row = target->parentItem()](QQuickItem *stop) { return isInside(row, stop); });
        if (reached) continue;
        QString where;
        for (QQuickItem *item = target; item && where.isEmpty(); item = item->parentItem())
            where = item->objectName();
        faults << QStringLiteral("not reached by Tab: %1 (in %2) \"%3\"")
                      .arg(QString::fromLatin1(target->metaObject()->className()), where, spokenName(target));
    }
    return faults;
}

// The lowest point, in the scene, of what `item` shows: spacers (plain empty items) and the
// positioners themselves do not count, their contents do.
qreal contentBottom(QQuickItem *item)
{
    if (!item->isVisible()) return 0;
    const QByteArray type = item->metaObject()->className();
    const bool container = type == "QQuickItem" || type == "QQuickColumn" || type == "QQuickRow";
    qreal bottom = container ? 0 : item->mapToScene(QPointF(0, item->height())).y();
    for (QQuickItem *child : item->childItems())
        bottom = std::max(bottom, contentBottom(child));
    return bottom;
}

// The rows of a test run at the window's default size and at its least: a column "smallest";
// with `column`, a second bool column, each size once with it off (`off` in the row's name) and
// once on (`on`).
void addSizeRows(const char *column = nullptr, const char *off = nullptr, const char *on = nullptr)
{
    QTest::addColumn<bool>("smallest");
    if (!column) {
        QTest::newRow("default size") << false;
        QTest::newRow("smallest size") << true;
        return;
    }
    QTest::addColumn<bool>(column);
    for (const bool second : {false, true})
        for (const bool smallest : {false, true})
            QTest::addRow("%s size, %s", smallest ? "smallest" : "default", second ? on : off) << smallest << second;
}

// Moves the window to the small screen of the test's platform and gives it the least size it
// allows there, the least it allows anywhere.
void resizeToSmallest(QQuickWindow *w)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const auto small =
        std::find_if(screens.begin(), screens.end(), [](QScreen *s) { return s->availableGeometry().height() < 600; });
    QVERIFY2(small != screens.end(), "no small screen");
    w->setScreen(*small);
    QTRY_COMPARE(w->minimumSize().width(), int(windowsizing::kSmallestWidth));
    const QSize least = w->minimumSize();
    w->resize(least);
    QTRY_COMPARE(w->size(), least);
}

// Every tall scrolling view under `root`, scrolled to its end, shows nothing under `barTop`.
void checkAboveBar(QQuickWindow *w, QQuickItem *root, qreal barTop, const QString &where)
{
    if (!root->isVisible()) return;
    if (root->inherits("QQuickFlickable") && root->height() > w->height() / 2) {
        const qreal end = root->property("contentHeight").toReal() - root->height();
        if (end > 0) root->setProperty("contentY", end);
        const qreal bottom = contentBottom(root->property("contentItem").value<QQuickItem *>());
        QVERIFY2(bottom <= barTop + 0.5, qPrintable(QStringLiteral("%1: %2 ends at %3 under the bar at %4")
                                                        .arg(where, root->objectName())
                                                        .arg(bottom)
                                                        .arg(barTop)));
        return;
    }
    for (QQuickItem *child : root->childItems()) {
        checkAboveBar(w, child, barTop, where);
        if (QTest::currentTestFailed()) return;
    }
}

// The texts under `root`, shown, that lie wholly or in part under `cover` while it is shown.
QStringList textsUnder(QQuickItem *root, QQuickItem *cover)
{
    QStringList found;
    if (!cover->isVisible()) return found;
    const QRectF covered = cover->mapRectToScene(QRectF(0, 0, cover->width(), cover->height()));
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible() || item->opacity() <= 0) return;
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty() &&
            item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).intersects(covered))
            found << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return found;
}

// The screen of the test's platform whose free height is below 600, as the window's QML knows it.
QObject *smallScreenOf(QQmlEngine &engine)
{
    const QJSValue screens = engine.evaluate(QStringLiteral("Qt.application.screens"));
    for (int i = 0; i < screens.property(QStringLiteral("length")).toInt(); ++i)
        if (screens.property(quint32(i)).property(QStringLiteral("height")).toInt() < 600)
            return screens.property(quint32(i)).toQObject();
    return nullptr;
}

// The rectangle `item` covers in the scene, to the fraction of a point.
QRectF sceneArea(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The shown text item under `root` that reads `text`.
QQuickItem *shownText(QQuickItem *root, const QString &text)
{
    if (!root || !root->isVisible()) return nullptr;
    if (root->inherits("QQuickText") && root->property("text").toString() == text) return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = shownText(child, text)) return found;
    return nullptr;
}

// The first scrolling view under `root`.
QQuickItem *scrollingViewIn(QQuickItem *root)
{
    if (!root) return nullptr;
    for (QQuickItem *child : root->childItems()) {
        if (child->inherits("QQuickFlickable")) return child;
        if (QQuickItem *found = scrollingViewIn(child)) return found;
    }
    return nullptr;
}

// Turns of a mouse wheel over the centre of `item`, one notch each, downwards for a positive
// count; each has a moment to act.
void wheelOver(QQuickWindow *window, QQuickItem *item, int notches)
{
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setTimestamp(ulong(QDateTime::currentMSecsSinceEpoch()));
        QGuiApplication::sendEvent(window, &event);
        QTest::qWait(30);
    }
}

// The items that take the focus, in turn, as Tab (or Shift+Tab) moves on until it comes back
// to where it began.
QList<QQuickItem *> tabCycle(QQuickWindow *window, bool forward)
{
    QList<QQuickItem *> seen;
    for (int i = 0; i < 200; ++i) {
        pressKey(window, forward ? Qt::Key_Tab : Qt::Key_Backtab);
        QQuickItem *item = window->activeFocusItem();
        if (!item || seen.contains(item)) break;
        seen << item;
    }
    return seen;
}

// The stops of a cycle by name, for a failure's message.
QString stopNames(const QList<QQuickItem *> &stops)
{
    QStringList names;
    for (QQuickItem *item : stops) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
        const QString name = node ? node->text(QAccessible::Name) : QString();
        names << (item->objectName().isEmpty() ? name : item->objectName() + (name.isEmpty() ? "" : ":" + name));
    }
    return names.join(QStringLiteral(", "));
}

// Shift+Tab goes through the stops of Tab's cycle (as tabCycle(window, true) just found it, which
// leaves the focus on its first stop) in the reverse order.
void checkBacktabReverses(QQuickWindow *window, const QList<QQuickItem *> &cycle, const QString &where)
{
    QList<QQuickItem *> back = tabCycle(window, false);
    std::reverse(back.begin(), back.end());
    QVERIFY2(back == cycle,
             qPrintable(where + ": Tab goes " + stopNames(cycle) + "; Shift+Tab, reversed, goes " + stopNames(back)));
}

// The lines of a file, empty ones left out.
QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Where the payment browser program was last told to put its window, as the fake program noted
// it (RECORD.args: its arguments, RECORD: what it read): "X Y W H", "hidden", or empty.
QString placeOfProgram(const QString &record)
{
    const QStringList args = linesOf(record + QStringLiteral(".args"));
    const qsizetype at = args.indexOf(QStringLiteral("--place"));
    QString place = at >= 0 && at + 1 < args.size() ? args[at + 1].section(u',', 0, 3).replace(u',', u' ') : QString();
    for (const QString &line : linesOf(record)) {
        if (line.startsWith(QStringLiteral("geometry "))) place = line.section(u' ', 1, 4);
        if (line == QLatin1String("hide")) place = QStringLiteral("hidden");
    }
    return place;
}

// With VELMORA_TEST_SHOTS=DIR, the window as it is now, light and dark, as DIR/NAME-THEME.png.
void shotsOf(QQuickWindow *w, const QString &name)
{
    const QByteArray dir = qgetenv("VELMORA_TEST_SHOTS");
    if (dir.isEmpty()) return;
    for (const char *theme : {"light", "dark"}) {
        ui::Theme::shared().setSetting(QString::fromLatin1(theme));
        QTest::qWait(400);
        w->grabWindow().save(QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(dir), name, theme));
    }
    ui::Theme::shared().setSetting(QStringLiteral("light"));
}

// The item's rectangle in the window, each edge at its nearest pixel (halves up).
QRect sceneRect(QQuickItem *item)
{
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const auto edge = [](qreal v) { return int(std::floor(v + 0.5)); };
    return QRect(QPoint(edge(r.left()), edge(r.top())), QPoint(edge(r.right()) - 1, edge(r.bottom()) - 1));
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// --- The screen states a keyboard reaches, judged alike -------------------------------------------

// The items of `item` in the order they are drawn: the later ones over the earlier.
void paintOrder(QQuickItem *item, QList<QQuickItem *> &out)
{
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *child : children)
        if (child->z() < 0) paintOrder(child, out);
    out << item;
    for (QQuickItem *child : children)
        if (child->z() >= 0) paintOrder(child, out);
}

// What of the item is drawn, in the window: its rectangle cut by every item around it that clips.
QRectF drawnRect(QQuickItem *item)
{
    QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem())
        if (p->clip()) r &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    return r;
}

qreal shownOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// A surface drawn over the point (a filled rectangle, not its ring nor a transparent one).
bool coversAt(QQuickItem *item, QPointF point)
{
    if (!item->isVisible() || shownOpacity(item) < 0.05 || !item->inherits("QQuickRectangle")) return false;
    if (item->property("color").value<QColor>().alphaF() < 0.1) return false;
    return drawnRect(item).contains(point);
}

// Why the Tab stop `stop` is not one a user sees: out of the window, outside the layer on top
// (the tab's screen and its bar when none is up), or under another item's surface.
QString undrawn(QQuickWindow *window, QQuickItem *stop, const QList<QQuickItem *> &scopes,
                const QList<QQuickItem *> &painted)
{
    const QRectF shown = drawnRect(stop);
    if (!stop->isVisible() || shownOpacity(stop) <= 0) return QStringLiteral("not drawn");
    if (shown.isEmpty()) return QStringLiteral("cut off by a view around it");
    if (!QRectF(0, 0, window->width(), window->height()).contains(shown.center()))
        return QStringLiteral("outside the window");
    if (std::none_of(scopes.begin(), scopes.end(), [stop](QQuickItem *s) { return isInside(s, stop); }))
        return QStringLiteral("not on the layer on top");
    const qsizetype at = painted.indexOf(stop);
    for (qsizetype i = at + 1; at >= 0 && i < painted.size(); ++i) {
        QQuickItem *over = painted[i];
        if (isInside(stop, over) || isInside(over, stop)) continue;
        if (coversAt(over, shown.center()))
            return QStringLiteral("under %1 (%2)")
                .arg(over->objectName(), QString::fromLatin1(over->metaObject()->className()));
    }
    return {};
}

// Exposed objects that read out what an object around them already says, focusable ones
// without a name, and labels that say nothing.
QStringList faultsOfReading(const QList<QAccessibleInterface *> &nodes)
{
    QStringList faults;
    for (QAccessibleInterface *node : nodes) {
        const QString name = node->text(QAccessible::Name).trimmed();
        if (name.isEmpty()) {
            if (node->state().focusable && itemOf(node))
                faults << QStringLiteral("focusable, unnamed: ") + describe(node);
            if (node->role() == QAccessible::StaticText) faults << QStringLiteral("an empty label: ") + describe(node);
            continue;
        }
        // A text inside a control (a label, a button) that says the control's name again; a dialog
        // or a pane named by its title is not read with its title.
        for (QAccessibleInterface *up = node->parent(); up; up = up->parent())
            if (nodes.contains(up) && up->role() != QAccessible::Dialog && up->role() != QAccessible::Pane &&
                up->role() != QAccessible::Client && up->role() != QAccessible::Window &&
                up->text(QAccessible::Name).trimmed() == name) {
                faults << QStringLiteral("read twice: ") + describe(node);
                break;
            }
    }
    return faults;
}

// Everything the user owns that a walk of the keyboard must leave as it was: the stores, the
// routing mode and sites, the tabs' paths.
QString userState(const TabRouter &router, const routingtest::TabHarness *modes)
{
    QStringList out;
    const auto dump = [&out](const QString &what, const platform::KeyValueStore &store) {
        QStringList keys = store.keys();
        keys.sort();
        for (const QString &key : keys) {
            // The service's address book and the last address that answered, which the network
            // side keeps up to date by itself (a request the screen made may end during the walk).
            if (key == api::DomainResolver::kStateKey || key == api::DomainResolver::kLegacyKey) continue;
            QString value;
            QDebug(&value) << store.object(key);
            out << what + key + QLatin1Char('=') + value;
        }
    };
    dump(QStringLiteral("standard:"), platform::KeyValueStore::standard());
    if (modes) {
        dump(QStringLiteral("routing:"), modes->group);
        out << QStringLiteral("mode=%1").arg(int(modes->mode()));
    }
    for (int tab = 0; tab < 4; ++tab)
        out << QStringLiteral("path%1=").arg(tab) + router.path(TabRouter::Tab(tab)).join(u'/');
    return out.join(u'\n');
}

// The lines of `after` that differ from `before`, for a failure's message.
QString changedLines(const QString &before, const QString &after)
{
    const QStringList a = before.split(u'\n');
    const QStringList b = after.split(u'\n');
    QStringList out;
    for (const QString &line : b)
        if (!a.contains(line)) out << QStringLiteral("now ") + line;
    for (const QString &line : a)
        if (!b.contains(line)) out << QStringLiteral("was ") + line;
    return out.join(u'\n');
}

// Two FAQ entries, as the service sent them earlier, listed by the support tab while this lives.
struct StoredFAQ {
    StoredFAQ()
    {
        QList<api::FAQItem> faq;
        for (const char *question : {"Как подключиться?", "Как отменить подписку?"}) {
            api::FAQItem item;
            item.question = QString::fromUtf8(question);
            item.answer = QStringLiteral("Ответ");
            faq << item;
        }
        api::storeFAQItems(platform::KeyValueStore::standard(), faq);
    }
    ~StoredFAQ() { api::storeFAQItems(platform::KeyValueStore::standard(), std::nullopt); }
};

// What the screen states are shown over: the Modes tab offering all three modes (`mode` chosen;
// a walk must leave it so), the FAQ the support tab lists and, for the transfer's code step, a
// code asked for a minute ago from this ID (the transfer resumes at its code).
struct StateStores {
    explicit StateStores(const QString &state, tunnel::VPNRoutingMode mode = tunnel::VPNRoutingMode::Smart)
    {
        modes.make(R"({"allowed_modes":[0,1,2]})", mode);
        routing::ModesController::setShared(modes.tab.get());
        if (state == QLatin1String("transfer code step")) {
            defaults.setString(transfer::kTransferPendingIDKey, QStringLiteral("0b5c6f9e-3a41-4c2d-9e8f-7a6b5c4d3e2f"));
            defaults.setDouble(transfer::kTransferCodeDeadlineKey, double(QDateTime::currentSecsSinceEpoch() + 60));
        }
    }
    ~StateStores()
    {
        routing::ModesController::setShared(nullptr);
        defaults.remove(transfer::kTransferPendingIDKey);
        defaults.remove(transfer::kTransferCodeDeadlineKey);
    }
    routingtest::TabHarness modes;
    const StoredFAQ faq;
    platform::KeyValueStore &defaults = platform::KeyValueStore::standard();
};

// An expired user's home screen in the main window: the home controller over scripted answers
// (expired until `paid`), on a manual clock, with the router as the application has it.
struct ExpiredHome {
    // The tab bar asks the tabs to scroll through the process-wide hub, as in the application.
    platform::NotificationHub &hub = platform::NotificationHub::shared();
    TabRouter router{[] {
        TabRouter::Environment env;
        // No store page: the paywall is the tariff screen.
        env.launchStore = [](QString, std::function<void()> openNative) { openNative(); };
        return env;
    }()};
    homefakes::HomePorts ports;
    platform::ManualClock &clock = ports.clock;
    platform::KeyValueStore &defaults = ports.defaults;
    AnalyticsManager &analytics = ports.analytics;
    homefakes::FakeTunnel &tunnel = ports.tunnel;
    bool paid = false;
    // The main answer every load gets, while set (in place of the one `paid` chooses).
    QByteArray answer;
    // The error code every load fails with, while set.
    QString failure;
    std::unique_ptr<home::HomeController> controller = makeController();
    QQmlApplicationEngine engine;
    QuickWindowHost host{
        engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"), {{"router", QVariant::fromValue(&router)}}};
    QQuickWindow *window = nullptr;

    // The window up and the home screen loaded.
    bool show()
    {
        return showActive(host, window) && QTest::qWaitFor([this] { return controller->hasLoadedOnce(); });
    }
    QQuickItem *tariffs() const { return findItem(window->contentItem(), "tariffScreen"); }
    // The switch pressed, as an expired user presses it: true once the tariffs have come.
    bool openTariffs()
    {
        click(window, find(window, "vpnSwitch"));
        return QTest::qWaitFor([this] { return tariffs() != nullptr; });
    }

private:
    std::unique_ptr<home::HomeController> makeController()
    {
        ports.api.mainScript = {[this] {
            if (!failure.isEmpty()) throw api::APIError{failure, QStringLiteral("failed"), std::nullopt};
            if (!answer.isEmpty()) return homefakes::response(answer);
            return homefakes::response(
                paid ? R"({"main":{"switch":"","sub_active":true},"sub_panel":{"state":"active_recurring"}})"
                     : R"({"main":{"switch":"exp","btn_type":"exp","btn_text":"Оформить","home_offer":{"enabled":true}},
                          "sub_panel":{"state":"expired"}})");
        }};
        ports.api.keyScript = {[] {
            return homefakes::keyResponse(
                R"({"keyData":"[Interface]\nAddress = 10.0.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.1:51820"})");
        }};
        home::HomeEnvironment env = ports.environment();
        env.hub = &hub;
        auto made = std::make_unique<home::HomeController>(std::move(env));
        home::HomeController::install(made.get());
        return made;
    }
};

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

namespace {

// Brings the window to the screen state `state` of screenStates() as a user does, by keyboard
// where a control opens it: `opener` is then that control; `layer` is what covers the screen
// (none for a tab at rest and the onboarding).
void openState(Shell &shell, const QString &state, QPointer<QQuickItem> &opener, QQuickItem *&layer,
               std::unique_ptr<transfer::TransferController> &subscribed)
{
    QQuickWindow *w = shell.window;
    layer = nullptr;
// A step that may fail: the rest is not tried then.
#define STEP(call)                                                                                                     \
    call;                                                                                                              \
    if (QTest::currentTestFailed()) return
    const auto showTab = [&](TabRouter::Tab tab) {
        shell.router.select(tab);
        QTRY_VERIFY(find(w, QStringLiteral("tab%1").arg(int(tab)))->property("item").value<QObject *>());
        QTest::qWait(300);
    };
    // The control named `name` on the tab, pressed by keyboard.
    const auto press = [&](TabRouter::Tab tab, const char *name) {
        STEP(showTab(tab));
        QQuickItem *control = nullptr;
        QTRY_VERIFY((control = findShownItem(find(w, QStringLiteral("tab%1").arg(int(tab))), name)));
        control->forceActiveFocus(Qt::TabFocusReason);
        opener = control;
        shell.key(Qt::Key_Return);
    };
    // The sheet whose content holds the item named `name`, once it has slid in.
    const auto sheetOf = [&](const char *name) {
        QQuickItem *content = nullptr;
        QTRY_VERIFY((content = findShownItem(w->contentItem(), name)));
        QQuickItem *panel = content;
        while (panel && panel->objectName() != QLatin1String("sheetPanel"))
            panel = panel->parentItem();
        if (!panel) panel = findItem(content, QStringLiteral("sheetPanel"));
        QVERIFY(panel);
        layer = panel;
        QTRY_VERIFY(isInside(panel, shell.focused()) && shell.focused() != panel);
    };
    const auto pushed = [&](const char *loader) {
        QTRY_VERIFY(find(w, loader)->property("item").value<QObject *>());
        layer = find(w, loader);
    };
    QObject *settings = nullptr;
    if (state == QLatin1String("home")) {
        STEP(showTab(TabRouter::Tab::Main));
    } else if (state == QLatin1String("modes")) {
        STEP(showTab(TabRouter::Tab::Modes));
    } else if (state == QLatin1String("support")) {
        STEP(showTab(TabRouter::Tab::Support));
    } else if (state == QLatin1String("settings")) {
        STEP(showTab(TabRouter::Tab::Settings));
    } else if (state == QLatin1String("tariffs")) {
        STEP(showTab(TabRouter::Tab::Main));
        shell.router.push(TabRouter::Tab::Main, QStringLiteral("config_selection"));
        STEP(pushed("pushedScreen"));
    } else if (state == QLatin1String("subscription from settings")) {
        // As its row does (the row shows only to a user the service offers the screen).
        STEP(showTab(TabRouter::Tab::Settings));
        opener = find(w, "copyIdRow");
        opener->forceActiveFocus(Qt::TabFocusReason);
        shell.router.push(TabRouter::Tab::Settings, QStringLiteral("service"));
        STEP(pushed("pushedScreen"));
    } else if (state == QLatin1String("subscription from support")) {
        STEP(showTab(TabRouter::Tab::Support));
        shell.router.push(TabRouter::Tab::Support, QStringLiteral("manage_subscription"));
        STEP(pushed("pushedScreen"));
    } else if (state == QLatin1String("chat")) {
        STEP(press(TabRouter::Tab::Support, "startChatButton"));
        STEP(pushed("supportPushed"));
    } else if (state == QLatin1String("about")) {
        STEP(press(TabRouter::Tab::Settings, "aboutRow"));
        STEP(sheetOf("aboutView"));
    } else if (state.startsWith(QLatin1String("logs"))) {
        STEP(press(TabRouter::Tab::Settings, "logsRow"));
        STEP(sheetOf("supportLogView"));
        if (state.endsWith(QLatin1String("find bar"))) {
            shell.key(Qt::Key_F, Qt::ControlModifier);
            QTRY_VERIFY(find(w, "findField")->hasActiveFocus());
        }
    } else if (state == QLatin1String("share options")) {
        STEP(press(TabRouter::Tab::Settings, "shareRow"));
        STEP(sheetOf("shareOptionsSheet"));
    } else if (state == QLatin1String("faq")) {
        STEP(press(TabRouter::Tab::Support, "faqRow_0"));
        STEP(sheetOf("faqDetailView"));
    } else if (state == QLatin1String("delete key")) {
        STEP(showTab(TabRouter::Tab::Settings));
        settings = find(w, "settingsView")->property("controller").value<QObject *>();
        settings->setProperty("showDeleteKeyConfirm", true);
        QQuickItem *dialog = find(w, "deleteKeyConfirm");
        QTRY_VERIFY(dialog->isVisible());
        QTRY_VERIFY(find(w, "confirmTitle")->hasActiveFocus());
        layer = ui::FocusNavigator::shared().modalLayerOf(w);
    } else if (state == QLatin1String("dialog")) {
        STEP(showTab(TabRouter::Tab::Modes));
        ui::OverlayDialog d;
        d.id = QStringLiteral("screenStates");
        d.title = QStringLiteral("Включить Обычный режим?");
        d.buttons << ui::OverlayDialogButton(QStringLiteral("Всё равно переключить"),
                                             ui::OverlayDialogRole::Destructive, [] {})
                  << ui::OverlayDialogButton(QStringLiteral("Не переключать"), ui::OverlayDialogRole::Cancel, [] {});
        ui::OverlayCenter::shared().present(d);
        QTRY_VERIFY(find(w, "dialogTitle") && find(w, "dialogTitle")->hasActiveFocus());
        layer = ui::FocusNavigator::shared().modalLayerOf(w);
    } else if (state.startsWith(QLatin1String("transfer"))) {
        // As its row does (the row shows only to a user the service offers the transfer).
        STEP(showTab(TabRouter::Tab::Settings));
        settings = find(w, "settingsView")->property("controller").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(settings, "openPlainSheet", Q_ARG(QString, QStringLiteral("transfer"))));
        STEP(sheetOf("transferSubscriptionView"));
        if (state.endsWith(QLatin1String("with subscription"))) {
            // The service says this device has a subscription already.
            transfer::TransferServices services;
            services.currentResponse = [] {
                api::APIResponse response;
                response.main.subActive = true;
                return std::optional<api::APIResponse>(response);
            };
            subscribed = std::make_unique<transfer::TransferController>(services);
            find(w, "transferSubscriptionView")->setProperty("controller", QVariant::fromValue(subscribed.get()));
            QTRY_VERIFY(find(w, "transferSubscriptionView")->property("c").value<QObject *>() == subscribed.get());
            // The new step's first control takes the place of the old step's.
            layer->forceActiveFocus();
            shell.key(Qt::Key_Tab);
        }
    } else if (state.startsWith(QLatin1String("onboarding"))) {
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView"));
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView")->hasActiveFocus());
        for (int page = 1; page < state.back().digitValue(); ++page) {
            shell.key(Qt::Key_Right);
            QTest::qWait(600);
        }
    } else {
        QFAIL(qPrintable("no way to " + state));
    }
#undef STEP
}

// Each tab at rest, each screen pushed over a tab, each sheet and dialog, the log viewer with its
// find bar, the transfer's paths, each page of the onboarding. A new screen is a new entry here
// (and its way in, in openState).
constexpr const char *kScreenStates[] = {"home",
                                         "modes",
                                         "support",
                                         "settings",
                                         "tariffs",
                                         "subscription from settings",
                                         "subscription from support",
                                         "chat",
                                         "about",
                                         "logs",
                                         "logs with find bar",
                                         "share options",
                                         "faq",
                                         "delete key",
                                         "dialog",
                                         "transfer without subscription",
                                         "transfer code step",
                                         "transfer with subscription",
                                         "onboarding page 1",
                                         "onboarding page 2",
                                         "onboarding page 3"};

// A window brought to one screen state as a user does (openState), for a test that judges that
// state alone; what the state needs lives as long as this.
struct StateWindow {
    Shell shell;
    std::unique_ptr<transfer::TransferController> subscribed;
    QPointer<QQuickItem> opener;
    QQuickItem *layer = nullptr;

    // Shows the window at `state`, settled; the test has failed when it could not.
    void open(const QString &state)
    {
        QVERIFY(shell.show());
        openState(shell, state, opener, layer, subscribed);
        if (!QTest::currentTestFailed()) QTest::qWait(400);
    }
};

} // namespace

namespace {

// --- What a screen reader is told of the texts drawn ----------------------------------------------

// A text as a screen reader says it: its words (runs of letters and digits), in order, whatever
// their case; the blanks, punctuation and pictograms between them (an arrow for "загружено")
// are not compared.
QStringList wordsOf(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
    QStringList words;
    for (auto it = word.globalMatch(text.toLower()); it.hasNext();)
        words << it.next().captured();
    return words;
}

// Whether `said` says the words of `run`, in their order (a name may say more between them:
// "Загружено 0 B, отправлено 0 B" for "↓ 0 B ↑ 0 B").
bool says(const QString &said, const QStringList &run)
{
    const QStringList words = wordsOf(said);
    qsizetype at = 0;
    for (const QString &word : words)
        if (at < run.size() && word == run[at]) ++at;
    return !run.isEmpty() && at == run.size();
}

// What a text item draws, in runs: a styled text's runs between its tags (a struck-out old price
// and the new one beside it are two), its entities decoded; a plain text whole.
QStringList drawnRuns(const QQuickItem *text)
{
    const QString shown = text->property("text").toString();
    const int format = text->property("textFormat").toInt();
    const bool styled = format != 0 /* PlainText */ && shown.contains(u'<');
    const QStringList pieces =
        styled ? shown.split(QRegularExpression(QStringLiteral("<[^>]*>")), Qt::SkipEmptyParts) : QStringList{shown};
    QStringList runs;
    for (QString piece : pieces) {
        if (styled)
            piece.replace(QLatin1String("&nbsp;"), QStringLiteral(" "))
                .replace(QLatin1String("&lt;"), QStringLiteral("<"))
                .replace(QLatin1String("&gt;"), QStringLiteral(">"))
                .replace(QLatin1String("&quot;"), QStringLiteral("\""))
                .replace(QLatin1String("&amp;"), QStringLiteral("&"));
        // A run of punctuation alone (the full stop after a link) says nothing of its own.
        if (!wordsOf(piece).isEmpty()) runs << piece.simplified();
    }
    return runs;
}

// Whether a node on the tree says `run` of the text item `text`: the text's own node, the node of
// an item around it (the button it labels) or of an item beside it (the control a label names: a
// node within the nearest item around the text that holds one) has the run's words in its name
// or its description.
bool isRead(const QList<QAccessibleInterface *> &nodes, QQuickItem *text, const QString &run)
{
    QQuickItem *row = nullptr;
    for (QQuickItem *up = text->parentItem(); up && !row; up = up->parentItem())
        if (std::any_of(nodes.begin(), nodes.end(), [up](QAccessibleInterface *n) { return isInside(up, itemOf(n)); }))
            row = up;
    for (QAccessibleInterface *node : nodes) {
        QQuickItem *item = itemOf(node);
        if (!item || !(isInside(item, text) || (row && isInside(row, item)))) continue;
        if (says(node->text(QAccessible::Name), wordsOf(run)) ||
            says(node->text(QAccessible::Description), wordsOf(run)))
            return true;
    }
    return false;
}

// The texts drawn in the window under `scopes` that no node on the tree says (see isRead). A part
// a view keeps off the tree on purpose while it shows (a picture with words in it, marked
// `Accessible.ignored`) is left out; so is a text out of the window or wholly transparent.
QStringList faultsOfUnreadTexts(QQuickWindow *w, const QList<QQuickItem *> &scopes)
{
    const QList<QAccessibleInterface *> nodes = exposedNodes(w);
    const QRectF window(0, 0, w->width(), w->height());
    QStringList faults;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible() || qFuzzyIsNull(item->opacity())) return;
        // Kept off by the view itself, not taken off by the scope (which marks what it takes).
        if (const QObject *properties = ui::accessibleProperties(item);
            properties && properties->property("ignored").toBool() && !properties->property("velmoraTakenOff").toBool())
            return;
        const QRectF drawn = drawnRect(item);
        if (item->inherits("QQuickText") && !drawn.isEmpty() && drawn.intersects(window) && shownOpacity(item) > 0.05)
            for (const QString &run : drawnRuns(item))
                if (!isRead(nodes, item, run)) {
                    QString where;
                    for (QQuickItem *up = item; up && where.isEmpty(); up = up->parentItem())
                        where = up->objectName();
                    faults << QStringLiteral("drawn, not read: \"%1\" (in %2)").arg(run, where);
                }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    for (QQuickItem *scope : scopes)
        walk(scope);
    return faults;
}

// What the window announced to a screen reader while a test listened: each announcement, with
// the name of the node announced, whether it was of the alert role and on the tree, shown.
struct AlertListener {
    struct Heard {
        QString name;
        bool alert = false;
        bool onTree = false;
    };
    QList<Heard> heard;
    QMetaObject::Connection connection;

    explicit AlertListener(QQuickWindow *window)
    {
        connection = QObject::connect(
            &ui::Announcer::shared(), &ui::Announcer::announced, window, [this, window](QQuickItem *item) {
                QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
                if (!node) return;
                heard << Heard{node->text(QAccessible::Name), node->role() == QAccessible::AlertMessage,
                               exposedNodes(window).contains(node) && !node->state().invisible};
            });
    }
    ~AlertListener() { QObject::disconnect(connection); }
    // How often `text` was announced as an alert on the tree.
    int announced(const QString &text) const
    {
        return int(std::count_if(heard.begin(), heard.end(),
                                 [&text](const Heard &h) { return h.name == text && h.alert && h.onTree; }));
    }
    // What was heard, for a failure's message.
    QString said() const
    {
        QStringList out;
        for (const Heard &h : heard)
            out << QStringLiteral("\"%1\"%2%3")
                       .arg(h.name, h.alert ? "" : " (no alert)", h.onTree ? "" : " (off the tree)");
        return out.join(QStringLiteral(", "));
    }
};

// Where the window's keyboard focus went while a test listened, as a screen reader hears it: the
// role and name of the node of each item that took the focus, in order (a reader is told of each
// move; an item off the tree is heard as a node with no role and no name). (Qt sends its own
// focus events only to a bridge to a running reader, which the test's platform has not.)
struct FocusEventLog {
    struct Heard {
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
    };
    QList<Heard> heard;
    QMetaObject::Connection connection;

    explicit FocusEventLog(QQuickWindow *window)
    {
        connection = QObject::connect(window, &QQuickWindow::activeFocusItemChanged, window, [this, window] {
            QQuickItem *item = window->activeFocusItem();
            QAccessibleInterface *node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
            if (node && node->object() != item) node = nullptr;
            heard << Heard{node ? node->role() : QAccessible::NoRole, node ? node->text(QAccessible::Name) : QString()};
        });
    }
    ~FocusEventLog() { QObject::disconnect(connection); }
    FocusEventLog(const FocusEventLog &) = delete;
    FocusEventLog &operator=(const FocusEventLog &) = delete;

    QString said() const
    {
        QStringList out;
        for (const Heard &h : heard)
            out << QStringLiteral("%1 \"%2\"").arg(QString::number(int(h.role), 16), h.name);
        return out.isEmpty() ? QStringLiteral("nothing") : out.join(QStringLiteral(", "));
    }
};

// The nodes of the window's tree that say they have the focus.
QStringList focusedNodes(QQuickWindow *window)
{
    QStringList out;
    for (QAccessibleInterface *node : treeNodes(window))
        if (node->state().focused) out << describe(node);
    return out;
}

// The service's plans as the tariff screen lists them: a title and a subtitle, three plans with
// old prices, the price per month at each card's edge and the footnote of the chosen plan.
api::OptionsConfig listedPlans()
{
    const auto plan = [](const char *name, const char *price, const char *high, const char *code) {
        api::OptionsConfig::FeatureMode p;
        p.name = QString::fromUtf8(name);
        p.priceCurrent = QString::fromUtf8(price);
        p.priceHigh = QString::fromUtf8(high);
        p.modeType = QString::fromUtf8(code);
        return p;
    };
    api::OptionsConfig o = optionsWith({plan("Месяц", "299", "399", "month"), plan("3 месяца", "799", "1 197", "three"),
                                        plan("Год", "2 490", "4 788", "year")},
                                       QStringLiteral("https://api.velmora.test/pay/activate"));
    o.depend->titleLabel = QStringLiteral("Выберите тариф");
    o.depend->descriptionLabel = QStringLiteral("Доступ ко всем серверам без ограничений скорости");
    o.depend->aboutViewTwo =
        QStringLiteral("Подписка продлевается автоматически. Отключить автопродление можно в настройках.");
    o.depend->format = true;
    return o;
}

// The layer on top in screen state `state` (a sheet or a dialog, not a transfer step), as
// openState() brings the window there.
QQuickItem *openLayer(Shell &shell, const QString &state)
{
    std::unique_ptr<transfer::TransferController> subscribed;
    QPointer<QQuickItem> opener;
    QQuickItem *layer = nullptr;
    openState(shell, state, opener, layer, subscribed);
    return layer;
}

} // namespace

namespace {

// The window with the support chat over a chat of the test's own (scripted answers, a manual
// clock): opened as the support tab's route shows it, the composer focused.
struct ChatWindow {
    support::test::ChatHarness chat;
    std::optional<Shell> shell;
    QQuickWindow *window = nullptr;
    // What the window announced from before the chat opened.
    std::optional<AlertListener> listener;

    ChatWindow()
    {
        support::SupportChatViewModel::setShared(chat.vm.get());
        // The support centre is the process's and keeps the path an earlier window left it on: a
        // tab made over it would make that window's chat first, which would load the history.
        support::SupportCentre::shared().setPath({});
    }
    ~ChatWindow()
    {
        listener.reset();
        shell.reset();
        support::SupportChatViewModel::setShared(nullptr);
    }
    // The test has failed when it could not.
    void open()
    {
        shell.emplace();
        QVERIFY(shell->show());
        window = shell->window;
        listener.emplace(window);
        shell->router.select(TabRouter::Tab::Support);
        shell->router.push(TabRouter::Tab::Support, QStringLiteral("chat"));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = findShownItem(window->contentItem(), "messageField")));
        field->forceActiveFocus(Qt::TabFocusReason);
        QTest::qWait(300);
    }
    // Types `text` into the composer and sends it with Return, as a user does.
    void send(const QString &text)
    {
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Press, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        shell->key(Qt::Key_Return);
        chat.settle();
    }
    // Moves the chat's clock on a little (the typing pause, the scripted answer's delay); for
    // QTRY_ conditions.
    bool later()
    {
        chat.advance(200);
        return true;
    }
    // The messages' nodes on the tree (their rows of the chat's list), in order.
    QList<QAccessibleInterface *> messages() const
    {
        QList<QAccessibleInterface *> out;
        for (QAccessibleInterface *node : exposedNodes(window))
            if (QQuickItem *item = itemOf(node); item && item->objectName() == QLatin1String("messageRow")) out << node;
        return out;
    }
    // The messages as a screen reader says them: name, then description when there is one.
    QString said() const
    {
        QStringList out;
        for (QAccessibleInterface *node : messages())
            out << QStringLiteral("\"%1\" [%2]")
                       .arg(node->text(QAccessible::Name), node->text(QAccessible::Description));
        return out.join(QStringLiteral(", "));
    }
};

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
public:
    // Offscreen, the test's windows have a second screen beside the first: a small one, on which
    // the window's least size is the least it allows anywhere.
    static void initMain() { offerASmallSecondScreen(); }

private slots:
    // As when a screen reader is about: the application's accessibility tree is served.
    void initTestCase()
    {
        ui::FocusNavigator::shared();
        QAccessible::setActive(true);
    }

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

        // Nothing on screen is frosted: neither the blur effects' module nor Qt's run-time shader
        // compiler it brings (whose static data alone is 7 MiB) is loaded.
        const auto loaded = [](const char *library) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
        };
        QVERIFY(!loaded("GraphicalEffects"));
        QVERIFY(!loaded("libQt6ShaderTools"));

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
        QVERIFY(!loaded("GraphicalEffects"));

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
        QTRY_VERIFY(!findItem(w->contentItem(), "serviceManagementScreen"));
        // The settings tab reaches the same screen by its own word.
        router.select(TabRouter::Tab::Settings);
        router.push(TabRouter::Tab::Settings, "service");
        QTRY_VERIFY(findItem(w->contentItem(), "serviceManagementScreen"));
        router.pop(TabRouter::Tab::Settings);
        QTRY_VERIFY(!findItem(w->contentItem(), "serviceManagementScreen"));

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

    void onlyTheQuitKeyQuits_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Ctrl+Q") << int(Qt::ControlModifier) << true;
        // Another program's shortcuts, or a slip beside the key, do not end the client.
        QTest::newRow("Ctrl+Shift+Q") << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Alt+Q") << int(Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::newRow("Ctrl+Meta+Q") << int(Qt::ControlModifier | Qt::MetaModifier) << false;
        QTest::newRow("Alt+Q") << int(Qt::AltModifier) << false;
    }

    // Of the keys with Q, only Ctrl+Q asks the application to quit; with the keyboard in a text
    // field too.
    void onlyTheQuitKeyQuits()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, quits);
        Shell shell;
        QVERIFY(shell.show());
        QSignalSpy quit(&shell.host, &QuickWindowHost::quitRequested);
        shell.key(Qt::Key_Q, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(quit.size(), quits ? 1 : 0);
        shell.router.select(TabRouter::Tab::Support);
        shell.router.push(TabRouter::Tab::Support, QStringLiteral("chat"));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = findShownItem(shell.window->contentItem(), "messageField")));
        field->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasActiveFocus());
        shell.key(Qt::Key_Q, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(quit.size(), quits ? 2 : 0);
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
        ExpiredHome expired;
        QVERIFY(expired.show());
        QQuickWindow *w = expired.window;
        TabRouter &router = expired.router;
        platform::ManualClock &clock = expired.clock;
        platform::KeyValueStore &defaults = expired.defaults;
        home::HomeController &controller = *expired.controller;
        homefakes::FakeTunnel &tunnel = expired.tunnel;
        platform::NotificationHub &hub = expired.hub;
        const auto tariffs = [&expired] { return expired.tariffs(); };

        // The switch leads to the tariffs; back on the home screen the switch acts again.
        QVERIFY(expired.openTariffs());
        QCOMPARE(router.path(TabRouter::Tab::Main), QStringList{"config_selection"});
        click(w, findItem(tariffs(), "pushedBackButton"));
        QTRY_VERIFY(!tariffs());
        QVERIFY(!controller.isNavigatingToPayment());
        clock.advance(1000ms);
        QVERIFY(expired.openTariffs());

        // The user pays; the purchase is found and the client connects.
        home::pay::savePaySnapshot(defaults, clock, QString("expired"), std::nullopt, "year", 1990.0);
        defaults.setBool(home::pay::kArmed, true);
        expired.paid = true;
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

    // A failed load on the home screen at rest, at the default size: the main card's explanation
    // and its retry button are in view above the floating tab bar, without scrolling.
    void failedLoadRetryInView()
    {
        ExpiredHome expired;
        expired.failure = QStringLiteral("KEYCHAIN_LOCKED");
        QVERIFY(expired.show());
        QQuickWindow *w = expired.window;
        QCOMPARE(w->size(), QSize(352, 627));
        QQuickItem *retry = nullptr;
        QTRY_VERIFY((retry = findItem(w->contentItem(), "customButton")) && retry->isVisible());
        QCOMPARE(retry->property("text").toString(), QStringLiteral("Повторить"));
        const qreal barTop = find(w, "tabBar")->mapToScene(QPointF(0, 0)).y();
        QTRY_VERIFY2(retry->mapToScene(QPointF(0, retry->height())).y() <= barTop,
                     qPrintable(QStringLiteral("the button ends at %1, the bar begins at %2")
                                    .arg(retry->mapToScene(QPointF(0, retry->height())).y())
                                    .arg(barTop)));
        QQuickItem *body = find(w, "cardBody");
        QVERIFY(body->mapToScene(QPointF(0, 0)).y() >= 0);
        QVERIFY(!body->property("truncated").toBool());
    }

    // The tariffs in dark: the glow around the top icon is shown whole at rest, nothing around it
    // cuts it off.
    void tariffGlowIsWhole()
    {
        ui::Theme::shared().setSetting(QStringLiteral("dark"));
        const auto light = qScopeGuard([] { ui::Theme::shared().setSetting(QStringLiteral("light")); });
        ExpiredHome expired;
        QVERIFY(expired.show());
        QVERIFY(expired.openTariffs());
        QQuickItem *glow = nullptr;
        QTRY_VERIFY((glow = findItem(expired.tariffs(), "tariffGlow")) && glow->isVisible());
        QVERIFY(glow->width() >= 160 && glow->height() >= 160);
        // Once the screen is laid out.
        const auto cut = [glow]() -> QString {
            for (QQuickItem *clip = glow->parentItem(); clip; clip = clip->parentItem()) {
                if (!clip->clip()) continue;
                const QRectF shown = glow->mapRectToItem(clip, QRectF(0, 0, glow->width(), glow->height()));
                // Within a rounding error of the clip's edges.
                if (!QRectF(-0.01, -0.01, clip->width() + 0.02, clip->height() + 0.02).contains(shown))
                    return QStringLiteral("cut off by %1 at (%2, %3 %4x%5)")
                        .arg(QString::fromLatin1(clip->metaObject()->className()))
                        .arg(shown.x())
                        .arg(shown.y())
                        .arg(shown.width())
                        .arg(shown.height());
            }
            return {};
        };
        QTRY_VERIFY2(cut().isEmpty(), qPrintable(cut()));
    }

    // A subscriber connects from the keyboard and the connect hangs; the user goes to other tabs
    // and comes back. What the connect does does not depend on the tab shown: its time-out still
    // comes 10 s after the connect, with the connection error.
    void homeConnectTimeoutOutlivesATabSwitch()
    {
        ExpiredHome home;
        home.paid = true;
        QVERIFY(home.show());
        home.tunnel.configured = true;
        home.tunnel.connectResult = homefakes::FakeTunnel::ConnectResult::Hangs;
        QQuickWindow *w = home.window;
        const auto advance = [&home](int ms) {
            for (int t = 0; t < ms; t += 100) {
                home.clock.advance(100ms);
                QCoreApplication::processEvents();
            }
        };
        QQuickItem *toggle = find(w, "vpnSwitch");
        toggle->forceActiveFocus(Qt::TabFocusReason);
        pressKey(w, Qt::Key_Space);
        QTRY_COMPARE(home.tunnel.state, ConnectionState::Connecting);

        // Along the tab bar with the arrows and back.
        find(w, "tabButton0")->forceActiveFocus(Qt::TabFocusReason);
        pressKey(w, Qt::Key_Right);
        QVERIFY(home.router.activeTab() != TabRouter::Tab::Main);
        advance(2000);
        pressKey(w, Qt::Key_Right);
        advance(2000);
        while (home.router.activeTab() != TabRouter::Tab::Main)
            pressKey(w, Qt::Key_Left);
        QCOMPARE(home.router.activeTab(), TabRouter::Tab::Main);
        advance(5700);
        QVERIFY(!home.ports.overlays.dialog());
        advance(400);
        QVERIFY(home.ports.overlays.dialog());
        QCOMPARE(home.ports.overlays.dialog()->id, QString("home_connection_error"));
        QVERIFY(home.tunnel.calls.contains("disconnect"));
    }

    void homePaymentPage_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("backHome");
        QTest::addColumn<bool>("checked");
        // The page's back button (the program's own, over the page) leaves the payment and keeps
        // the tariffs. Escape closes one layer, the page, and not the tariffs under it; yet, as
        // the sheet closed any other way than by the page's back button, it has the main
        // configuration reloaded and the payment checked (the user may have paid before the page
        // reached its end). The page that ends the payment flow counts as the end of a payment
        // attempt: the check is asked for and home comes.
        QTest::newRow("back button") << "back"
                                     << "program" << false << false;
        QTest::newRow("Escape in the window") << "stay"
                                              << "escape" << false << true;
        // "Продолжить" pressed by keyboard (reached by Tab, Space on it) opens the page as a click
        // does, and the program is told the user moves with the keyboard (its focus ring shows).
        QTest::newRow("by keyboard, Escape in the window") << "stay"
                                                           << "escape" << false << true;
        // On X11 the program's window has the keyboard: Escape there reaches the client as a report.
        // The client's window loses the keyboard as the program's window comes up (the program
        // takes it from it), and comes back: the client's focus is on the program's place, not on
        // the page's header (hidden under the program's window) where the sheet opened it.
        QTest::newRow("the client's window away as the program shows") << "waits"
                                                                       << "escape" << false << true;
        QTest::newRow("Escape in the program") << "escape"
                                               << "program" << false << true;
        QTest::newRow("the page completes") << "complete"
                                            << "program" << true << true;
        // The client's Quit key pressed in the program (which then leaves by its back button)
        // reaches the application as from its own window.
        QTest::newRow("Ctrl+Q in the program") << "key:Ctrl+Q"
                                               << "program" << false << false;
    }

    // The payment page as an expired user meets it: from the home switch to the tariffs, on with
    // "Продолжить" to the page, which starts the payment browser program and shows it over the
    // page; the keyboard stays in the page, whose controls are named. However the page is left, the
    // program ends with it, and the home screen works on.
    void homePaymentPage()
    {
        QFETCH(QString, program);
        QFETCH(QString, leave);
        QFETCH(bool, backHome);
        QFETCH(bool, checked);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("record"));
        subscription::PaymentBrowserProcess::setProgramForTests(
            QStringLiteral("/bin/sh"), {VELMORA_FIXTURE_PATH("/payment/fake-payment-browser"), program, record});
        const auto standardProgram = qScopeGuard([] { subscription::PaymentBrowserProcess::setProgramForTests({}); });

        // Made once the fixture is, and kept until the window has gone.
        std::optional<subscription::TariffScreenModel> model;
        ExpiredHome expired;
        QVERIFY(expired.show());
        QQuickWindow *w = expired.window;
        QSignalSpy quit(&expired.host, &QuickWindowHost::quitRequested);

        // The service's plans and its answer to the payment request, the page's address. This
        // window has no published configuration, so the tariff screen is given them.
        const QString checkout = QStringLiteral("https://pay.velmora.test/checkout?order=17&back=$(id)");
        const api::OptionsConfig options =
            optionsWith({planCoded("month", "299")}, QStringLiteral("https://api.velmora.test/pay/activate"));
        QStringList requests;
        QStringList errors;
        subscription::PaymentServices services;
        services.currentResponse = [] { return std::optional<api::APIResponse>(); };
        services.isActive = [] { return false; };
        services.mainDomain = [] { return QStringLiteral("https://velmora.test"); };
        services.serviceDomains = [] { return QStringList{QStringLiteral("https://velmora.test")}; };
        services.requestActivation = [&requests, checkout](QString, QString plan,
                                                           QString) -> QCoro::Task<api::ActivationResponse> {
            requests << plan;
            co_return api::ActivationResponse{200, checkout, {}, {}};
        };
        services.openExternal = [](const QUrl &) { return false; };
        services.logPaymentPageOpen = [](const QString &) {};
        services.logRefusal = [&errors](const QString &detail) { errors << detail; };
        services.showPaymentError = [&errors](const QString &title, const QString &message) {
            errors << title + QStringLiteral(": ") + message;
        };
        // The rest as in the application: its notices go through the process-wide hub.
        services.defaults = &expired.defaults;
        services.clock = &expired.clock;
        services.scheduler = &expired.clock;
        services.analytics = &expired.analytics;
        model.emplace(options, services);

        // The switch leads to the tariffs; a plan and "Продолжить" bring the payment sheet.
        QVERIFY(expired.openTariffs());
        expired.tariffs()->setProperty("model", QVariant::fromValue(&*model));
        click(w, findItem(expired.tariffs(), "plan0"));
        QQuickItem *continueButton = findItem(expired.tariffs(), "continueButton");
        QVERIFY(continueButton && continueButton->isEnabled());
        const int loadsBefore = expired.ports.api.mainCalls;
        const bool byKeyboard = QByteArray(QTest::currentDataTag()).startsWith("by keyboard");
        if (byKeyboard) {
            // Tab onto the button: from the control before it.
            continueButton->forceActiveFocus(Qt::TabFocusReason);
            pressKey(w, Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(!continueButton->hasActiveFocus());
            pressKey(w, Qt::Key_Tab);
            QVERIFY(continueButton->hasActiveFocus());
            pressKey(w, Qt::Key_Space);
        } else {
            click(w, continueButton);
        }
        QTRY_COMPARE(requests, QStringList{"month"});

        // The page starts the program with its address as it is, the window it lies in and its
        // place there.
        QTRY_COMPARE(linesOf(record).value(0), QStringLiteral("started"));
        // The place is the last of the arguments the program writes down: the file is whole once
        // it holds that and its value.
        QStringList args;
        QTRY_VERIFY([&] {
            args = linesOf(record + QStringLiteral(".args"));
            const qsizetype place = args.indexOf(QStringLiteral("--place"));
            return place >= 0 && place == args.size() - 2;
        }());
        QCOMPARE(args.value(0), QStringLiteral("--url=") + QUrl(checkout).toString(QUrl::FullyEncoded));
        QCOMPARE(args.value(args.indexOf(QStringLiteral("--parent-window")) + 1), QString::number(w->winId()));

        // A program that reports Escape or its back button at once closes the page by itself;
        // otherwise the user sees it and leaves.
        if (leave != QLatin1String("program")) {
            QPointer<QQuickItem> browser;
            QTRY_VERIFY((browser = findItem(expired.tariffs(), "paymentBrowser")));
            QQuickItem *page = browser->parentItem();
            QQuickItem *panel = page;
            while (panel && panel->objectName() != QLatin1String("sheetPanel"))
                panel = panel->parentItem();
            QVERIFY(panel);
            QProcess *process = browser->findChild<QProcess *>();
            QVERIFY(process);
            const qint64 pid = process->processId();

            // The client's window away while the program's window comes up, and back; and away and
            // back again once it is up: the window losing the keyboard moves no focus in it.
            QWindow away;
            const auto awayAndBack = [&] {
                away.show();
                away.requestActivate();
                QVERIFY(QTest::qWaitForWindowActive(&away));
                QVERIFY(!w->isActive());
                if (program == QLatin1String("waits")) {
                    QFile shown(record + QStringLiteral(".show"));
                    QVERIFY(shown.open(QIODevice::WriteOnly));
                    QTRY_VERIFY(browser->property("windowShown").toBool());
                }
                QTest::qWait(50);
                w->requestActivate();
                QVERIFY(QTest::qWaitForWindowActive(w));
                QCOMPARE(w->activeFocusItem(), browser.data());
            };
            if (program == QLatin1String("waits")) {
                // (The sheet put the focus on its title as it opened.)
                QTRY_VERIFY(findItem(page, "sheetPageTitle")->hasActiveFocus());
                awayAndBack();
                awayAndBack();
            }

            // Shown: the page's place holds the program's window, the spinner is gone, the tab bar
            // is hidden under the sheet, and the program follows the sheet to where it rests.
            QTRY_VERIFY(browser->property("windowShown").toBool());
            QVERIFY(!browser->property("failed").toBool());
            QVERIFY(!findItem(page, "paymentSpinner")->isVisible());
            QVERIFY(!model->isProcessing());
            QVERIFY(!find(w, "tabBar")->isVisible());
            QTRY_COMPARE(panel->y(), panel->property("restingY").toReal());
            // Exactly over the page, which fills the window: not a pixel past its edges.
            QTRY_COMPARE(placeOfProgram(record), rectText(sceneRect(browser)));
            const QRect placed = sceneRect(browser);
            QVERIFY2(QRect(0, 0, w->width(), w->height()).contains(placed), qPrintable(placeOfProgram(record)));
            QCOMPARE(placed.width(), w->width());
            QVERIFY(placed.height() >= w->height() - 1);

            // The program's window, with a header of its own, lies over the page and has the
            // keyboard: the page's own header under it is neither a Tab stop nor read out, and Tab
            // in the client's window stays inside the sheet.
            QTRY_VERIFY(!findItem(page, "sheetBackButton")->isVisible());
            QVERIFY(!findItem(page, "sheetDoneButton")->isVisible());
            for (QQuickItem *item : tabCycle(w, true))
                QVERIFY2(isInside(panel, item), qPrintable("Tab leaves the payment page for " + item->objectName()));

            // A dialog of the client's comes over the page: the program's window, which would lie
            // over it, makes way while it is up, and Escape answers the dialog the user sees, not
            // the page. The window comes back, with the keyboard, when the dialog has gone.
            const QString place = placeOfProgram(record);
            const auto sinceLastHide = [&record] {
                const QStringList lines = linesOf(record);
                return lines.mid(lines.lastIndexOf(QStringLiteral("hide")));
            };
            int cancelled = 0;
            ui::OverlayDialog dialog;
            dialog.id = QStringLiteral("overThePaymentPage");
            dialog.title = QStringLiteral("Не удалось подключиться к VPN");
            dialog.buttons << ui::OverlayDialogButton(QStringLiteral("Закрыть"), ui::OverlayDialogRole::Cancel,
                                                      [&cancelled] { ++cancelled; });
            ui::OverlayCenter::shared().present(dialog);
            QTRY_COMPARE(placeOfProgram(record), QStringLiteral("hidden"));
            QTRY_VERIFY(find(w, "dialogCard") && find(w, "dialogCard")->isVisible());
            // Pictures of what is then seen, light and dark, when asked for.
            if (const QByteArray dir = qgetenv("VELMORA_TEST_SHOTS"); !dir.isEmpty()) {
                QTRY_COMPARE(find(w, "overlayDialogLoader")->opacity(), 1.0);
                for (const char *theme : {"light", "dark"}) {
                    ui::Theme::shared().setSetting(QString::fromLatin1(theme));
                    QTest::qWait(600);
                    w->grabWindow().save(QStringLiteral("%1/payment-dialog-%2-%3.png")
                                             .arg(QString::fromLocal8Bit(dir), QTest::currentDataTag(), theme));
                }
                ui::Theme::shared().setSetting(QStringLiteral("light"));
            }
            pressKey(w, Qt::Key_Escape);
            QCOMPARE(cancelled, 1);
            QVERIFY(browser);
            QTRY_COMPARE(placeOfProgram(record), place);
            QTRY_VERIFY(sinceLastHide().contains(QStringLiteral("focus")));
            QTRY_VERIFY(!find(w, "dialogCard")->isVisible());

            // A toast likewise, for as long as it is up.
            ui::OverlayCenter::shared().show(ui::OverlayToast::success(QStringLiteral("Подписка активирована"), false));
            QTRY_COMPARE(placeOfProgram(record), QStringLiteral("hidden"));
            QTRY_VERIFY(find(w, "overlayToast")->isVisible());
            ui::OverlayCenter::shared().hideToast();
            QTRY_COMPARE(placeOfProgram(record), place);
            QVERIFY(browser);

            pressKey(w, Qt::Key_Escape);
            // The page goes, and its program with it.
            QTRY_VERIFY(!browser);
            QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        }
        // The program's input closed, it ended, and no other was started.
        QTRY_VERIFY(linesOf(record).contains(QStringLiteral("end of input")));
        QTRY_VERIFY(qApp->findChildren<QProcess *>().isEmpty());
        QTRY_VERIFY(!findItem(w->contentItem(), "paymentBrowser"));
        QCOMPARE(linesOf(record).count(QStringLiteral("started")), 1);
        // Told the page was opened by the user's key, first thing, and only then.
        QCOMPARE(linesOf(record).value(1) == QLatin1String("keyboard"), byKeyboard);
        QCOMPARE(linesOf(record).count(QStringLiteral("keyboard")), byKeyboard ? 1 : 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QCOMPARE(quit.size(), program.startsWith(QLatin1String("key:")) ? 1 : 0);

        // The payment checked, or not: the main configuration reloaded at once with "Проверяем
        // оплату…" shown (the page armed the payment's snapshot), and again 5 s later.
        const QString checking = QStringLiteral("Проверяем оплату…");
        if (checked) {
            QTRY_COMPARE(expired.ports.api.mainCalls, loadsBefore + 1);
            QTRY_COMPARE(expired.ports.toastText(), checking);
            expired.clock.advance(5000ms);
            QTRY_COMPARE(expired.ports.api.mainCalls, loadsBefore + 2);
        } else {
            QTest::qWait(100);
            QCOMPARE(expired.ports.api.mainCalls, loadsBefore);
            QVERIFY(expired.ports.toastText() != checking);
        }

        // Back on the tariffs or at home, as the way out says; from home the switch acts again.
        if (!backHome) {
            QVERIFY(expired.tariffs());
            QCOMPARE(expired.router.path(TabRouter::Tab::Main), QStringList{"config_selection"});
            click(w, findItem(expired.tariffs(), "pushedBackButton"));
        }
        QTRY_VERIFY(!expired.tariffs());
        QVERIFY(expired.router.path(TabRouter::Tab::Main).isEmpty());
        QTRY_VERIFY(!expired.controller->isNavigatingToPayment());
        QTRY_VERIFY(find(w, "tabBar")->isVisible());
        expired.clock.advance(1000ms);
        QVERIFY(expired.openTariffs());
        QCOMPARE(linesOf(record).count(QStringLiteral("started")), 1);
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
        // The row that can do nothing is on the tree, disabled and no Tab stop; the rows beside it
        // that act are not.
        QQuickItem *deleteItem = find(w, "deleteKeyRow");
        QAccessibleInterface *deleteRow = QAccessible::queryAccessibleInterface(deleteItem);
        QVERIFY(deleteRow && !deleteItem->isEnabled());
        QVERIFY(settings.contains(deleteRow));
        QVERIFY(deleteRow->state().disabled);
        QVERIFY(!deleteRow->state().focusable);
        QCOMPARE(deleteRow->text(QAccessible::Name), QStringLiteral("Удалить VPN ключ"));
        for (const char *name : {"copyIdRow", "aboutRow"}) {
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(find(w, name));
            QVERIFY2(row && settings.contains(row) && !row->state().disabled && row->state().focusable, name);
        }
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

    void sheetsAndDialogsOnTheTree_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("layer");
        // Settings' sheets, opened by the controller as its rows do; the FAQ entry over the
        // support tab; the two kinds of dialog: a screen's own confirmation and one of the
        // overlay layer over the Modes tab.
        for (const char *sheet : {"about", "logs", "shareOptions", "qr", "transfer"})
            QTest::newRow(sheet) << 3 << QString::fromLatin1(sheet);
        QTest::newRow("faq") << 2 << QStringLiteral("faq");
        QTest::newRow("delete key") << 3 << QStringLiteral("deleteKey");
        QTest::newRow("full mode") << 1 << QStringLiteral("fullMode");
    }

    // A sheet or a dialog up over a screen is all a screen reader is offered: the screen under
    // it and the tab bar leave the tree and come back when it goes. The focus lands on its title
    // or its first control, which is on the tree and named; its Tab stops are named apart;
    // nothing the window does not show is on the tree.
    void sheetsAndDialogsOnTheTree()
    {
        QFETCH(int, tab);
        QFETCH(QString, layer);
        const StoredFAQ faq;
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab(tab));
        QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(tab));
        QTRY_VERIFY(screen->property("item").value<QObject *>());
        QTest::qWait(400);

        // What the screen and the tab bar offer before.
        QQuickItem *bar = find(w, "tabBar");
        QList<QAccessibleInterface *> under;
        for (QAccessibleInterface *node : treeNodes(w))
            if (!node->state().invisible && (isInside(screen, itemOf(node)) || isInside(bar, itemOf(node))))
                under << node;
        QVERIFY(under.size() >= 4);
        const QStringList before = faultsOfUnshown(treeNodes(w));
        QVERIFY2(before.isEmpty(), qPrintable(before.join('\n')));

        QObject *settings = tab == 3 ? find(w, "settingsView")->property("controller").value<QObject *>() : nullptr;
        QQuickItem *up = nullptr;
        if (layer == QLatin1String("deleteKey")) {
            settings->setProperty("showDeleteKeyConfirm", true);
            up = find(w, "deleteKeyConfirm");
        } else if (layer == QLatin1String("fullMode")) {
            ui::OverlayDialog d;
            d.id = QStringLiteral("fullMode");
            d.title = QStringLiteral("Включить Обычный режим?");
            d.buttons << ui::OverlayDialogButton(QStringLiteral("Всё равно переключить"),
                                                 ui::OverlayDialogRole::Destructive, [] {})
                      << ui::OverlayDialogButton(QStringLiteral("Не переключать"), ui::OverlayDialogRole::Cancel,
                                                 [] {});
            ui::OverlayCenter::shared().present(d);
            QTRY_VERIFY((up = findItem(w->contentItem(), "dialogCard")));
        } else if (layer == QLatin1String("faq")) {
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = findShownItem(screen, "faqRow_0")));
            row->forceActiveFocus(Qt::TabFocusReason);
            shell.key(Qt::Key_Return);
            up = findItem(find(w, "faqSheet"), "sheetPanel");
        } else {
            QVERIFY(QMetaObject::invokeMethod(settings, "openPlainSheet", Q_ARG(QString, layer)));
            up = findItem(findItem(screen, layer + QStringLiteral("Sheet")), "sheetPanel");
        }
        QVERIFY(up);
        QTRY_VERIFY(up->isVisible());
        QTRY_VERIFY(isInside(up, shell.focused()) && shell.focused() != up);
        QTest::qWait(600);

        // The focus is on something a screen reader reads: the title or a control, named.
        QQuickItem *focused = shell.focused();
        QAccessibleInterface *focusNode = QAccessible::queryAccessibleInterface(focused);
        QVERIFY2(focusNode, qPrintable("the focus is on " + focused->objectName() + ", off the tree"));
        QVERIFY(!focusNode->text(QAccessible::Name).isEmpty());
        QVERIFY(focusNode->role() == QAccessible::Heading || focused->activeFocusOnTab());

        const QList<QAccessibleInterface *> nodes = treeNodes(w);
        QVERIFY(nodes.contains(focusNode));
        QStringList faults = faultsOfUnshown(nodes);
        for (QAccessibleInterface *node : under)
            if (nodes.contains(node) && !node->state().invisible)
                faults << QStringLiteral("offered under the layer: ") + describe(node);
        faults += faultsOfSameNames(tabCycle(w, true));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));

        // Gone, it gives the screen back.
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!up->isVisible());
        QTest::qWait(400);
        const QList<QAccessibleInterface *> after = treeNodes(w);
        for (QAccessibleInterface *node : under)
            if (!after.contains(node) || node->state().invisible)
                faults << QStringLiteral("not back: ") + describe(node);
        faults += faultsOfUnshown(after);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    void confirmationsAskAgain_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answer");
        // Deleting the key keeps the Settings screen, so its confirmation is also confirmed once;
        // the renewal consent's confirmation goes on to the payment.
        for (const char *answer : {"cancel", "escape", "backdrop", "confirm"})
            QTest::addRow("delete key, %s", answer) << QStringLiteral("delete key") << QString::fromLatin1(answer);
        for (const char *answer : {"cancel", "escape", "backdrop"})
            QTest::addRow("renewal consent, %s", answer) << QStringLiteral("consent") << QString::fromLatin1(answer);
        for (const char *answer : {"cancel", "escape"})
            QTest::addRow("overlay dialog, %s", answer) << QStringLiteral("overlay") << QString::fromLatin1(answer);
    }

    // A confirmation asks every time it is asked for, not only the first time in a run: answered
    // (by its buttons, Escape or a tap beside the card), it goes, its owner hears of it, and the
    // next request shows it again, twice over. A button clicked never takes the keyboard focus: a
    // screen reader would be told of it just before it goes with the dialog, and ask about it gone.
    void confirmationsAskAgain()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        // Made before the windows and kept until they have gone.
        PaymentHarness payment;
        std::optional<subscription::TariffScreenModel> model;
        std::optional<Shell> shell;
        std::optional<ExpiredHome> expired;
        QQuickWindow *w = nullptr;
        QPointer<QQuickItem> card;
        std::function<void()> ask;
        std::function<bool()> asked;
        if (dialog == QLatin1String("consent")) {
            api::OptionsConfig options =
                optionsWith({planCoded("month", "299")}, QStringLiteral("https://api.velmora.test/pay/activate"));
            options.agreeReccur = true;
            model.emplace(options, payment.services());
            expired.emplace();
            QVERIFY(expired->show());
            w = expired->window;
            QVERIFY(expired->openTariffs());
            expired->tariffs()->setProperty("model", QVariant::fromValue(&*model));
            click(w, findItem(expired->tariffs(), "plan0"));
            QQuickItem *layer = findItem(expired->tariffs(), "consentDialog");
            QVERIFY(layer);
            card = findItem(layer, "confirmCard");
            ask = [w, &expired] { click(w, findItem(expired->tariffs(), "continueButton")); };
            asked = [&model] { return model->consentShown(); };
        } else if (dialog == QLatin1String("delete key")) {
            shell.emplace();
            QVERIFY(shell->show());
            w = shell->window;
            shell->router.select(TabRouter::Tab::Settings);
            QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
            QObject *settings = find(w, "settingsView")->property("controller").value<QObject *>();
            QVERIFY(settings);
            card = findItem(find(w, "deleteKeyConfirm"), "confirmCard");
            // As the row does for an installed key.
            ask = [settings] { settings->setProperty("showDeleteKeyConfirm", true); };
            asked = [settings] { return settings->property("showDeleteKeyConfirm").toBool(); };
        } else {
            shell.emplace();
            QVERIFY(shell->show());
            w = shell->window;
            shell->router.select(TabRouter::Tab::Modes);
            ask = [] {
                ui::OverlayDialog d;
                d.id = QStringLiteral("askAgain");
                d.title = QStringLiteral("Включить Обычный режим?");
                d.buttons << ui::OverlayDialogButton(QStringLiteral("Всё равно переключить"),
                                                     ui::OverlayDialogRole::Destructive, [] {})
                          << ui::OverlayDialogButton(QStringLiteral("Не переключать"), ui::OverlayDialogRole::Cancel,
                                                     [] {});
                ui::OverlayCenter::shared().present(d);
            };
            asked = [] { return ui::OverlayCenter::shared().dialog().has_value(); };
        }
        // Up and faded in: shown, and drawn at full opacity.
        const auto shown = [&card, &dialog, w] {
            if (dialog == QLatin1String("overlay")) card = findItem(w->contentItem(), "dialogCard");
            if (!card || !card->isVisible()) return false;
            qreal opacity = 1;
            for (QQuickItem *item = card; item; item = item->parentItem())
                opacity *= item->opacity();
            return qFuzzyCompare(opacity, 1.0);
        };

        for (int round = 1; round <= 2; ++round) {
            const QString when = QStringLiteral("round %1").arg(round);
            ask();
            QVERIFY2(QTest::qWaitFor(shown), qPrintable(when + ": the confirmation did not come"));
            QVERIFY(asked());
            // The title takes the focus a moment after the card comes; the keys then reach it.
            QTRY_VERIFY(isInside(card, w->activeFocusItem()));
            if (answer == QLatin1String("escape")) {
                pressKey(w, Qt::Key_Escape);
            } else if (answer == QLatin1String("backdrop")) {
                QTest::mouseClick(w, Qt::LeftButton, {},
                                  card->mapToScene(QPointF(card->width() / 2, card->height() + 30)).toPoint());
            } else {
                QQuickItem *button = nullptr;
                const QString name = answer == QLatin1String("confirm")   ? QStringLiteral("confirmButton")
                                     : dialog == QLatin1String("overlay") ? QStringLiteral("dialogButton_1")
                                                                          : QStringLiteral("cancelButton");
                QVERIFY((button = findItem(card, name)));
                QList<QPointer<QQuickItem>> focused;
                const QMetaObject::Connection watch = connect(w, &QQuickWindow::activeFocusItemChanged, w,
                                                              [w, &focused] { focused << w->activeFocusItem(); });
                click(w, button);
                QTRY_VERIFY2(!asked(), qPrintable(when + ": the owner did not hear the answer"));
                disconnect(watch);
                QVERIFY2(!focused.contains(button), qPrintable(when + ": the clicked button took the focus"));
            }
            QTRY_VERIFY2(!asked(), qPrintable(when + ": the owner did not hear the answer"));
            QTRY_VERIFY2(!card || !card->isVisible(), qPrintable(when + ": the confirmation stayed"));
        }
    }

    void tabContentClearsTheBar_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("smallest");
        const char *const names[] = {"home", "modes", "support", "settings"};
        for (int tab = 0; tab < 4; ++tab) {
            QTest::addRow("%s, default size", names[tab]) << tab << false;
            QTest::addRow("%s, smallest size", names[tab]) << tab << true;
        }
    }

    // The floating tab bar covers no content for good: each tab's scrolling content, scrolled to
    // its end, ends above the bar, at the window's default size and at the smallest the window
    // allows. The support centre shows its FAQ rows (a list the service sent earlier).
    void tabContentClearsTheBar()
    {
        QFETCH(int, tab);
        QFETCH(bool, smallest);
        platform::KeyValueStore &defaults = platform::KeyValueStore::standard();
        QList<api::FAQItem> faq;
        for (const char *question : {"Как подключиться?", "Не работает VPN", "Как сменить сервер?", "Как оплатить?"}) {
            api::FAQItem item;
            item.question = QString::fromUtf8(question);
            item.answer = QStringLiteral("Ответ");
            faq << item;
        }
        api::storeFAQItems(defaults, faq);
        const auto forget = qScopeGuard([&defaults] { api::storeFAQItems(defaults, std::nullopt); });

        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        shell.router.select(TabRouter::Tab(tab));
        QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(tab));
        QTRY_VERIFY(screen->property("item").value<QObject *>());
        QTest::qWait(300);
        if (tab == int(TabRouter::Tab::Support)) QTRY_VERIFY(find(w, "faqRow_3") && find(w, "faqRow_3")->isVisible());
        QQuickItem *bar = find(w, "tabBar");
        const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
        checkAboveBar(w, screen, barTop, QStringLiteral("%1x%2").arg(w->width()).arg(w->height()));
    }

    void homeAtRestClearsTheBar_data() { addSizeRows("folded", "card open", "card folded"); }

    // A subscriber's home screen at rest, not scrolled, as the service's usual answer leaves it:
    // the subscription card, open or folded, ends above the floating tab bar with the cards'
    // spacing (16 points of the canvas) between them, at the window's default size and at the
    // smallest it allows. The switch and the server-change chip lie above the card.
    void homeAtRestClearsTheBar()
    {
        QFETCH(bool, smallest);
        QFETCH(bool, folded);
        // The cards take their sizes at once.
        ui::Theme::shared().setReduceMotion(true);
        const auto motion = qScopeGuard([] { ui::Theme::shared().setReduceMotion(false); });
        ExpiredHome home;
        home.answer = R"({"main":{"main_title":"Velmora","main_text":"Подписка активна","btn_type":"redirect",
                          "sub":"active","sub_active":true},
                          "sub_panel":{"state":"active_recurring","valid_until":1830297600}})";
        if (folded) home.defaults.setBool(QStringLiteral("sub_card_collapsed"), true);
        QVERIFY(home.show());
        QQuickWindow *w = home.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = findItem(w->contentItem(), "subscriptionCard")) && card->isVisible());
        QTRY_COMPARE(find(w, "subscriptionBody")->parentItem()->isVisible(), !folded);
        QQuickItem *scroller = find(w, "homeScroller");
        QCOMPARE(scroller->property("contentY").toReal(), scroller->property("originY").toReal());

        const qreal scale = find(w, "canvas")->scale();
        const qreal barTop = find(w, "tabBar")->mapToScene(QPointF(0, 0)).y();
        const auto bottomOf = [](QQuickItem *item) { return item->mapToScene(QPointF(0, item->height())).y(); };
        const qreal gap = (barTop - bottomOf(card)) / scale;
        QVERIFY2(gap >= 16, qPrintable(QStringLiteral("%1x%2: the card ends %3 points above the bar")
                                           .arg(w->width())
                                           .arg(w->height())
                                           .arg(gap)));
        for (const char *name : {"vpnSwitch", "statusCapsule", "serverChip"}) {
            QQuickItem *item = find(w, name);
            QVERIFY2(item->isVisible() && bottomOf(item) <= card->mapToScene(QPointF(0, 0)).y(), name);
        }
    }

    // A modal dialog over a screen dims the floating tab bar too, and neither a click nor the
    // keyboard reaches the bar while it is up; the connection-delay modal's last step ends above
    // the bar, which hides under it as under every sheet.
    void tabBarCoversNothing()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *bar = find(w, "tabBar");
        const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();

        // The connection-delay modal over the home screen: its last step (the cancel button) ends
        // above the bar too.
        shell.router.select(TabRouter::Tab::Main);
        QQmlComponent modalComponent(&shell.engine, QUrl("qrc:/qt/qml/Velmora/Home/qml/ConnectionDelayModal.qml"));
        std::unique_ptr<QObject> modalObject(modalComponent.beginCreate(shell.engine.rootContext()));
        auto *modal = qobject_cast<QQuickItem *>(modalObject.get());
        QVERIFY2(modal, qPrintable(modalComponent.errorString()));
        QQuickItem *home = find(w, "tab0");
        modal->setParentItem(home);
        modal->setSize(home->size());
        modalComponent.completeCreate();
        QTest::qWait(100);
        checkAboveBar(w, modal, barTop, "delay modal");
        if (QTest::currentTestFailed()) return;
        // It is a full-height sheet: the bar hides under it, and comes back with it gone.
        QTRY_VERIFY(!bar->isVisible());
        modalObject.reset();
        QTRY_VERIFY(bar->isVisible());
        // Its dimming fades out with the modal.
        QTRY_VERIFY(!findItem(bar, "capsuleDim")->isVisible());

        // A confirmation over Settings.
        shell.router.select(TabRouter::Tab::Settings);
        QObject *settings = find(w, "settingsView");
        settings->property("controller").value<QObject *>()->setProperty("showDeleteKeyConfirm", true);
        QQuickItem *dialog = find(w, "deleteKeyConfirm");
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(findItem(bar, "capsuleDim")->isVisible());
        QVERIFY(!find(w, "tabButton0")->isEnabled());
        click(w, find(w, "tabButton0"));
        QCOMPARE(shell.router.activeTab(), TabRouter::Tab::Settings);
        // Its title takes the focus a moment after it comes, for a screen reader to read first.
        QTRY_VERIFY(find(w, "confirmTitle")->hasActiveFocus());
        const QList<QQuickItem *> cycle = tabCycle(shell.window, true);
        QVERIFY(!cycle.isEmpty());
        for (QQuickItem *item : cycle)
            QVERIFY2(isInside(dialog, item), qPrintable("Tab leaves the dialog for " + item->objectName()));
        checkBacktabReverses(w, cycle, QStringLiteral("the confirmation"));
        if (QTest::currentTestFailed()) return;
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_VERIFY(!findItem(bar, "capsuleDim")->isVisible());
        QVERIFY(find(w, "tabButton0")->isEnabled());
    }

    // The toast after deleting the key lies wholly inside the window in every frame of its coming
    // and going, however few frames there are (software rendering draws one in several hundred
    // milliseconds), and rests fully shown below the top edge.
    void toastInsideTheWindow()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        QQuickItem *toast = find(w, "overlayToast");
        QStringList outside;
        bool rested = false;
        const auto look = [&] {
            if (!toast->isVisible()) return;
            const QRectF shown = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
            if (!QRectF(0, 0, w->width(), w->height()).contains(shown))
                outside << QStringLiteral("(%1, %2 %3x%4) at opacity %5")
                               .arg(shown.x())
                               .arg(shown.y())
                               .arg(shown.width())
                               .arg(shown.height())
                               .arg(toast->opacity());
            rested = rested || (qFuzzyCompare(toast->opacity(), 1.0) && shown.top() >= 8);
        };
        QObject::connect(w, &QQuickWindow::afterAnimating, toast, look);
        ui::OverlayCenter::shared().show(ui::OverlayToast::success(QStringLiteral("VPN ключ удалён"), true));
        QTRY_VERIFY(toast->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 6000);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
        QVERIFY(rested);
    }

    // The window starts without the overlay's dialog card and toast; the first dialog is made when
    // it comes, over the whole window: modal (the window dimmed, the keyboard kept in the card), its
    // title taking the focus a moment later, and Escape answers it.
    void firstDialogMadeWhenItComes()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QVERIFY(!findItem(w->contentItem(), "dialogCard"));
        QVERIFY(!findItem(w->contentItem(), "toastRow"));

        int cancelled = 0;
        ui::OverlayDialog d;
        d.id = QStringLiteral("first");
        d.title = QStringLiteral("Первый диалог");
        // Three buttons: the way back through them differs from the way there.
        d.buttons << ui::OverlayDialogButton(QStringLiteral("Попробовать снова"), ui::OverlayDialogRole::Normal, [] {})
                  << ui::OverlayDialogButton(QStringLiteral("Сменить сервер"), ui::OverlayDialogRole::Normal, [] {})
                  << ui::OverlayDialogButton(QStringLiteral("Закрыть"), ui::OverlayDialogRole::Cancel,
                                             [&cancelled] { ++cancelled; });
        ui::OverlayCenter::shared().present(d);
        QQuickItem *card = find(w, "dialogCard");
        QTRY_VERIFY(card->isVisible());
        QVERIFY(find(w, "overlayDimming")->isVisible());
        QTRY_VERIFY(findItem(card, "dialogTitle")->hasActiveFocus());
        const QList<QQuickItem *> cycle = tabCycle(w, true);
        QVERIFY2(cycle.size() >= 3, qPrintable(stopNames(cycle)));
        for (QQuickItem *item : cycle)
            QVERIFY2(isInside(card, item), qPrintable("Tab leaves the dialog for " + item->objectName()));
        checkBacktabReverses(w, cycle, QStringLiteral("the dialog"));
        if (QTest::currentTestFailed()) return;
        QAccessibleInterface *named = QAccessible::queryAccessibleInterface(card);
        QVERIFY(named);
        QCOMPARE(named->text(QAccessible::Name), d.title);
        shell.key(Qt::Key_Escape);
        QCOMPARE(cancelled, 1);
        QTRY_VERIFY(!card->isVisible());
    }

    // A keyboard-only journey from home through every tab: Tab and Shift+Tab cycle through every
    // control of the screen and the tab bar, the arrow keys move along the bar and switch tabs,
    // Space acts, a sheet keeps the keyboard inside until Escape closes it, and the focus ring
    // follows in the theme's colour, light and dark.
    void keyboardOnly()
    {
        // The Modes tab as a user offered all three modes meets it, sites chosen: with the sites
        // section and its field for a site of one's own.
        routingtest::TabHarness modes;
        modes.make(R"({"allowed_modes":[0,1,2]})", tunnel::VPNRoutingMode::Sites);
        routing::ModesController::setShared(modes.tab.get());
        const auto ownModes = qScopeGuard([] { routing::ModesController::setShared(nullptr); });
        // The support tab with its FAQ rows.
        const StoredFAQ faq;
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QTRY_VERIFY(find(w, "tab0")->property("item").value<QObject *>());

        const QStringList names{"Главная", "Режимы", "Поддержка", "Настройки"};
        for (int tab = 0; tab < 4; ++tab) {
            QTest::qWait(300);
            // What the screen offers a mouse, before the keyboard goes round: a stop may change
            // what shows (the site field chooses the Sites mode when it takes the focus).
            QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(tab));
            const QList<QPointer<QQuickItem>> targets = pointerTargets(screen);
            const QList<QQuickItem *> cycle = tabCycle(shell.window, true);
            QVERIFY2(!cycle.isEmpty(), "Tab reaches nothing");
            // The tab bar's chosen tab is one stop of the cycle, after the screen's controls.
            QQuickItem *tabButton = find(w, QStringLiteral("tabButton%1").arg(tab));
            QVERIFY2(cycle.contains(tabButton), qPrintable(names[tab]));
            // Every control the screen shows takes its turn: whatever a mouse can press and every
            // field a user can type into, whatever its own focus flags say. Each acts on Return
            // as it does on Space, and no two are called the same.
            const QStringList faults =
                faultsOfUnreached(targets, screen, cycle) + faultsOfSpaceOnly(cycle) + faultsOfSameNames(cycle);
            QVERIFY2(faults.isEmpty(), qPrintable(names[tab] + QStringLiteral(":\n") + faults.join('\n')));
            // In reading order: down the screen (or along a line: a field and its button), the
            // tab bar last. A screen scrolled to its last stop has its first ones above the window.
            QRectF last(0, std::numeric_limits<qreal>::lowest() / 2, 0, 0);
            for (QQuickItem *item : cycle) {
                if (!isInside(screen, item)) continue;
                const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                const bool sameLine = box.top() < last.bottom() && box.bottom() > last.top();
                QVERIFY2(box.top() >= last.top() - 1 || sameLine,
                         qPrintable(names[tab] + ": out of order at " + item->objectName()));
                last = box;
            }
            // Shift+Tab goes the same way back.
            checkBacktabReverses(w, cycle, names[tab]);
            if (QTest::currentTestFailed()) return;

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
        // Once it has slid in, its first control has the focus.
        QTRY_VERIFY(shell.focused() != sheet && isInside(sheet, shell.focused()));
        const QList<QQuickItem *> inSheet = tabCycle(shell.window, true);
        for (QQuickItem *item : inSheet)
            QVERIFY2(isInside(sheet, item), qPrintable("Tab leaves the sheet for " + item->objectName()));
        checkBacktabReverses(w, inSheet, QStringLiteral("the About sheet"));
        if (QTest::currentTestFailed()) return;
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

    void screenStates_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : kScreenStates)
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    // Every screen state a keyboard user meets, judged by the same rules, walked by Tab and by
    // Shift+Tab: every stop is drawn (in the window, on the layer on top, under nothing else);
    // every control of the layer on top that a pointer can use is a stop, in the same order
    // both ways; the walk changes nothing the user owns; the screen reader is offered that layer
    // alone, every focusable object named and nothing read twice; and when the layer goes, the
    // focus is back on the control that opened it (or on the screen's first stop).
    void screenStates()
    {
        QFETCH(QString, state);
        StateStores stores(state);
        routingtest::TabHarness &modes = stores.modes;
        FakeOnboarding onboarding;
        const bool onboard = state.startsWith(QLatin1String("onboarding"));
        Shell shell(onboard ? QVariantMap{{"onboarding", QVariant::fromValue<QObject *>(&onboarding)}} : QVariantMap{});
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        std::unique_ptr<transfer::TransferController> subscribed;

        QPointer<QQuickItem> opener;
        QQuickItem *layer = nullptr;
        openState(shell, state, opener, layer, subscribed);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(400);
        auto &navigator = ui::FocusNavigator::shared();
        // It comes with the keyboard: the focus is in it.
        if (layer)
            QVERIFY2(isInside(layer, shell.focused()),
                     qPrintable(state + ": the focus is on " + stopNames({shell.focused()})));

        // What the keyboard may reach: the layer on top, else the tab's screen and the bar.
        QList<QQuickItem *> scopes;
        if (layer)
            scopes << layer;
        else if (onboard)
            scopes << find(w, "onboardingLayer");
        else
            scopes << find(w, QStringLiteral("tab%1").arg(int(shell.router.activeTab()))) << find(w, "tabBar");
        // Controls a pointer uses; a tap that only puts the keyboard away (the chat's list) or
        // opens a bubble's menu is none.
        QList<QPointer<QQuickItem>> targets;
        for (QQuickItem *scope : scopes)
            for (const QPointer<QQuickItem> &target : pointerTargets(scope)) {
                const QByteArray type = target->metaObject()->className();
                // Only what shows in the window: not a page of a pager out of its view.
                const QRectF shown = drawnRect(target);
                const bool drawn = !shown.isEmpty() && QRectF(0, 0, w->width(), w->height()).intersects(shown);
                if (drawn && type != "QQuickItem" && !type.startsWith("QQuickRectangle")) targets << target;
            }

        const QString before = userState(shell.router, &modes);
        const QList<QQuickItem *> cycle = tabCycle(w, true);
        QVERIFY2(!cycle.isEmpty(), "Tab reaches nothing");
        QList<QQuickItem *> painted;
        paintOrder(w->contentItem(), painted);
        QStringList faults;
        for (QQuickItem *stop : cycle) {
            // A stop out of its scrolling view is brought into it when it takes the focus.
            stop->forceActiveFocus(Qt::TabFocusReason);
            QTest::qWait(20);
            painted.clear();
            paintOrder(w->contentItem(), painted);
            if (const QString why = undrawn(w, stop, scopes, painted); !why.isEmpty())
                faults << QStringLiteral("a stop %1: %2").arg(why, stopNames({stop}));
            // And a screen reader is told of it: it is on the tree, named.
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(stop);
            const QList<QAccessibleInterface *> exposed = exposedNodes(w);
            if (!node || !exposed.contains(node) || node->text(QAccessible::Name).trimmed().isEmpty())
                faults << QStringLiteral("a stop off the tree or unnamed: ") + stopNames({stop});
            // The one object the tree says has the focus (a screen reader reads the first it finds).
            for (QAccessibleInterface *other : exposed)
                if (other != node && other->state().focused)
                    faults << QStringLiteral("focused with %1: %2").arg(stopNames({stop}), describe(other));
        }
        faults += faultsOfUnreached(targets, scopes.constFirst(), cycle);
        if (scopes.size() > 1) faults += faultsOfUnreached(pointerTargets(scopes[1]), scopes[1], cycle);
        QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(":\n") + faults.join(u'\n')));
        cycle.constFirst()->forceActiveFocus(Qt::TabFocusReason);
        checkBacktabReverses(w, cycle, state);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(100);
        const QString after = userState(shell.router, &modes);
        QVERIFY2(after == before,
                 qPrintable(state + QStringLiteral(": the walk changed\n") + changedLines(before, after)));

        // What a screen reader is offered: the layer on top alone, every object named as it
        // should be, nothing read twice.
        const QList<QAccessibleInterface *> nodes = exposedNodes(w);
        faults =
            faultsOfControls(nodes) + faultsOfHidden(nodes) + faultsOfReading(nodes) + faultsOfUnshown(treeNodes(w));
        for (QAccessibleInterface *node : nodes) {
            QQuickItem *item = itemOf(node);
            if (!item) continue;
            const bool offered =
                std::any_of(scopes.begin(), scopes.end(),
                            [item](QQuickItem *s) { return isInside(s, item) || isInside(item, s); }) ||
                isInside(find(w, "overlayToast"), item);
            if (!offered) faults << QStringLiteral("offered beside the layer on top: ") + describe(node);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(":\n") + faults.join(u'\n')));

        // The onboarding ends: the home screen has the focus on its first stop.
        if (onboard) {
            onboarding.dismiss();
            QTRY_VERIFY(find(w, "tab0")->property("item").value<QObject *>());
            QTRY_VERIFY2(isInside(find(w, "tab0"), shell.focused()) && shell.focused()->activeFocusOnTab(),
                         qPrintable("after the onboarding the focus is on " + stopNames({shell.focused()})));
        }
        // The layer goes: the focus is on its opener, else on a stop of what shows, never nowhere.
        if (!layer) return;
        if (state == QLatin1String("subscription from settings")) {
            // Left by its own "Назад", from the keyboard.
            QQuickItem *back = findShownItem(layer, "pushedBackButton");
            QVERIFY(back);
            back->forceActiveFocus(Qt::TabFocusReason);
            shell.key(Qt::Key_Return);
        } else {
            shell.key(Qt::Key_Escape);
        }
        if (state == QLatin1String("logs with find bar")) shell.key(Qt::Key_Escape);
        QTRY_VERIFY(navigator.modalLayerOf(w) != layer);
        QTest::qWait(100);
        QQuickItem *focus = shell.focused();
        QVERIFY2(focus && focus != w->contentItem() && focus->isVisible(),
                 qPrintable(state + ": closed, the focus is nowhere"));
        if (opener && opener->isVisible())
            QVERIFY2(focus == opener, qPrintable(state + ": closed, the focus is on " + stopNames({focus}) +
                                                 ", not on " + stopNames({opener})));
        else
            QVERIFY2(focus->activeFocusOnTab() && !isInside(layer, focus),
                     qPrintable(state + ": closed, the focus is on " + stopNames({focus})));
    }

    void stopsInReadingOrder_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : {"logs", "logs with find bar", "about", "share options", "faq", "chat"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    // Tab goes round a layer in reading order: down the layer, and along a line from left to
    // right. Going round, it turns back up once only, from the last stop to the first.
    void stopsInReadingOrder()
    {
        QFETCH(QString, state);
        const StoredFAQ faq;
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        const QList<QQuickItem *> cycle = tabCycle(window.shell.window, true);
        QVERIFY(!cycle.isEmpty());
        QStringList back;
        for (qsizetype i = 0; i < cycle.size(); ++i) {
            QQuickItem *from = cycle[i];
            QQuickItem *to = cycle[(i + 1) % cycle.size()];
            // Where the stop shows: a long text in a scrolling view names its visible frame.
            const auto shownArea = [](QQuickItem *stop) {
                auto *frame = stop->property("focusFrame").value<QQuickItem *>();
                return sceneArea(frame ? frame : stop);
            };
            const QRectF before = shownArea(from);
            const QRectF box = shownArea(to);
            const bool sameLine = box.top() < before.bottom() && box.bottom() > before.top();
            if (sameLine ? box.left() < before.left() : box.top() < before.top() - 1)
                back << QStringLiteral("%1 after %2").arg(stopNames({to}), stopNames({from}));
        }
        QVERIFY2(back.size() <= 1,
                 qPrintable(state + ": Tab goes " + stopNames(cycle) + "\nback at: " + back.join(u'\n')));
    }

    void focusRingDrawnWhole_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("field");
        // The chat's composer; the Modes tab with its field for a site of one's own; the log
        // viewer with its find field; the transfer's ID field.
        for (const char *state : {"chat", "modes", "logs with find bar", "transfer without subscription"})
            QTest::newRow(state) << QString::fromLatin1(state) << true;
        // The header buttons of pushed screens, at the window's top edge.
        for (const char *state : {"tariffs", "subscription from settings"})
            QTest::newRow(state) << QString::fromLatin1(state) << false;
    }

    // Round every stop the focus ring is drawn whole: no view around the stop cuts it, nor the
    // window's edge.
    void focusRingDrawnWhole()
    {
        QFETCH(QString, state);
        QFETCH(bool, field);
        routingtest::TabHarness modes;
        modes.make(R"({"allowed_modes":[0,1,2]})", tunnel::VPNRoutingMode::Sites);
        routing::ModesController::setShared(modes.tab.get());
        const auto ownModes = qScopeGuard([] { routing::ModesController::setShared(nullptr); });
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        QQuickWindow *w = window.shell.window;
        const QList<QQuickItem *> cycle = tabCycle(w, true);
        QVERIFY(!cycle.isEmpty());
        QStringList faults;
        int fields = 0;
        for (QQuickItem *stop : cycle) {
            stop->forceActiveFocus(Qt::TabFocusReason);
            QTest::qWait(20);
            if (stop->inherits("QQuickTextInput") || stop->inherits("QQuickTextEdit")) ++fields;
            QQuickItem *ring = findShownItem(w->contentItem(), QStringLiteral("focusRing"));
            if (!ring) {
                faults << QStringLiteral("no ring round ") + stopNames({stop});
                continue;
            }
            if (!field && stop == cycle.first())
                shotsOf(w, QStringLiteral("ring-%1-%2").arg(QTest::currentDataTag(), stop->objectName()));
            const QRectF whole = sceneArea(ring);
            const QRectF drawn = drawnRect(ring) & QRectF(0, 0, w->width(), w->height());
            if (drawn.width() < whole.width() - 0.5 || drawn.height() < whole.height() - 0.5)
                faults << QStringLiteral("the ring round %1 is cut to %2 x %3 of %4 x %5")
                              .arg(stopNames({stop}))
                              .arg(drawn.width())
                              .arg(drawn.height())
                              .arg(whole.width())
                              .arg(whole.height());
        }
        if (field) QVERIFY2(fields > 0, "no text field among the stops");
        QVERIFY2(faults.isEmpty(), qPrintable(state + ":\n" + faults.join(u'\n')));
    }

    void tabBarDimmedWithTheScreen_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("overlayDialog");
        QTest::newRow("a screen's dialog") << QStringLiteral("delete key") << false;
        QTest::newRow("a window's dialog") << QStringLiteral("dialog") << false;
        QTest::newRow("a window's dialog over a screen's") << QStringLiteral("delete key") << true;
    }

    // With a dialog up, the floating tab bar is dimmed as much as the screen beside it: as many
    // dimming layers lie over the one as over the other.
    void tabBarDimmedWithTheScreen()
    {
        QFETCH(QString, state);
        QFETCH(bool, overlayDialog);
        routingtest::TabHarness modes;
        modes.make(R"({"allowed_modes":[0,1,2]})", tunnel::VPNRoutingMode::Smart);
        routing::ModesController::setShared(modes.tab.get());
        const auto ownModes = qScopeGuard([] { routing::ModesController::setShared(nullptr); });
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        Shell &shell = window.shell;
        QQuickWindow *w = shell.window;
        // The window's dialogs go with the test (the next test's window finds none up).
        const auto closeDialogs = qScopeGuard([] {
            ui::OverlayCenter::shared().dismissDialog(QStringLiteral("overScreenDialog"));
            ui::OverlayCenter::shared().dismissDialog(QStringLiteral("screenStates"));
        });
        if (overlayDialog) {
            ui::OverlayDialog d;
            d.id = QStringLiteral("overScreenDialog");
            d.title = QStringLiteral("Очистить логи?");
            d.buttons << ui::OverlayDialogButton(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel, [] {});
            ui::OverlayCenter::shared().present(d);
            QTRY_VERIFY(find(w, "dialogTitle") && find(w, "dialogTitle")->isVisible());
        }
        // Once every fade is over.
        QTest::qWait(600);
        QQuickItem *bar = find(w, "tabBar");
        QVERIFY(bar && bar->isVisible());
        QList<QQuickItem *> painted;
        paintOrder(w->contentItem(), painted);
        // The dimming layers drawn after `item` over `point`.
        const auto dims = [&](QQuickItem *item, QPointF point) {
            int count = 0;
            for (qsizetype i = painted.indexOf(item) + 1; i < painted.size(); ++i) {
                QQuickItem *over = painted[i];
                if (over->inherits("QQuickRectangle") && over->isVisible() && shownOpacity(over) > 0.5 &&
                    over->property("color").value<QColor>() == ui::Theme::dim() && drawnRect(over).contains(point))
                    ++count;
            }
            return count;
        };
        const QRectF barArea = sceneArea(bar);
        QQuickItem *screen = find(w, QStringLiteral("tab%1").arg(int(shell.router.activeTab())));
        const int overBar = dims(bar, barArea.center());
        const int overScreen = dims(screen, QPointF(barArea.center().x(), barArea.top() - 20));
        QVERIFY2(overScreen > 0, "the screen is not dimmed");
        QVERIFY2(
            overBar == overScreen,
            qPrintable(
                QStringLiteral("%1 dimming layers over the bar, %2 over the screen").arg(overBar).arg(overScreen)));
        if (state != QLatin1String("delete key") || overlayDialog) return;
        // The screen's dialog goes: the bar's dimming fades out with its backdrop.
        QQuickItem *backdrop = find(w, "confirmBackdrop");
        QQuickItem *barDim = findItem(bar, "capsuleDim");
        QVERIFY(backdrop && barDim);
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(backdrop->opacity() < 1);
        QVERIFY2(std::abs(barDim->opacity() - backdrop->opacity()) < 0.4,
                 qPrintable(QStringLiteral("the backdrop at %1, the bar's dimming at %2")
                                .arg(backdrop->opacity())
                                .arg(barDim->opacity())));
    }

    void accessibleBoxesAsDrawn_data() { addSizeRows(); }

    // The canvas is drawn scaled to the window: every box a screen reader or a magnifier is told
    // of is where, and as large as, the item is drawn.
    void accessibleBoxesAsDrawn()
    {
        QFETCH(bool, smallest);
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        QTest::qWait(400);
        const qreal scale = find(w, "canvas")->scale();
        QVERIFY2(std::abs(scale - 1) > 0.05, qPrintable(QStringLiteral("the canvas is drawn at %1").arg(scale)));
        QStringList faults;
        int boxes = 0;
        for (QAccessibleInterface *node : exposedNodes(w)) {
            QQuickItem *item = itemOf(node);
            if (!item || item->width() < 1 || item->height() < 1) continue;
            const QRectF scene = sceneArea(item);
            const QRectF drawn(w->mapToGlobal(scene.topLeft()), scene.size());
            const QRect told = node->rect();
            ++boxes;
            if (std::abs(told.x() - drawn.x()) > 1.5 || std::abs(told.y() - drawn.y()) > 1.5 ||
                std::abs(told.width() - drawn.width()) > 1.5 || std::abs(told.height() - drawn.height()) > 1.5)
                faults << QStringLiteral("%1: told %2, drawn %3 %4 %5 %6")
                              .arg(describe(node), rectText(told))
                              .arg(drawn.x(), 0, 'f', 1)
                              .arg(drawn.y(), 0, 'f', 1)
                              .arg(drawn.width(), 0, 'f', 1)
                              .arg(drawn.height(), 0, 'f', 1);
        }
        QVERIFY(boxes > 10);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 boxes:\n").arg(faults.size()).arg(boxes) +
                                              faults.mid(0, 8).join(u'\n')));
    }

    // The onboarding on the scaled canvas, at the window's default size and its smallest: the
    // controls it draws as plain items with a role of their own (the demo switch, the footer's
    // button) are told to a screen reader where they are drawn, as every other box is.
    void onboardingBoxesAsDrawn_data() { addSizeRows(); }
    void onboardingBoxesAsDrawn()
    {
        QFETCH(bool, smallest);
        FakeOnboarding onboarding;
        Shell shell({{"onboarding", QVariant::fromValue<QObject *>(&onboarding)}});
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(findItem(w->contentItem(), "onboardingView"));
        QTest::qWait(600);
        QVERIFY(std::abs(find(w, "canvas")->scale() - 1) > 0.05);
        QStringList faults;
        QStringList plain;
        for (QAccessibleInterface *node : exposedNodes(w)) {
            QQuickItem *item = itemOf(node);
            if (!item || item->width() < 1 || item->height() < 1) continue;
            // A plain item (of no type of Qt Quick's beyond the item): its object is the kit's.
            if (const QByteArray type = item->metaObject()->className();
                type == "QQuickItem" || type.startsWith("QQuickItem_QML"))
                plain << describe(node);
            const QRectF scene = sceneArea(item);
            const QRectF drawn(w->mapToGlobal(scene.topLeft()), scene.size());
            const QRect told = node->rect();
            if (std::abs(told.x() - drawn.x()) > 1.5 || std::abs(told.y() - drawn.y()) > 1.5 ||
                std::abs(told.width() - drawn.width()) > 1.5 || std::abs(told.height() - drawn.height()) > 1.5)
                faults << QStringLiteral("%1: told %2, drawn %3 %4 %5 %6")
                              .arg(describe(node), rectText(told))
                              .arg(drawn.x(), 0, 'f', 1)
                              .arg(drawn.y(), 0, 'f', 1)
                              .arg(drawn.width(), 0, 'f', 1)
                              .arg(drawn.height(), 0, 'f', 1);
        }
        QVERIFY2(!plain.isEmpty(), "no plain item on the tree");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // A plain item with a role, of a size that is no whole number of points, on the scaled canvas:
    // the box a screen reader is told has its place and its size each at the drawn one's nearest
    // pixel (Qt Quick's own box drops the fraction of the size, which the canvas's scale then
    // carries a pixel off at these sizes).
    void fractionalBoxAsDrawn_data() { addSizeRows(); }
    void fractionalBoxAsDrawn()
    {
        QFETCH(bool, smallest);
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QQmlComponent component(&shell.engine);
        component.setData("import QtQuick\nItem { x: 20.3; y: 30.6; width: 104.95; height: 104.95\n"
                          "Accessible.role: Accessible.Button; Accessible.name: \"Проба\" }",
                          QUrl());
        std::unique_ptr<QQuickItem> probe(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(probe, qPrintable(component.errorString()));
        probe->setParentItem(find(w, "canvas"));
        QTest::qWait(100);
        const qreal scale = sceneArea(probe.get()).width() / probe->width();
        QVERIFY2(std::abs(scale - 1) > 0.05, qPrintable(QStringLiteral("the canvas is drawn at %1").arg(scale)));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(probe.get());
        QVERIFY(node);
        const QRectF scene = sceneArea(probe.get());
        const QRectF drawn(w->mapToGlobal(scene.topLeft()), scene.size());
        const QRect told = node->rect();
        const auto near = [](qreal a, qreal b) { return std::abs(a - b) <= 0.51; };
        QVERIFY2(near(told.x(), drawn.x()) && near(told.y(), drawn.y()) && near(told.width(), drawn.width()) &&
                     near(told.height(), drawn.height()),
                 qPrintable(QStringLiteral("told %1, drawn %2 %3 %4 %5")
                                .arg(rectText(told))
                                .arg(drawn.x())
                                .arg(drawn.y())
                                .arg(drawn.width())
                                .arg(drawn.height())));
    }

    void readOnlyTextsAreNotEditable_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : {"logs", "about", "faq", "chat"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    // A text the user cannot change (the log) is read as read-only, not as editable; a field
    // the user types into is not read-only.
    void readOnlyTextsAreNotEditable()
    {
        QFETCH(QString, state);
        SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("server=nl-1 backend=wg"));
        const StoredFAQ faq;
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        QStringList faults;
        int texts = 0;
        for (QAccessibleInterface *node : exposedNodes(window.shell.window)) {
            QQuickItem *item = itemOf(node);
            if (!item || !(item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))) continue;
            ++texts;
            const bool readOnly = item->property("readOnly").toBool();
            if ((readOnly && node->state().editable) || node->state().readOnly != readOnly)
                faults << QStringLiteral("%1: editable %2, read-only %3")
                              .arg(describe(node))
                              .arg(node->state().editable)
                              .arg(node->state().readOnly);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(state + ":\n" + faults.join(u'\n')));
        if (state == QLatin1String("logs") || state == QLatin1String("chat")) QVERIFY(texts > 0);
    }

    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("button"); // its place in Tab's order from the title
        // An overlay dialog ("Включить Обычный режим?": a destructive button and a cancel) and a
        // confirmation on the screen's own card ("Удалить VPN ключ?").
        for (const char *state : {"dialog", "delete key"})
            for (const auto &[name, key] :
                 {std::pair{"Return", int(Qt::Key_Return)}, std::pair{"Space", int(Qt::Key_Space)}})
                for (int button : {0, 1})
                    QTest::addRow("%s, %s on button %d", state, name, button)
                        << QString::fromLatin1(state) << key << button;
    }

    // Return and Space press the button the focus is on, the one its ring is drawn on, whichever
    // it is (a cancel too, whatever the dialog's default), and no other; the dialog goes with it.
    void keysPressTheFocusedButton()
    {
        QFETCH(QString, state);
        QFETCH(int, key);
        QFETCH(int, button);
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *layer = openLayer(shell, state);
        if (QTest::currentTestFailed()) return;
        QVERIFY(layer);
        QTest::qWait(200);
        // The layer's buttons in Tab's order, from where the focus is put (the title).
        QList<QQuickItem *> buttons;
        for (QQuickItem *stop : tabCycle(w, true))
            if (stop->inherits("ui::KitButtonBase") && isInside(layer, stop)) buttons << stop;
        QVERIFY2(button < buttons.size(), qPrintable(stopNames(buttons)));
        QQuickItem *target = buttons[button];
        // The buttons' names now: the press takes the dialog, and its buttons with it.
        QStringList names;
        std::vector<std::unique_ptr<QSignalSpy>> clicks;
        for (QQuickItem *b : buttons) {
            names << stopNames({b});
            clicks.push_back(std::make_unique<QSignalSpy>(b, SIGNAL(clicked())));
        }
        // Tab walks to it.
        for (int i = 0; i < 8 && shell.focused() != target; ++i)
            shell.key(Qt::Key_Tab);
        QVERIFY2(shell.focused() == target, qPrintable("the focus is on " + stopNames({shell.focused()})));
        // ... and the ring is drawn round it.
        QQuickItem *ring = findShownItem(w->contentItem(), QStringLiteral("focusRing"));
        QVERIFY2(ring && ring->parentItem() == target, qPrintable("no ring round " + stopNames({target})));
        if (key == Qt::Key_Return)
            shotsOf(w, QStringLiteral("ring-%1-button-%2").arg(QString(state).replace(u' ', u'-')).arg(button));
        shell.key(key);
        QStringList pressed;
        for (int i = 0; i < names.size(); ++i)
            if (!clicks[i]->isEmpty()) pressed << names[i];
        QVERIFY2(pressed == QStringList{names[button]},
                 qPrintable(QStringLiteral("%1 on %2 pressed: %3")
                                .arg(QKeySequence(key).toString(), names[button], pressed.join(QStringLiteral(", ")))));
        QTRY_VERIFY(ui::FocusNavigator::shared().modalLayerOf(w) != layer);
    }

    // Escape closes the layer on top only: a dialog over a sheet goes and the sheet stays, with
    // the keyboard; the next Escape closes the sheet.
    void escapeClosesTheTopLayerOnly()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *sheet = openLayer(shell, QStringLiteral("logs"));
        if (QTest::currentTestFailed()) return;
        auto &navigator = ui::FocusNavigator::shared();
        QCOMPARE(navigator.modalLayerOf(w), sheet);
        ui::OverlayDialog d;
        d.id = QStringLiteral("overTheLogs");
        d.title = QStringLiteral("Очистить логи?");
        int cancelled = 0;
        d.buttons << ui::OverlayDialogButton(QStringLiteral("Очистить"), ui::OverlayDialogRole::Destructive, [] {})
                  << ui::OverlayDialogButton(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel,
                                             [&cancelled] { ++cancelled; });
        ui::OverlayCenter::shared().present(d);
        QTRY_VERIFY(find(w, "dialogTitle") && find(w, "dialogTitle")->hasActiveFocus());
        QVERIFY(navigator.modalLayerOf(w) != sheet);

        shell.key(Qt::Key_Escape);
        QCOMPARE(cancelled, 1);
        QTRY_COMPARE(navigator.modalLayerOf(w), sheet);
        QTest::qWait(300);
        QVERIFY(findShownItem(w->contentItem(), "supportLogView"));
        QTRY_VERIFY2(isInside(sheet, shell.focused()), qPrintable("the focus is on " + stopNames({shell.focused()})));

        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(navigator.modalLayerOf(w) != sheet);
    }

    void aDialogOpensOnItsTitle_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("the presenter's dialog over a sheet") << "overlay over the logs";
        QTest::newRow("the presenter's dialog over a screen") << "overlay";
        QTest::newRow("a screen's own confirmation") << "delete key";
    }

    // A dialog comes up with one focus event, on its title: a screen reader starts with what the
    // dialog asks, not with a button that another event then cuts off. Exactly one node of the
    // tree says it has the focus, the title's, and after the dialog one again, the opener's.
    void aDialogOpensOnItsTitle()
    {
        QFETCH(QString, dialog);
        settingstest::Harness settings;
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        find(w, "settingsView")->setProperty("controller", QVariant::fromValue(settings.controller.get()));
        const auto closeDialogs =
            qScopeGuard([] { ui::OverlayCenter::shared().dismissDialog(QStringLiteral("clearLogs")); });
        QString title = QStringLiteral("Очистить логи?");
        if (dialog == QLatin1String("overlay over the logs")) {
            QVERIFY(openLayer(shell, QStringLiteral("logs")));
            if (QTest::currentTestFailed()) return;
        } else if (dialog == QLatin1String("delete key")) {
            QQuickItem *row = find(w, "deleteKeyRow");
            QTRY_VERIFY(row->isEnabled());
            row->forceActiveFocus(Qt::TabFocusReason);
            title = find(w, "deleteKeyConfirm")->property("title").toString();
        } else {
            find(w, "logsRow")->forceActiveFocus(Qt::TabFocusReason);
        }
        QTest::qWait(300);
        QQuickItem *opener = shell.focused();
        QVERIFY(opener);

        FocusEventLog log(w);
        QQuickItem *layer = nullptr;
        if (dialog == QLatin1String("delete key")) {
            shell.key(Qt::Key_Return);
            layer = find(w, "deleteKeyConfirm");
        } else {
            ui::OverlayDialog d;
            d.id = QStringLiteral("clearLogs");
            d.title = title;
            d.buttons << ui::OverlayDialogButton(QStringLiteral("Очистить"), ui::OverlayDialogRole::Destructive, [] {})
                      << ui::OverlayDialogButton(QStringLiteral("Отмена"), ui::OverlayDialogRole::Cancel, [] {});
            ui::OverlayCenter::shared().present(d);
            QTRY_VERIFY((layer = findItem(w->contentItem(), "dialogCard")));
        }
        QTRY_VERIFY(isInside(layer, shell.focused()));
        // Every fade over, and any later move of the focus made.
        QTest::qWait(600);
        QVERIFY2(log.heard.size() == 1 && log.heard.constFirst().role == QAccessible::Heading &&
                     log.heard.constFirst().name == title,
                 qPrintable("as the dialog came: " + log.said()));
        QAccessibleInterface *focusNode = QAccessible::queryAccessibleInterface(shell.focused());
        QVERIFY(focusNode && exposedNodes(w).contains(focusNode));
        QCOMPARE(focusedNodes(w), QStringList{describe(focusNode)});

        // Answered with Escape: the focus goes back to the opener, which alone is heard.
        log.heard.clear();
        shell.key(Qt::Key_Escape);
        QTRY_COMPARE(shell.focused(), opener);
        QTest::qWait(600);
        QAccessibleInterface *openerNode = QAccessible::queryAccessibleInterface(opener);
        QVERIFY(openerNode);
        QVERIFY2(log.heard.size() == 1 && log.heard.constFirst().name == openerNode->text(QAccessible::Name),
                 qPrintable("as the dialog went: " + log.said()));
        QCOMPARE(focusedNodes(w), QStringList{describe(openerNode)});
    }

    // "Удалить" pressed by keys in the delete-key dialog: the dialog goes, the key is deleted and
    // its row, to which the focus came back, can do nothing more. The focus is then on the nearest
    // control still there, the row above it, not on nothing (where the next Tab would start at
    // the top).
    void focusStaysWhenTheDeletedKeyRowGoesOut()
    {
        settingstest::Harness settings;
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        find(w, "settingsView")->setProperty("controller", QVariant::fromValue(settings.controller.get()));
        QQuickItem *row = find(w, "deleteKeyRow");
        QTRY_VERIFY(row->isEnabled());
        row->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Return);
        QQuickItem *dialog = find(w, "deleteKeyConfirm");
        QQuickItem *confirm = findItem(dialog, "confirmButton");
        QTRY_VERIFY(isInside(dialog, shell.focused()));
        for (int i = 0; i < 6 && shell.focused() != confirm; ++i)
            shell.key(Qt::Key_Tab);
        QCOMPARE(shell.focused(), confirm);
        shell.key(Qt::Key_Return);
        QTRY_VERIFY(!isInside(dialog, shell.focused()));
        settings.clock.advance(200ms);
        QTRY_VERIFY(settings.calls.contains("remove settings_delete"));
        QTRY_VERIFY(!settings.controller->keyInstalled());
        QVERIFY(!row->isEnabled());
        QTRY_VERIFY2(shell.focused() && shell.focused()->objectName() == QLatin1String("deviceIdRow"),
                     qPrintable("the focus is on " + (shell.focused() ? stopNames({shell.focused()}) : "nothing")));
        // Tab goes on from there.
        shell.key(Qt::Key_Tab);
        QVERIFY2(shell.focused()->objectName() != QLatin1String("deviceIdRow") &&
                     isInside(find(w, "settingsView"), shell.focused()),
                 qPrintable(stopNames({shell.focused()})));
    }

    void pushedScreenOverAPushedScreenGivesTheFocusBack_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("next");
        // "Подписка" from Settings, its purchase bringing the tariffs over it; the chat, its
        // inline button bringing "Подписка" over it, and that screen's purchase the tariffs over
        // both.
        QTest::newRow("tariffs over the subscription screen")
            << "subscription from settings" << int(TabRouter::Tab::Settings) << QStringList{"config_selection"};
        QTest::newRow("subscription screen over the chat")
            << "chat" << int(TabRouter::Tab::Support) << QStringList{"manage_subscription"};
        QTest::newRow("tariffs over the subscription screen over the chat")
            << "chat" << int(TabRouter::Tab::Support) << QStringList{"manage_subscription", "config_selection"};
    }

    // Screens pushed one over another, each by a control of the screen under it, closed by Escape
    // one at a time: at every depth the focus is back on the control that opened the screen that
    // went (in the screen as it is made again), not on that screen's first stop ("Назад"). The
    // last Escape closes the lowest screen, and the focus is back on the control of the tab that
    // opened it.
    void pushedScreenOverAPushedScreenGivesTheFocusBack()
    {
        QFETCH(QString, state);
        QFETCH(int, tab);
        QFETCH(QStringList, next);
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        Shell &shell = window.shell;
        QQuickWindow *w = shell.window;
        QPointer<QQuickItem> tabOpener = window.opener;
        const auto focusName = [&shell] {
            return shell.focused() ? stopNames({shell.focused()}) : QStringLiteral("nothing");
        };
        // The opener of each pushed screen (its name) and the layer it lies in, from the bottom.
        QList<std::pair<QString, QPointer<QQuickItem>>> openers;
        for (const QString &word : next) {
            // The screen's last stop: a control that is not its first.
            QQuickItem *layer = ui::FocusNavigator::shared().modalLayerOf(w);
            QVERIFY(layer);
            shell.key(Qt::Key_Tab);
            const QList<QQuickItem *> cycle = tabCycle(w, true);
            QVERIFY(cycle.size() >= 2);
            QQuickItem *opener = cycle.last();
            opener->forceActiveFocus(Qt::TabFocusReason);
            const QString name = stopNames({opener});
            QVERIFY2(opener->objectName() != QLatin1String("pushedBackButton"), qPrintable(name));
            openers.append({name, layer});

            // As the control does.
            const int depth = int(shell.router.path(TabRouter::Tab(tab)).size());
            shell.router.push(TabRouter::Tab(tab), word);
            QTRY_COMPARE(shell.router.path(TabRouter::Tab(tab)).size(), depth + 1);
            // The focus in the new screen.
            QTRY_VERIFY2(shell.focused() && shell.focused()->activeFocusOnTab() && stopNames({shell.focused()}) != name,
                         qPrintable(focusName()));
            QTest::qWait(300);
        }

        while (!openers.isEmpty()) {
            const auto [name, layer] = openers.takeLast();
            const int depth = int(shell.router.path(TabRouter::Tab(tab)).size());
            shell.key(Qt::Key_Escape);
            QTRY_COMPARE(shell.router.path(TabRouter::Tab(tab)).size(), depth - 1);
            QTRY_VERIFY2(
                shell.focused() && stopNames({shell.focused()}) == name && layer && isInside(layer, shell.focused()),
                qPrintable(
                    QStringLiteral("at depth %1 the focus is on %2, not on %3").arg(depth - 1).arg(focusName(), name)));
            QTest::qWait(200);
            QCOMPARE(focusName(), name);
        }

        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(shell.router.path(TabRouter::Tab(tab)).isEmpty());
        if (tabOpener) QTRY_COMPARE(shell.focused(), tabOpener.data());
    }

    // The home card's title row, focused by keyboard, at the window's default size and its
    // smallest: its focus ring is drawn whole, inside the card (which clips what it holds) and
    // inside the window.
    void homeCardRingInsideTheCard_data() { addSizeRows(); }
    void homeCardRingInsideTheCard()
    {
        QFETCH(bool, smallest);
        ExpiredHome home;
        home.answer = R"({"main":{"main_title":"Velmora","main_text":"Подписка активна","btn_type":"redirect",
                          "sub":"active","sub_active":true},
                          "sub_panel":{"state":"active_recurring","valid_until":1830297600}})";
        QVERIFY(home.show());
        QQuickWindow *w = home.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = findItem(w->contentItem(), "subscriptionCard")) && card->isVisible());
        QQuickItem *header = find(w, "subscriptionHeader");
        QVERIFY(header->activeFocusOnTab());
        pressKey(w, Qt::Key_Tab);
        header->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem *ring = nullptr;
        QTRY_VERIFY((ring = findShownItem(w->contentItem(), QStringLiteral("focusRing"))) && isInside(header, ring));
        QTest::qWait(300);
        shotsOf(w, QStringLiteral("ring-home-card-") + QTest::currentDataTag());
        const QRectF box = sceneArea(ring);
        const auto inside = [&box](const QRectF &area) { return area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box); };
        const auto text = [](const QRectF &r) {
            return QStringLiteral("(%1, %2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(inside(sceneArea(card)), qPrintable("the ring " + text(box) + ", the card " + text(sceneArea(card))));
        QVERIFY2(inside(QRectF(0, 0, w->width(), w->height())), qPrintable("the ring " + text(box)));
        QVERIFY2(box.width() >= sceneArea(header).width() - 0.5 && box.height() >= sceneArea(header).height() - 0.5,
                 qPrintable("the ring " + text(box) + " round the row " + text(sceneArea(header))));
    }

    void toastOverALayerIsRead_data()
    {
        QTest::addColumn<QString>("state");
        // A sheet, a screen's own dialog, a pushed screen. (The overlay's own dialog holds its
        // toasts back while it is up.)
        for (const char *state : {"logs", "delete key", "chat"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    // A toast shows over every layer: over a sheet, a dialog or a pushed screen it is on the
    // accessibility tree beside the layer for as long as it shows (not only as it is announced),
    // while the screen under the layer stays off the tree.
    void toastOverALayerIsRead()
    {
        QFETCH(QString, state);
        StateWindow window;
        window.open(state);
        if (QTest::currentTestFailed()) return;
        QQuickWindow *w = window.shell.window;
        QVERIFY(window.layer);
        const auto hide = qScopeGuard([] { ui::OverlayCenter::shared().hideToast(); });
        ui::OverlayToast toast = ui::OverlayToast::success(QStringLiteral("Логи очищены"), true);
        toast.duration.reset();
        ui::OverlayCenter::shared().show(toast);
        QQuickItem *text = nullptr;
        QTRY_VERIFY((text = findShownItem(w->contentItem(), "toastText")));
        QTRY_COMPARE(shownOpacity(text), 1.0);
        // Well after the tree was looked at again.
        QTest::qWait(300);
        const QList<QAccessibleInterface *> nodes = exposedNodes(w);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(text);
        QVERIFY2(node && nodes.contains(node) && node->text(QAccessible::Name) == QStringLiteral("Логи очищены"),
                 "the toast is not on the tree");
        QVERIFY(ui::FocusNavigator::shared().modalLayerOf(w) == window.layer);
        for (QAccessibleInterface *n : nodes)
            if (QQuickItem *item = itemOf(n); item && isInside(find(w, "tabBar"), item))
                QFAIL(qPrintable("under the layer, yet on the tree: " + describe(n)));
    }

    // A screen pushed over a tab while one of the tab's sheets is up (as a link asks for it):
    // Escape closes the pushed screen alone, the layer on top; the sheet under it stays, with the
    // focus back in it, and the next Escape closes the sheet.
    void escapeLeavesASheetUnderAPushedScreen()
    {
        StateWindow window;
        window.open(QStringLiteral("about"));
        if (QTest::currentTestFailed()) return;
        Shell &shell = window.shell;
        QQuickWindow *w = shell.window;
        QQuickItem *sheet = window.layer;
        QVERIFY(sheet);
        auto &navigator = ui::FocusNavigator::shared();
        shell.router.push(TabRouter::Tab::Settings, QStringLiteral("service"));
        QTRY_COMPARE(navigator.modalLayerOf(w), find(w, "pushedScreen"));
        QTest::qWait(300);

        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(shell.router.path(TabRouter::Tab::Settings).isEmpty());
        QTRY_COMPARE(navigator.modalLayerOf(w), sheet);
        QTest::qWait(300);
        QCOMPARE(navigator.modalLayerOf(w), sheet);
        QVERIFY(findShownItem(w->contentItem(), "aboutView"));
        QTRY_VERIFY2(isInside(sheet, shell.focused()), qPrintable("the focus is on " + stopNames({shell.focused()})));

        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(navigator.modalLayerOf(w) != sheet);
    }

    // The chat left open on the support tab while another tab is chosen (a link asks for home):
    // the hidden tab covers nothing, and home is on the keyboard and the tree as at rest.
    void hiddenTabWithAPushedScreenCoversNothing()
    {
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Support);
        QTRY_VERIFY(find(w, "tab2")->property("item").value<QObject *>());
        shell.router.push(TabRouter::Tab::Support, QStringLiteral("chat"));
        QTRY_VERIFY(ui::FocusNavigator::shared().modalLayerOf(w));
        shell.router.select(TabRouter::Tab::Main);
        QTRY_VERIFY(!ui::FocusNavigator::shared().modalLayerOf(w));
        QQuickItem *toggle = find(w, "vpnSwitch");
        toggle->forceActiveFocus(Qt::TabFocusReason);
        const QList<QQuickItem *> cycle = tabCycle(w, true);
        QVERIFY2(cycle.contains(toggle) && cycle.contains(find(w, "tabButton0")), qPrintable(stopNames(cycle)));
        QTRY_VERIFY(QAccessible::queryAccessibleInterface(toggle) &&
                    exposedNodes(w).contains(QAccessible::queryAccessibleInterface(toggle)));
    }

    // The migration promotion the home screen shows by itself, closed by Escape: the focus is on a
    // control of the home screen, not on nothing.
    void migrationPromoGivesTheKeyboardBack()
    {
        ExpiredHome home;
        home.paid = true;
        QVERIFY(home.show());
        QQuickWindow *w = home.window;
        QTRY_VERIFY(find(w, "vpnSwitch") && find(w, "vpnSwitch")->isVisible());
        home.controller->setProperty("showMigrationPromo", true);
        QQuickItem *sheet = find(w, "migrationPromoSheet");
        QQuickItem *panel = findItem(sheet, "sheetPanel");
        QTRY_VERIFY(panel->isVisible() && isInside(panel, w->activeFocusItem()) && w->activeFocusItem() != panel);
        pressKey(w, Qt::Key_Escape);
        QTRY_VERIFY(!home.controller->property("showMigrationPromo").toBool());
        QTRY_VERIFY(!panel->isVisible());
        QQuickItem *focus = w->activeFocusItem();
        QVERIFY2(focus && focus->isVisible() && focus->activeFocusOnTab() && isInside(find(w, "tab0"), focus),
                 qPrintable("after the promotion the focus is on " +
                            (focus ? stopNames({focus}) : QStringLiteral("nothing"))));
    }

    void findKeysInTheLogText_data()
    {
        QTest::addColumn<QString>("reached");
        QTest::addColumn<int>("key");
        for (const char *reached : {"click", "escape from the find bar", "tab"}) {
            QTest::addRow("Ctrl+F, %s", reached) << QString::fromLatin1(reached) << int(Qt::Key_F);
            QTest::addRow("F3, %s", reached) << QString::fromLatin1(reached) << int(Qt::Key_F3);
        }
    }

    // Where a reader of the log is, in its text (clicked into, back from the find bar, or at its
    // own Tab stop), Ctrl+F and F3 open the find bar, and F3 then steps to the next occurrence.
    void findKeysInTheLogText()
    {
        QFETCH(QString, reached);
        QFETCH(int, key);
        SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("server=nl-1 backend=wg"));
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *log = openLogByKeyboard(shell, QStringLiteral("nl-1"));
        QVERIFY(log);
        QQuickItem *bar = find(w, "findBar");
        QQuickItem *field = find(w, "findField");
        if (reached == QLatin1String("click")) {
            QTRY_VERIFY(ui::FocusNavigator::shared().modalLayerOf(w) && !shell.focused()->inherits("QQuickTextEdit"));
            click(w, log);
        } else if (reached == QLatin1String("tab")) {
            QTRY_VERIFY(!shell.focused()->inherits("QQuickTextEdit"));
            for (int i = 0; i < 20 && shell.focused() != log; ++i)
                shell.key(Qt::Key_Tab);
        } else {
            shell.key(Qt::Key_F, Qt::ControlModifier);
            QTRY_VERIFY(field->hasActiveFocus());
            shell.key(Qt::Key_Escape);
            QTRY_VERIFY(!bar->isVisible());
        }
        QTRY_VERIFY(log->hasActiveFocus());
        shell.key(key, key == Qt::Key_F ? Qt::ControlModifier : Qt::NoModifier);
        QTRY_VERIFY2(bar->isVisible() && field->hasActiveFocus(), "the key did not open the find bar");
        for (const char c : {'n', 'l'})
            QTest::keyClick(w, c);
        QQuickItem *status = find(w, "findStatus");
        QTRY_VERIFY(status->property("text").toString().startsWith(QStringLiteral("1 из ")));
        if (key != Qt::Key_F3) return;
        // Back in the text, F3 steps on through the occurrences.
        const int count = status->property("text").toString().section(QStringLiteral(" из "), 1).toInt();
        log->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_F3);
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("%1 из %2").arg(count > 1 ? 2 : 1).arg(count));
    }

    // The support log from Settings by keyboard alone: the row opens its sheet with the focus
    // inside; each Tab stop of the sheet is named, the log text among them (and the find field
    // once open); Ctrl+F, typing and Return find in the text; Escape closes the find bar, the
    // next one the sheet, and the focus comes back to the row.
    void supportLogByKeyboard()
    {
        SupportLog::log(SupportLog::Event::VpnConnected, QStringLiteral("server=nl-1 backend=wg"));
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        QQuickItem *log = openLogByKeyboard(shell, QStringLiteral("nl-1"));
        QVERIFY(log);
        QQuickItem *row = find(w, "logsRow");
        QQuickItem *sheet = log;
        while (sheet && sheet->objectName() != "sheetPanel")
            sheet = sheet->parentItem();
        QVERIFY(sheet);
        QTRY_VERIFY(isInside(sheet, shell.focused()));

        // Every Tab stop of the sheet, and only of the sheet, is named.
        const auto checkStops = [&](const QList<QQuickItem *> &stops) {
            QStringList faults;
            for (QQuickItem *item : stops) {
                QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
                if (!isInside(sheet, item))
                    faults << QStringLiteral("outside the sheet: ") + item->objectName();
                else if (!node || node->text(QAccessible::Name).trimmed().isEmpty())
                    faults << QStringLiteral("unnamed stop: ") + (node ? describe(node) : item->objectName());
            }
            return faults.join(u'\n');
        };
        QList<QQuickItem *> stops = tabCycle(w, true);
        QVERIFY2(checkStops(stops).isEmpty(), qPrintable(checkStops(stops)));
        QVERIFY(stops.contains(log));
        QCOMPARE(QAccessible::queryAccessibleInterface(log)->text(QAccessible::Name), QStringLiteral("Логи"));

        shell.key(Qt::Key_F, Qt::ControlModifier);
        QQuickItem *field = findItem(w->contentItem(), "findField");
        QVERIFY2(field, "no find field");
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : {'N', 'L', '-', '1'})
            QTest::keyClick(w, c);
        QQuickItem *status = find(w, "findStatus");
        QQuickItem *bar = find(w, "findBar");
        QVERIFY(status && bar);
        QVERIFY(status->property("text").toString().startsWith(QStringLiteral("1 из ")));
        shell.key(Qt::Key_Return);
        QVERIFY(status->property("text").toString().contains(QStringLiteral(" из ")));
        stops = tabCycle(w, true);
        QVERIFY2(checkStops(stops).isEmpty(), qPrintable(checkStops(stops)));
        QVERIFY(stops.contains(field) && stops.contains(log));
        QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name),
                 QStringLiteral("Найти в логах"));

        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!bar->isVisible());
        QVERIFY(sheet->isVisible());
        QVERIFY(log->hasActiveFocus());
        shell.key(Qt::Key_Escape);
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(shell.focused(), row);
    }

    void drawnTextIsRead_data()
    {
        QTest::addColumn<QString>("state");
        // Every screen state of screenStates(), and the states of words that come by themselves:
        // the tariffs with the service's plans, a subscriber's home card open, the error under
        // the field for a site of one's own, a toast over a sheet.
        for (const char *state : kScreenStates)
            QTest::newRow(state) << QString::fromLatin1(state);
        for (const char *state : {"tariff plans", "home card open", "domain error", "toast over the logs"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    // Every text drawn on the screen is the name or the description of a node on the tree that
    // stands for it, for an item around it or beside it: a screen reader can say whatever the
    // user sees. A message that comes by itself (the domain error, a toast) is an alert: on the
    // tree when it shows, whatever layer is up, and announced (shown and named anew) each time it
    // comes; the domain error comes into sight above the floating tab bar.
    void drawnTextIsRead()
    {
        QFETCH(QString, state);
        const StateStores stores(state, state == QLatin1String("domain error") ? tunnel::VPNRoutingMode::Sites
                                                                               : tunnel::VPNRoutingMode::Smart);
        ui::Theme::shared().setReduceMotion(true);
        const auto motion = qScopeGuard([] { ui::Theme::shared().setReduceMotion(false); });

        // A subscriber's home card comes from the home controller, which the plain window lacks.
        std::optional<ExpiredHome> home;
        std::optional<Shell> shell;
        FakeOnboarding onboarding;
        const bool onboard = state.startsWith(QLatin1String("onboarding"));
        QQuickWindow *w = nullptr;
        QList<QQuickItem *> scopes;
        if (state == QLatin1String("home card open")) {
            home.emplace();
            home->answer = R"({"main":{"main_title":"Velmora","main_text":"Подписка закончилась",
                                "btn_type":"redirect","sub_active":true},
                                "sub_panel":{"state":"active_recurring","valid_until":1830297600}})";
            QVERIFY(home->show());
            w = home->window;
            QTRY_VERIFY(findShownItem(w->contentItem(), "subscriptionText"));
            scopes << find(w, "tab0") << find(w, "tabBar");
        } else {
            shell.emplace(onboard ? QVariantMap{{"onboarding", QVariant::fromValue<QObject *>(&onboarding)}}
                                  : QVariantMap{});
            QVERIFY(shell->show());
            w = shell->window;
        }
        AlertListener listener(w);

        std::unique_ptr<transfer::TransferController> subscribed;
        PaymentHarness payment;
        std::optional<subscription::TariffScreenModel> plans;
        QPointer<QQuickItem> opener;
        QQuickItem *layer = nullptr;
        QQuickItem *alert = nullptr;
        if (state == QLatin1String("tariff plans")) {
            openState(*shell, QStringLiteral("tariffs"), opener, layer, subscribed);
            if (QTest::currentTestFailed()) return;
            plans.emplace(listedPlans(), payment.services());
            QQuickItem *screen = nullptr;
            QTRY_VERIFY((screen = findItem(layer, "tariffScreen")));
            screen->setProperty("model", QVariant::fromValue(&*plans));
            plans->appear();
            QTRY_VERIFY(findShownItem(screen, "plan2"));
        } else if (state == QLatin1String("domain error")) {
            shell->router.select(TabRouter::Tab::Modes);
            QQuickItem *field = nullptr;
            QTRY_VERIFY((field = findShownItem(w->contentItem(), "customDomainField")));
            // The field takes the focus (the view brings it to the middle of the screen), then the
            // user scrolls by hand until it lies just above the tab bar, and types.
            field->forceActiveFocus(Qt::MouseFocusReason);
            QQuickItem *scroll = find(w, "modesScroll");
            qreal settled = -1;
            QTRY_VERIFY([&] {
                const qreal now = scroll->property("contentY").toReal();
                const bool still = qFuzzyCompare(now + 1, settled + 1);
                settled = now;
                QTest::qWait(100);
                return still && !scroll->property("moving").toBool();
            }());
            const qreal barTop = find(w, "tabBar")->mapToScene(QPointF(0, 0)).y();
            const qreal fieldBottom = field->mapToScene(QPointF(0, field->height())).y();
            const qreal scale = find(w, "canvas")->scale();
            scroll->setProperty("contentY",
                                scroll->property("contentY").toReal() + (fieldBottom - (barTop - 12)) / scale);
            QVERIFY(std::abs(field->mapToScene(QPointF(0, field->height())).y() - (barTop - 12)) < 1);
            QVERIFY(field->hasActiveFocus());
            for (const char c : {'a', 'b', 'c'})
                QTest::keyClick(w, c);
            shell->key(Qt::Key_Return);
            QTRY_VERIFY((alert = findShownItem(w->contentItem(), "customDomainError")));
        } else if (state == QLatin1String("toast over the logs")) {
            openState(*shell, QStringLiteral("logs"), opener, layer, subscribed);
            if (QTest::currentTestFailed()) return;
            ui::OverlayToast toast = ui::OverlayToast::success(QStringLiteral("Логи очищены"), true);
            toast.duration.reset();
            ui::OverlayCenter::shared().show(toast);
            QTRY_VERIFY((alert = findShownItem(w->contentItem(), "toastText")));
            QTRY_COMPARE(shownOpacity(alert), 1.0);
            scopes << find(w, "overlayToast");
        } else if (shell) {
            openState(*shell, state, opener, layer, subscribed);
            if (QTest::currentTestFailed()) return;
        }
        // What the state put up over the window goes with it: the next state begins at rest.
        const auto closeLayers = qScopeGuard([&] {
            ui::OverlayCenter::shared().hideToast();
            ui::OverlayCenter::shared().dismissDialog(QStringLiteral("screenStates"));
            if (!layer || !shell) return;
            shell->key(Qt::Key_Escape);
            if (state == QLatin1String("logs with find bar")) shell->key(Qt::Key_Escape);
            QTRY_VERIFY(ui::FocusNavigator::shared().modalLayerOf(w) != layer);
        });
        QTest::qWait(400);

        if (layer)
            scopes << layer;
        else if (onboard)
            scopes << find(w, "onboardingLayer");
        else if (shell)
            scopes << find(w, QStringLiteral("tab%1").arg(int(shell->router.activeTab()))) << find(w, "tabBar");
        const QStringList faults = faultsOfUnreadTexts(w, scopes);
        QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(":\n") + faults.join(u'\n')));
        if (!alert) return;

        // The message is announced as it comes, on the tree, once.
        const QString message = alert->property("text").toString();
        QTRY_VERIFY2(listener.announced(message) >= 1,
                     qPrintable(state + ": not announced: " + message + "; heard: " + listener.said()));
        QVERIFY2(listener.heard.size() == 1, qPrintable(state + ": heard " + listener.said()));
        if (state == QLatin1String("domain error")) {
            // In sight, above the floating tab bar.
            const qreal barTop = find(w, "tabBar")->mapToScene(QPointF(0, 0)).y();
            const qreal bottom = alert->mapToScene(QPointF(0, alert->height())).y();
            QVERIFY2(bottom <= barTop,
                     qPrintable(QStringLiteral("the error ends at %1, under the bar at %2").arg(bottom).arg(barTop)));
            // Refused again, it is said again.
            const int before = listener.announced(message);
            shell->key(Qt::Key_Return);
            QTRY_VERIFY2(listener.announced(message) > before, "a second refusal is not announced");
        } else {
            // The same message given again is said again.
            const int before = listener.announced(message);
            ui::OverlayCenter::shared().show(ui::OverlayToast::success(message, true));
            QTRY_VERIFY2(listener.announced(message) > before, "the toast given again is not announced");
        }
    }

    void delayModalTextIsNotUnderTheBar_data() { addSizeRows(); }

    // The connection-delay modal is a full-height sheet: while it is up, at rest, the floating tab
    // bar lies over none of its text (the end of its check list, its tips card).
    void delayModalTextIsNotUnderTheBar()
    {
        QFETCH(bool, smallest);
        ExpiredHome home;
        home.answer = R"({"main":{"ccept":true,"main_title":"Velmora"}})";
        home.tunnel.install(QStringLiteral("[Interface]\nAddress = 10.0.0.2/32"));
        QVERIFY(home.show());
        QQuickWindow *w = home.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        home.controller->onSwitchToggled(true);
        QQuickItem *modal = nullptr;
        QTRY_VERIFY((modal = findItem(w->contentItem(), "delayModal")) && modal->isVisible());
        QTest::qWait(100);
        QQuickItem *bar = find(w, "tabBar");
        const QStringList covered = textsUnder(modal, bar);
        QVERIFY2(covered.isEmpty(), qPrintable("under the tab bar: " + covered.join(", ")));
        // Closed, it gives the bar back.
        home.controller->closeDelayModal();
        QTRY_VERIFY(bar->isVisible());
    }

    void delayModalOpensAtItsTop_data() { addSizeRows("byKeyboard", "pointer", "keyboard"); }

    // The connection-delay modal, scrolled to its end by the wheel and cancelled, opens again at
    // its top, its title and count in sight; the wheel turned on over its end scrolls nothing
    // behind it.
    void delayModalOpensAtItsTop()
    {
        QFETCH(bool, smallest);
        QFETCH(bool, byKeyboard);
        ExpiredHome home;
        home.answer = R"({"main":{"ccept":true,"main_title":"Velmora"}})";
        home.tunnel.install(QStringLiteral("[Interface]\nAddress = 10.0.0.2/32"));
        QVERIFY(home.show());
        QQuickWindow *w = home.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QQuickItem *homeScroller = find(w, "homeScroller");
        QTRY_VERIFY2(homeScroller->property("contentHeight").toReal() > homeScroller->height(),
                     "the home screen behind has nothing to scroll");
        const qreal homeAt = homeScroller->property("contentY").toReal();
        QQuickItem *toggle = find(w, "vpnSwitch");
        const auto open = [&] {
            if (byKeyboard) {
                toggle->forceActiveFocus(Qt::TabFocusReason);
                pressKey(w, Qt::Key_Space);
            } else {
                click(w, toggle);
            }
        };
        QQuickItem *modal = nullptr;
        for (int opening = 1; opening <= 2; ++opening) {
            open();
            QTRY_VERIFY((modal = findItem(w->contentItem(), "delayModal")) && modal->isVisible());
            // Once the focus has gone into it.
            QTest::qWait(300);
            QQuickItem *list = scrollingViewIn(modal);
            QVERIFY(list);
            const QRectF shown = sceneArea(list) & QRectF(0, 0, w->width(), w->height());
            for (const QString &text :
                 {QStringLiteral("Подготовка защищённого соединения"), QStringLiteral("Осталось 15 сек.")}) {
                QQuickItem *item = shownText(modal, text);
                QVERIFY2(item, qPrintable(text + " is not in the modal"));
                QVERIFY2(shown.contains(sceneArea(item)),
                         qPrintable(QStringLiteral("opening %1: \"%2\" at %3 of %4, the list scrolled to %5")
                                        .arg(opening)
                                        .arg(text)
                                        .arg(sceneArea(item).top())
                                        .arg(shown.bottom())
                                        .arg(list->property("contentY").toReal())));
            }
            // To its end and on.
            wheelOver(w, modal, 40);
            QTRY_VERIFY(list->property("atYEnd").toBool());
            QTRY_VERIFY(!list->property("moving").toBool());
            wheelOver(w, modal, 10);
            QTest::qWait(300);
            QVERIFY2(homeScroller->property("contentY").toReal() == homeAt,
                     qPrintable(QStringLiteral("opening %1: the home screen behind scrolled from %2 to %3")
                                    .arg(opening)
                                    .arg(homeAt)
                                    .arg(homeScroller->property("contentY").toReal())));
            if (byKeyboard) {
                pressKey(w, Qt::Key_Escape);
            } else {
                QQuickItem *cancel = find(w, "delayClose");
                QVERIFY(cancel && sceneArea(cancel).bottom() <= w->height());
                click(w, cancel);
            }
            QTRY_VERIFY(!modal->isVisible());
            QTRY_VERIFY(!home.controller->isSwitchOn());
        }
    }

    void failedLoadKeepsTheTitleWhole_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("smallest");
        for (const char *failure : {"KEYCHAIN_LOCKED", "SERVER_OVERLOAD"})
            for (const bool smallest : {false, true})
                QTest::addRow("%s, %s", failure, smallest ? "smallest size" : "default size")
                    << QString::fromLatin1(failure) << smallest;
    }

    // A failed load's card brought into view above the tab bar: the screen's title is shown
    // whole or scrolled away whole, never cut through.
    void failedLoadKeepsTheTitleWhole()
    {
        QFETCH(QString, failure);
        QFETCH(bool, smallest);
        ExpiredHome expired;
        expired.failure = failure;
        QVERIFY(expired.show());
        QQuickWindow *w = expired.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        QQuickItem *retry = nullptr;
        QTRY_VERIFY((retry = findItem(w->contentItem(), "customButton")) && retry->isVisible());
        QQuickItem *scroller = find(w, "homeScroller");
        QTest::qWait(400);
        QTRY_VERIFY(!scroller->property("moving").toBool());
        const qreal barTop = find(w, "tabBar")->mapToScene(QPointF(0, 0)).y();
        QVERIFY2(sceneArea(retry).bottom() <= barTop,
                 qPrintable(QStringLiteral("the button ends at %1, the bar begins at %2")
                                .arg(sceneArea(retry).bottom())
                                .arg(barTop)));
        QQuickItem *title = find(w, "homeTitle");
        const QRectF at = title->mapRectToItem(scroller, QRectF(0, 0, title->width(), title->height()));
        QVERIFY2(at.top() >= -0.5 || at.bottom() <= 0.5,
                 qPrintable(QStringLiteral("the title is cut: %1 to %2 in the view, scrolled to %3")
                                .arg(at.top())
                                .arg(at.bottom())
                                .arg(scroller->property("contentY").toReal())));
    }

    void fullDeviceIdBesideItsTitle_data() { addSizeRows(); }

    // Settings, "ID устройства" pressed: the whole identifier, cut in the middle where it does not
    // fit, lies right of the row's title, clear of it.
    void fullDeviceIdBesideItsTitle()
    {
        QFETCH(bool, smallest);
        Shell shell;
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        if (smallest) resizeToSmallest(w);
        if (QTest::currentTestFailed()) return;
        shell.router.select(TabRouter::Tab::Settings);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = findShownItem(w->contentItem(), "deviceIdRow")));
        QQuickItem *value = findItem(row, "rowValue");
        QQuickItem *title = shownText(row, QStringLiteral("ID устройства"));
        QVERIFY(value && title);
        const QString shortId = value->property("text").toString();
        row->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Return);
        QTRY_VERIFY(value->property("text").toString().size() > shortId.size());
        QTest::qWait(50);
        const qreal titleEnd = title->mapToScene(QPointF(title->property("contentWidth").toReal(), 0)).x();
        const qreal valueStart = sceneArea(value).left();
        QVERIFY2(
            valueStart >= titleEnd + 4,
            qPrintable(
                QStringLiteral("the identifier begins at %1, the title ends at %2").arg(valueStart).arg(titleEnd)));
        QVERIFY(sceneArea(value).right() <= sceneArea(row).right() + 0.5);
        QVERIFY(value->property("contentWidth").toReal() > 40);
    }

    // On a screen too short for the default size (800 x 500) the window opens at the size it
    // allows there, within its own limits, with its top left in the screen's free area and the
    // tab bar in sight; not at the default size until a resize.
    void opensWithinASmallScreen()
    {
        platform::NotificationHub hub;
        TabRouter::Environment env;
        env.notifications = &hub;
        TabRouter router(env);
        QQmlApplicationEngine engine;
        // Made on the small screen, as on a computer that has only that one, and placed where its
        // default height would run past the screen's bottom.
        QObject *small = smallScreenOf(engine);
        QVERIFY2(small, "no small screen");
        QuickWindowHost host(engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
                             {{"router", QVariant::fromValue(&router)},
                              {"screen", QVariant::fromValue(small)},
                              {"x", small->property("virtualX").toInt() + 40},
                              {"y", 100}});
        host.showMainWindow();
        QQuickWindow *w = host.window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(w->screen()->availableGeometry().height() < 600);
        const QRect free = w->screen()->availableGeometry();
        const QString size = QStringLiteral("%1x%2 at (%3, %4), limits %5x%6 to %7x%8 on %9x%10 at (%11, %12)")
                                 .arg(w->width())
                                 .arg(w->height())
                                 .arg(w->x())
                                 .arg(w->y())
                                 .arg(w->minimumWidth())
                                 .arg(w->minimumHeight())
                                 .arg(w->maximumWidth())
                                 .arg(w->maximumHeight())
                                 .arg(free.width())
                                 .arg(free.height())
                                 .arg(free.x())
                                 .arg(free.y());
        QVERIFY2(w->width() <= w->maximumWidth() && w->height() <= w->maximumHeight(), qPrintable(size));
        QVERIFY2(w->width() >= w->minimumWidth() && w->height() >= w->minimumHeight(), qPrintable(size));
        QVERIFY2(free.contains(w->framePosition()), qPrintable(size));
        QQuickItem *bar = nullptr;
        QTRY_VERIFY((bar = findItem(w->contentItem(), "tabBar")) && bar->isVisible());
        QVERIFY2(w->y() + sceneArea(bar).bottom() <= free.bottom() + 1, qPrintable(size));
    }

    // The onboarding's demo switch is the home screen's switch: the same track and knob, of the
    // same size before the page scales its picture to fit.
    void demoSwitchIsTheHomeSwitch()
    {
        QSizeF homeTrack;
        QSizeF homeKnob;
        {
            ExpiredHome home;
            QVERIFY(home.show());
            QQuickItem *sw = find(home.window, "vpnSwitch");
            QVERIFY(sw && sw->isVisible());
            homeTrack = sw->size();
            QQuickItem *background = sw->property("background").value<QQuickItem *>();
            QVERIFY(background && !background->childItems().isEmpty());
            homeKnob = background->childItems().first()->size();
        }
        platform::NotificationHub hub;
        TabRouter::Environment env;
        env.notifications = &hub;
        TabRouter router(env);
        FakeOnboarding onboarding;
        QQmlApplicationEngine engine;
        QuickWindowHost host(
            engine, QUrl("qrc:/qt/qml/Velmora/Shell/Main.qml"),
            {{"router", QVariant::fromValue(&router)}, {"onboarding", QVariant::fromValue<QObject *>(&onboarding)}});
        QQuickWindow *w = nullptr;
        QVERIFY(showActive(host, w));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = findItem(w->contentItem(), "heroDemoSwitch")) && row->isVisible());
        QQuickItem *track = nullptr;
        for (QQuickItem *child : row->childItems())
            if (!track && child->inherits("QQuickRectangle")) track = child;
        QVERIFY(track && !track->childItems().isEmpty());
        QCOMPARE(track->size(), homeTrack);
        QCOMPARE(track->childItems().first()->size(), homeKnob);
    }

    void tariffHeaderAsLaidOut_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The tariffs' header takes the icon's height; in dark, with the icon's glow, the glow circle's
    // height, raised by 10 points. What follows lies that far, plus the column's spacing, under the
    // top of the scrolling area.
    void tariffHeaderAsLaidOut()
    {
        QFETCH(bool, dark);
        ui::Theme::shared().setSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const auto light = qScopeGuard([] { ui::Theme::shared().setSetting(QStringLiteral("light")); });
        ExpiredHome expired;
        QVERIFY(expired.show());
        QVERIFY(expired.openTariffs());
        // The header is the first item of the screen's column, the plan list's; what follows it is
        // the first item shown after it. Measured from the bottom of the bar with the back button,
        // under which the content begins.
        QQuickItem *plans = nullptr;
        QTRY_VERIFY((plans = findItem(expired.tariffs(), "planList")));
        const QList<QQuickItem *> column = plans->parentItem()->childItems();
        QQuickItem *header = column.first();
        const auto next = std::find_if(column.begin() + 1, column.end(), [](QQuickItem *i) { return i->isVisible(); });
        QVERIFY(next != column.end());
        QQuickItem *bar = findItem(expired.tariffs(), "pushedBackButton")->parentItem();
        const auto below = [bar](QQuickItem *item) { return item->mapToItem(bar, QPointF(0, 0)).y() - bar->height(); };
        const qreal height = dark ? 160 : 95;
        const qreal raise = dark ? 10 : 0;
        QTRY_COMPARE(qRound(below(header)), qRound(-raise));
        QCOMPARE(header->height(), height);
        QTRY_COMPARE(qRound(below(*next)), qRound(height - raise + 16));
    }
    void chatSaysWhoWroteEachMessage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("state");
        // The answer has not come (the spinner), it came (the tick), the service refused the
        // message (the failure line and the notice from support under it).
        QTest::newRow("sending") << "later"
                                 << "Отправляется";
        QTest::newRow("sent") << "reply"
                              << "Отправлено";
        QTest::newRow("not sent") << "refused"
                                  << "Не удалось отправить";
    }

    // Each message of the chat is read with who wrote it, in the words "Вы" and "Поддержка"
    // (the chat's title), and the user's own with the state drawn beside it as its description;
    // the failure line is not read a second time.
    void chatSaysWhoWroteEachMessage()
    {
        QFETCH(QString, answer);
        QFETCH(QString, state);
        ChatWindow w;
        if (answer == QLatin1String("later"))
            w.chat.script = {support::test::Outcome::answer(QStringLiteral("Ответ"), 3'600'000)};
        else if (answer == QLatin1String("refused"))
            w.chat.script = {support::test::Outcome::code(QStringLiteral("server_error"))};
        else
            w.chat.script = {support::test::Outcome::answer(QStringLiteral("Проверим, одну минуту"))};
        w.open();
        if (QTest::currentTestFailed()) return;
        const QString mine = QStringLiteral("Не работает VPN");
        w.send(mine);

        const auto mineSaid = [&] {
            for (QAccessibleInterface *node : w.messages())
                if (node->text(QAccessible::Name) == QStringLiteral("Вы: ") + mine)
                    return node->text(QAccessible::Description) == state;
            return false;
        };
        QTRY_VERIFY2(w.later() && mineSaid(), qPrintable(w.said()));
        if (answer == QLatin1String("reply")) QTRY_VERIFY2(w.later() && w.messages().size() == 3, qPrintable(w.said()));
        if (answer == QLatin1String("refused")) {
            QTRY_VERIFY2(w.later() && w.messages().size() == 3, qPrintable(w.said()));
            QVERIFY(findShownItem(w.window->contentItem(), "failureBlock"));
        }
        // Everything else is from support and has no state.
        const QList<QAccessibleInterface *> messages = w.messages();
        int fromSupport = 0;
        for (QAccessibleInterface *node : messages) {
            const QString name = node->text(QAccessible::Name);
            if (name == QStringLiteral("Вы: ") + mine) continue;
            QVERIFY2(name.startsWith(QStringLiteral("Поддержка: ")) && name.size() > 11 &&
                         node->text(QAccessible::Description).isEmpty(),
                     qPrintable(w.said()));
            ++fromSupport;
        }
        QCOMPARE(fromSupport, messages.size() - 1);
        // The failure line is drawn, and said only with the message.
        if (answer == QLatin1String("refused")) {
            const QList<QAccessibleInterface *> nodes = exposedNodes(w.window);
            const int saying = int(std::count_if(nodes.begin(), nodes.end(), [&state](QAccessibleInterface *n) {
                return n->text(QAccessible::Name).contains(state) || n->text(QAccessible::Description).contains(state);
            }));
            QCOMPARE(saying, 1);
            // Shift+Tab from the composer reaches the notice's close button, named on the bus,
            // and Space takes the notice away.
            QQuickItem *close = findShownItem(w.window->contentItem(), "dismissErrorButton");
            QVERIFY(close);
            for (int i = 0; i < 8 && w.window->activeFocusItem() != close; ++i)
                w.shell->key(Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(w.window->activeFocusItem(), close);
            QCOMPARE(QAccessible::queryAccessibleInterface(close)->text(QAccessible::Name), QStringLiteral("Закрыть"));
            w.shell->key(Qt::Key_Space);
            QTRY_VERIFY2(w.later() && w.messages().size() == 2, qPrintable(w.said()));
        }
    }

    void chatReplyIsAnnounced_data()
    {
        QTest::addColumn<QString>("before");
        // The chat opens for the first time: its history is the welcome, made as it opens.
        QTest::newRow("first time") << "";
        // An earlier run's conversation, ending with support's answer, read from disk as it opens.
        QTest::newRow("earlier run") << "restart";
        // Support answered while the chat was closed: the answer is there when it opens.
        QTest::newRow("answered while closed") << "closed";
    }

    // A reply that comes while the user waits in the composer is announced as the client's other
    // messages that come by themselves are (an alert on the tree, shown and named anew), once,
    // with who wrote it; the focus stays in the composer. Opening the chat announces nothing, nor
    // does the history it opens with: only what comes after.
    // The card under the reply says its subtitle as well as its title.
    void chatReplyIsAnnounced()
    {
        QFETCH(QString, before);
        ChatWindow w;
        int history = 1;
        if (!before.isEmpty()) {
            w.chat.vm->loadMessagesIfNeeded();
            w.chat.script = {support::test::Outcome::answer(QStringLiteral("Проверим, одну минуту"))};
            w.chat.type(QStringLiteral("Не работает VPN"));
            history = 3;
            QTRY_VERIFY(w.later() && w.chat.vm->messageCount() == history && !w.chat.last().isUser());
            if (before == QLatin1String("restart")) {
                w.chat.restart();
                support::SupportChatViewModel::setShared(w.chat.vm.get());
            }
        }
        const QString reply = QStringLiteral("Управление подпиской и отмена автопродления — на странице подписки.");
        // Half a second on its way: the typing bubble shows meanwhile.
        w.chat.script = {support::test::Outcome::answer(reply, 500)};
        w.open();
        if (QTest::currentTestFailed()) return;
        AlertListener *listener = &*w.listener;
        QTRY_VERIFY2(w.messages().size() == history, qPrintable(w.said()));
        QVERIFY2(listener->heard.isEmpty(), qPrintable("opening the chat announced " + listener->said()));
        // Nor is a message of the history an alert a screen reader comes upon on the tree.
        for (QAccessibleInterface *node : w.messages())
            QVERIFY2(node->role() != QAccessible::AlertMessage, qPrintable(node->text(QAccessible::Name)));

        w.send(QStringLiteral("Как отменить подписку?"));
        QQuickItem *field = find(w.window, "messageField");
        QTRY_VERIFY2(w.later() && w.messages().size() == history + 2, qPrintable(w.said()));

        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = findShownItem(w.window->contentItem(), "card_manage")));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(card);
        QVERIFY(node);
        const QString cardSays = node->text(QAccessible::Name) + u' ' + node->text(QAccessible::Description);
        QVERIFY2(says(cardSays, wordsOf(QStringLiteral("Управление подпиской Тариф, автопродление, отмена"))),
                 qPrintable(cardSays));

        const QString said = QStringLiteral("Поддержка: ") + reply;
        QTRY_VERIFY2(listener->announced(said) == 1, qPrintable(listener->said() + "; " + w.said()));
        // The rows are made anew as the clock goes on: still once.
        for (int i = 0; i < 5; ++i)
            w.later();
        QTest::qWait(100);
        QVERIFY2(listener->heard.size() == 1, qPrintable(listener->said()));
        QVERIFY(field->hasActiveFocus());
    }

    // A long conversation opened in the window, on its scaled canvas: the chat's messages are a
    // list on the tree, in the box the list is drawn in, with an item for every row of the
    // conversation from the first turn on, in order, made or held back, each named with its row's
    // words; a made row's item lies where it is drawn, one held back has no box. A card the
    // keyboard is on is the one focused node.
    void chatListHasEveryRowFromTheStart()
    {
        ChatWindow w;
        w.chat.storage->saveMessages(support::test::longHistory(200, w.chat.clock.now().addSecs(-2 * 3600),
                                                                QStringLiteral("https://v.example/support/help")));
        w.open();
        if (QTest::currentTestFailed()) return;
        QVERIFY(std::abs(find(w.window, "canvas")->scale() - 1) > 0.05);
        support::ChatRowModel *model = w.chat.vm->rowModel();
        const QVariantList rows = model->rows();
        QVERIFY(rows.size() > 200);
        QQuickItem *listItem = find(w.window, "messageRows");
        QVERIFY(listItem);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(listItem);
        QVERIFY(list && exposedNodes(w.window).contains(list));
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Сообщения"));
        const auto asDrawn = [&w](QAccessibleInterface *node, QQuickItem *item) {
            const QRectF scene = sceneArea(item);
            const QRectF drawn(w.window->mapToGlobal(scene.topLeft()), scene.size());
            const QRect told = node->rect();
            return std::abs(told.x() - drawn.x()) <= 1.5 && std::abs(told.y() - drawn.y()) <= 1.5 &&
                   std::abs(told.width() - drawn.width()) <= 1.5 && std::abs(told.height() - drawn.height()) <= 1.5;
        };
        QVERIFY2(asDrawn(list, listItem), qPrintable(rectText(list->rect())));
        const auto everyRow = [&] {
            QVERIFY(list->childCount() >= int(rows.size()));
            for (int i = 0; i < rows.size(); ++i) {
                const QString words = support::test::wordsOfRow(rows.at(i));
                QAccessibleInterface *node = list->child(i);
                QVERIFY2(node, qPrintable(QString::number(i)));
                QCOMPARE(node->role(), QAccessible::ListItem);
                // Its name is its words, made or held back: a reader that takes a row's name
                // hears the same row the same way before and after it is made.
                QCOMPARE(node->text(QAccessible::Name), words);
                QCOMPARE(list->indexOfChild(node), i);
                QCOMPARE(node->parent(), list);
                if (QQuickItem *made = itemOf(node))
                    QVERIFY2(asDrawn(node, made), qPrintable(words + ": " + rectText(node->rect())));
                else
                    QVERIFY(node->rect().isEmpty() && !node->state().invisible);
            }
        };
        // As it opens, and once every row is made.
        everyRow();
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(model->hiddenRows(), 0, 30'000);
        everyRow();
        if (QTest::currentTestFailed()) return;

        // A card under a reply takes the keyboard: it is the one node the tree says is focused
        // (its row's item, whatever made it, is not).
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = findShownItem(w.window->contentItem(), "card_telegram")));
        card->forceActiveFocus(Qt::TabFocusReason);
        QStringList focused;
        for (QAccessibleInterface *node : exposedNodes(w.window))
            if (node->state().focused) focused << describe(node);
        QCOMPARE(focused, QStringList{describe(QAccessible::queryAccessibleInterface(card))});
    }

    void launchAtLoginFollowsTheTray_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        // What the desktop has as the client starts: no tray watcher, a watcher without a host,
        // one with a host. Each step changes it; the row follows each time.
        QTest::newRow("a tray comes and goes") << "none" << QStringList{"watcher with host", "watcher gone"};
        QTest::newRow("a host registers and leaves")
            << "watcher" << QStringList{"host registers", "host leaves", "host registers"};
        QTest::newRow("the tray goes and comes back")
            << "watcher with host" << QStringList{"watcher gone", "watcher with host"};
    }

    // The Settings row "Запускать при входе в систему" stands in for the tray's menu while the
    // desktop shows no tray: a tray host that comes later takes it away (the menu has the switch
    // then), and one that goes brings it back, on the screen as it is shown.
    void launchAtLoginFollowsTheTray()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        std::optional<StandInTrayWatcher> watcher;
        const auto make = [&watcher](bool host) {
            watcher.emplace(host);
            QVERIFY(watcher->registered);
        };
        if (start != QLatin1String("none")) make(start.endsWith(QLatin1String("with host")));
        if (QTest::currentTestFailed()) return;
        QTemporaryDir config;
        platform::XdgAutostart autostart(QStringLiteral("velmora"), config.path());
        app::LoginItem login(autostart);
        platform::QtTray desktop;
        Shell shell;
        TrayMenu::handLoginItem(desktop, &login, shell.host);
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        const QString title = QStringLiteral("Запускать при входе в систему");
        // The row as a keyboard and a screen reader meet it.
        const auto offered = [&] {
            const QList<QQuickItem *> cycle = tabCycle(w, true);
            const bool stop = std::any_of(cycle.begin(), cycle.end(), [](QQuickItem *item) {
                return item->objectName() == QLatin1String("launchAtLoginRow");
            });
            const QList<QAccessibleInterface *> nodes = exposedNodes(w);
            const bool read = std::any_of(nodes.begin(), nodes.end(), [&title](QAccessibleInterface *n) {
                return n->text(QAccessible::Name) == title;
            });
            return stop && read;
        };
        const auto hidden = [&] {
            QQuickItem *row = findItem(w->contentItem(), "launchAtLoginRow");
            return !row || !row->isVisible();
        };
        bool tray = start.endsWith(QLatin1String("with host"));
        QTRY_COMPARE(desktop.isAvailable(), tray);
        if (tray)
            QTRY_VERIFY(hidden() && !offered());
        else
            QTRY_VERIFY(offered());
        for (const QString &step : steps) {
            // Meanwhile the user changes it in the desktop's settings: the switch that comes back
            // shows the system's state now, not what it was when the menu last looked.
            if (tray) {
                if (autostart.status() == platform::Autostart::Status::Enabled)
                    QVERIFY(autostart.unregisterApp());
                else
                    QVERIFY(autostart.registerApp());
            }
            if (step == QLatin1String("watcher with host")) {
                make(true);
                if (QTest::currentTestFailed()) return;
                tray = true;
            } else if (step == QLatin1String("watcher gone")) {
                watcher.reset();
                tray = false;
            } else {
                tray = step == QLatin1String("host registers");
                watcher->setHost(tray);
            }
            QTRY_VERIFY2(desktop.isAvailable() == tray, qPrintable(step));
            if (tray)
                QTRY_VERIFY2(hidden() && !offered(), qPrintable(step + ": the row stays"));
            else
                QTRY_VERIFY2(offered(), qPrintable(step + ": no row"));
            if (!tray) {
                const bool enabled = autostart.status() == platform::Autostart::Status::Enabled;
                QQuickItem *row = findItem(w->contentItem(), "launchAtLoginRow");
                QAccessibleInterface *node = row ? QAccessible::queryAccessibleInterface(row) : nullptr;
                QVERIFY(node);
                QTRY_VERIFY2(bool(node->state().checked) == enabled,
                             qPrintable(step + (enabled ? ": the switch is off" : ": the switch is on")));
            }
        }
    }

    void launchAtLoginWithoutATray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no tray") << false;
        QTest::newRow("tray") << true;
    }

    // The tray's menu is the place of "Запускать при входе в систему"; a desktop without a tray
    // has the same switch on the Settings screen: reached by Tab, named, in the login item's
    // state, and flipping it writes or removes the autostart entry as the menu's item does. With
    // a tray the screen does not show it.
    void launchAtLoginWithoutATray()
    {
        QFETCH(bool, tray);
        QTemporaryDir config;
        platform::XdgAutostart autostart(QStringLiteral("velmora"), config.path());
        // As the application has it: the entry written on the item's own thread.
        app::LoginItem login(autostart, app::LoginItem::Writes::OnItsOwnThread);
        platform::FakeTray desktop;
        desktop.available = tray;
        Shell shell;
        TrayMenu::handLoginItem(desktop, &login, shell.host);
        QVERIFY(shell.show());
        QQuickWindow *w = shell.window;
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(find(w, "tab3")->property("item").value<QObject *>());
        QTest::qWait(300);
        const QString title = QStringLiteral("Запускать при входе в систему");
        const QList<QQuickItem *> cycle = tabCycle(w, true);
        const auto row = std::find_if(cycle.begin(), cycle.end(), [](QQuickItem *item) {
            return item->objectName() == QLatin1String("launchAtLoginRow");
        });
        if (tray) {
            QVERIFY2(row == cycle.end(), qPrintable(stopNames(cycle)));
            const QList<QAccessibleInterface *> nodes = exposedNodes(w);
            QVERIFY(std::none_of(nodes.begin(), nodes.end(),
                                 [&title](QAccessibleInterface *n) { return n->text(QAccessible::Name) == title; }));
            return;
        }
        QVERIFY2(row != cycle.end(), qPrintable(stopNames(cycle)));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(*row);
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), title);
        QCOMPARE(node->role(), QAccessible::CheckBox);
        QVERIFY(!node->state().checked);
        // Its long title is drawn beside the switch, not under it.
        QQuickItem *titleText = findItem(*row, "rowTitle");
        QQuickItem *knob = findItem(*row, "rowSwitch");
        QVERIFY(titleText && knob);
        QVERIFY2(drawnRect(titleText).right() <= drawnRect(knob).left(),
                 qPrintable(QStringLiteral("title to %1, switch from %2")
                                .arg(drawnRect(titleText).right())
                                .arg(drawnRect(knob).left())));

        // Space on it: the entry is written, as the menu's item writes it.
        (*row)->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Space);
        QTRY_VERIFY(login.isEnabled());
        QCOMPARE(autostart.status(), platform::Autostart::Status::Enabled);
        QTRY_VERIFY(node->state().checked);
        QVERIFY(QFileInfo::exists(autostart.entryPath()));
        // Turned off in the desktop's settings meanwhile: the screen shows it when it comes back.
        QVERIFY(autostart.unregisterApp());
        shell.router.select(TabRouter::Tab::Main);
        shell.router.select(TabRouter::Tab::Settings);
        QTRY_VERIFY(!node->state().checked);
        // On again, then off: the entry goes.
        (*row)->forceActiveFocus(Qt::TabFocusReason);
        shell.key(Qt::Key_Return);
        QTRY_VERIFY(node->state().checked);
        QCOMPARE(autostart.status(), platform::Autostart::Status::Enabled);
        shell.key(Qt::Key_Space);
        QTRY_VERIFY(!node->state().checked);
        QCOMPARE(autostart.status(), platform::Autostart::Status::NotRegistered);

        // The pointer: a click at the row's centre (where a screen reader's click aims, on its
        // title) flips it, as a click on its switch does, once; so does the row's press action.
        const auto flipped = [&](const QString &how, const std::function<void()> &act) {
            const bool was = login.isEnabled();
            act();
            QTRY_VERIFY2(login.isEnabled() != was, qPrintable(how + ": the switch stayed"));
            QTRY_VERIFY2(bool(node->state().checked) != was, qPrintable(how + ": the tree says it stayed"));
            QTest::qWait(50);
            QVERIFY2(login.isEnabled() != was && bool(node->state().checked) != was,
                     qPrintable(how + ": flipped back"));
            QTRY_COMPARE(autostart.status(),
                         was ? platform::Autostart::Status::NotRegistered : platform::Autostart::Status::Enabled);
        };
        const QPoint centre = centreOf(*row);
        QVERIFY(QRect(QPoint(), w->size()).contains(centre));
        QVERIFY(titleText->contains(titleText->mapFromScene(centre)) && !knob->contains(knob->mapFromScene(centre)));
        flipped(QStringLiteral("a click at the row's centre"), [&] { click(w, *row); });
        if (QTest::currentTestFailed()) return;
        flipped(QStringLiteral("a click on the switch"), [&] { click(w, knob); });
        if (QTest::currentTestFailed()) return;
        QVERIFY(node->actionInterface());
        flipped(QStringLiteral("the press action"),
                [&] { node->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); });
        if (QTest::currentTestFailed()) return;
        flipped(QStringLiteral("the toggle action"),
                [&] { node->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); });
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
