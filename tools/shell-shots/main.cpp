// velmora-shell-shots FOLDER: writes PNGs of the main window and of the tray menu in each
// connection state, in light and dark, as a user sees them. Run under a display (xvfb-run).

#include "app/loginitem.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "platform/autostart/autostart.h"
#include "platform/notify/notificationhub.h"
#include "platform/tray/tray.h"
#include "testing/fakeautostart.h"
#include "testing/faketray.h"

#include <QApplication>
#include <functional>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Opens the real shell window and builds the real tray menu over fixed doubles, then saves what
// they draw. For each colour scheme, main sets the palette, shows the window through its host and
// walks it with the router, a key press and property writes, taking a picture after each step. The
// steps depend on their order, since each starts from what the last one left on screen. After
// that, each of three tunnel states gets its own menu, shown as a QMenu and painted beside its
// icon. A window that does not appear ends the run with exit code 1.
Q_IMPORT_QML_PLUGIN(Velmora_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_UiPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_SubscriptionPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_HomePlugin)

namespace {

// The tunnel in a fixed state, for pictures.
class StillTunnel final : public app::TunnelPort {
public:
    // Set by main before the menu is built. Only state() follows it: vpnStatus() stays
    // Disconnected and the counters stay zero whatever is chosen here.
    app::TunnelState current = app::TunnelState::Disconnected;
    app::TunnelState state() const override { return current; }
    bool isConfigured() const override { return true; }
    quint64 bytesReceived() const override { return 0; }
    quint64 bytesSent() const override { return 0; }
    std::optional<QString> tunnelAddress() const override { return std::nullopt; }
    std::optional<QDateTime> connectDate() const override { return std::nullopt; }
    bool profileReady() const override { return true; }
    platform::netext::VPNStatus vpnStatus() const override { return platform::netext::VPNStatus::Disconnected; }
    // The requests finish at once and leave `current` alone, so no call can move the tunnel out of
    // the state being pictured.
    QCoro::Task<> connect(bool) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<> selfHealIfNeeded() override { co_return; }
    QCoro::Task<bool> checkConfigurationExists() override { co_return true; }
    void setConfigured(bool) override {}
    QCoro::Task<bool> removeConfiguration(QString) override { co_return false; }
};

// The Fusion style paints widgets from the palette, so these roles are enough to turn the QMenu
// dark without a style sheet.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1c, 0x1c, 0x1e), base(0x2c, 0x2c, 0x2e), text(0xf2, 0xf2, 0xf7);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    // No etched shadow under greyed text: it reads as a double line on a dark menu.
    p.setColor(QPalette::Disabled, QPalette::Light, window);
    // These must follow the general setters above: setColor without a group writes all three
    // colour groups and would overwrite the greys.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8e, 0x8e, 0x93));
    return p;
}

// Uses the enum's numeric value as an index, so the names must keep the enum's order and cover
// each of its values. The result becomes part of a file name.
const char *stateName(app::TunnelState s)
{
    static const char *const names[] = {"disconnected", "connecting", "connected", "disconnecting"};
    return names[int(s)];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString folder = app.arguments().value(1, QStringLiteral("shots"));
    QDir().mkpath(folder);
    // Read after Fusion is installed, because the palette belongs to the style, and kept because
    // the loop replaces the application's palette.
    const QPalette light = QApplication::style()->standardPalette();

    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : light);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // Declared in order of dependence: locals are destroyed in reverse, so the host and engine
        // are gone before the router and hub they use.
        platform::NotificationHub hub;
        app::TabRouter::Environment env;
        env.notifications = &hub;
        app::TabRouter router(env);
        QQmlApplicationEngine engine;
        app::QuickWindowHost host(engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Shell/Main.qml")),
                                  {{QStringLiteral("router"), QVariant::fromValue(&router)}});
        host.showMainWindow();
        // There may be no window at all, for instance if the QML failed to load, so the pointer is
        // tested before the wait.
        if (!host.window() || !QTest::qWaitForWindowExposed(host.window())) return 1;
        QTest::qWait(300);
        host.window()->grabWindow().save(folder + QStringLiteral("/shell-window-%1.png").arg(scheme));
        router.select(app::TabRouter::Tab::Settings);
        QTest::qWait(200);
        host.window()->grabWindow().save(folder + QStringLiteral("/shell-window-settings-%1.png").arg(scheme));

        QQuickWindow *window = host.window();
        // Waits first, so that the change made just before the call has been drawn. In dark,
        // save("modes-end") writes shell-window-modes-end-dark.png.
        const auto save = [&](const char *name) {
            QTest::qWait(400);
            window->grabWindow().save(folder +
                                      QStringLiteral("/shell-window-%1-%2.png").arg(QLatin1String(name), scheme));
        };
        // Searches depth first through visual children, since an item's QObject parent can differ
        // from its visual one. It is a std::function because the lambda has to call itself by
        // name. Null when nothing matches.
        const std::function<QQuickItem *(QQuickItem *, const QString &)> findIn = [&](QQuickItem *item,
                                                                                      const QString &name) {
            if (item->objectName() == name) return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = findIn(child, name)) return found;
            // All returns of a lambda without a declared type must agree, and a bare nullptr has a
            // type of its own.
            return static_cast<QQuickItem *>(nullptr);
        };
        const auto find = [&](const QString &name) { return findIn(window->contentItem(), name); };
        // Content 900 high in a viewport of 600 is moved to 300. A missing item, or content that
        // already fits, is left as it is.
        const auto scrollToEnd = [](QQuickItem *flickable) {
            if (!flickable) return;
            const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
            if (end > 0) flickable->setProperty("contentY", end);
        };
        // The keyboard's focus ring, on the first control of Settings.
        window->requestActivate();
        // A real key press, because focus that arrives by Tab carries a keyboard reason, which
        // focus set from code does not by default.
        QTest::keyClick(window, Qt::Key_Tab);
        save("settings-focus");
        // Settings at its end, over the tab bar; a confirmation dims the bar with the screen.
        scrollToEnd(find(QStringLiteral("settingsScroll")));
        save("settings-end");
        QObject *settings = find(QStringLiteral("settingsView"));
        // Without the view or its controller, the confirmation is skipped and the picture is still
        // taken.
        QObject *controller = settings ? settings->property("controller").value<QObject *>() : nullptr;
        if (controller) controller->setProperty("showDeleteKeyConfirm", true);
        save("settings-confirm");
        // Taken back before the tab changes, so that the confirmation does not stay up for the
        // later pictures.
        if (controller) controller->setProperty("showDeleteKeyConfirm", false);
        // Modes and home at their ends.
        router.select(app::TabRouter::Tab::Modes);
        QTest::qWait(300);
        scrollToEnd(find(QStringLiteral("modesScroll")));
        save("modes-end");
        router.select(app::TabRouter::Tab::Main);
        QTest::qWait(300);
        scrollToEnd(find(QStringLiteral("homeScroller")));
        save("home-end");
        // The connection-delay modal over home, at its last step.
        QQmlComponent modalComponent(&engine,
                                     QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/ConnectionDelayModal.qml")));
        QQuickItem *home = find(QStringLiteral("tab0"));
        // Creation is split in two so that the modal has its parent and size before
        // completeCreate() runs its completion handlers. The visual parent does not own it; this
        // pointer does.
        std::unique_ptr<QObject> modalObject(home ? modalComponent.beginCreate(engine.rootContext()) : nullptr);
        if (auto *modal = qobject_cast<QQuickItem *>(modalObject.get()); modal && home) {
            modal->setParentItem(home);
            modal->setSize(home->size());
            modalComponent.completeCreate();
            QTest::qWait(100);
            // The class is matched by its meta-object name, which needs no private Qt header. Only
            // direct children are looked at.
            for (QQuickItem *child : modal->childItems())
                if (child->inherits("QQuickFlickable")) scrollToEnd(child);
            save("delay-modal-end");
        }
        modalObject.reset();

        // One enabled login item serves all three menus, so the tunnel state is the only thing
        // that differs between them.
        platform::FakeAutostart autostart;
        autostart.current = platform::Autostart::Status::Enabled;
        app::LoginItem login(autostart);
        for (auto state : {app::TunnelState::Disconnected, app::TunnelState::Connecting, app::TunnelState::Connected}) {
            StillTunnel tunnel;
            tunnel.current = state;
            platform::FakeTray tray;
            app::TrayMenuEnvironment trayEnv;
            trayEnv.tunnel = &tunnel;
            trayEnv.loginItem = &login;
            app::TrayMenu menu(trayEnv, tray);
            // Must come before populate(), which fills the QMenu from the items the fake tray has
            // received.
            menu.install();
            QMenu qmenu;
            platform::QtTray::populate(&qmenu, tray.items);
            // popup() returns at once, whereas exec() would block here until the menu closed.
            qmenu.popup(QPoint(40, 40));
            QTest::qWait(150);
            QPixmap shot = qmenu.grab();
            // The icon the tray shows, drawn into the picture's corner.
            const QColor ink = dark ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x1c, 0x1c, 0x1e);
            // The width adds 8 of margin, 32 of icon, 8 of gap and 8 of margin, which is 56; the
            // height adds 8 above and below. A menu of 200 by 150 gives a picture of 256 by 166,
            // with the menu starting at x = 48.
            QPixmap framed(shot.width() + 56, shot.height() + 16);
            framed.fill(dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xe5, 0xe5, 0xea));
            QPainter p(&framed);
            p.drawPixmap(8, 8, app::TrayMenu::icon(state, false, ink).pixmap(32, 32));
            p.drawPixmap(48, 8, shot);
            // Ends painting before the pixmap is saved.
            p.end();
            framed.save(folder + QStringLiteral("/shell-tray-%1-%2.png").arg(QLatin1String(stateName(state)), scheme));
            qmenu.hide();
        }
    }
    return 0;
}
