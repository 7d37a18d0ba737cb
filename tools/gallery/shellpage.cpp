// The shell's page: the main window and the tray menu in each connection state, as a user sees
// them; the window also with the keyboard's focus ring on a control, under a modal dialog, scrolled
// to the end of the home and Modes screens, and with the connection-delay modal at its last step.
#include "shotwriter.h"
#include "ui/quickitems.h"

#include "app/loginitem.h"
#include "app/quickwindowhost.h"
#include "app/tabrouter.h"
#include "app/traymenu.h"
#include "platform/autostart/autostart.h"
#include "platform/notify/notificationhub.h"
#include "platform/tray/tray.h"
#include "routing/routingicons.h"
#include "testing/fakeautostart.h"
#include "testing/faketray.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

namespace gallery::shellpage {

// The tunnel in a fixed state, for pictures.
class StillTunnel final : public app::TunnelPort {
public:
    app::TunnelState current = app::TunnelState::Disconnected;
    app::TunnelState state() const override { return current; }
    bool isConfigured() const override { return true; }
    quint64 bytesReceived() const override { return 0; }
    quint64 bytesSent() const override { return 0; }
    std::optional<QString> tunnelAddress() const override { return std::nullopt; }
    std::optional<QDateTime> connectDate() const override { return std::nullopt; }
    bool profileReady() const override { return true; }
    platform::netext::VPNStatus vpnStatus() const override { return platform::netext::VPNStatus::Disconnected; }
    QCoro::Task<> connect(bool) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<> selfHealIfNeeded() override { co_return; }
    QCoro::Task<bool> checkConfigurationExists() override { co_return true; }
    void setConfigured(bool) override {}
    QCoro::Task<bool> removeConfiguration(QString) override { co_return false; }
};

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
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8e, 0x8e, 0x93));
    return p;
}

const char *stateName(app::TunnelState s)
{
    static const char *const names[] = {"disconnected", "connecting", "connected", "disconnecting"};
    return names[int(s)];
}

const app::TunnelState kTrayStates[] = {app::TunnelState::Disconnected, app::TunnelState::Connecting,
                                        app::TunnelState::Connected};

QString trayScenario(app::TunnelState state)
{
    return QStringLiteral("shell-tray-") + QLatin1String(stateName(state));
}

// The window scenarios: the tab each shows, and what it does there.
struct WindowScene {
    const char *name;
    app::TabRouter::Tab tab;
    enum class Step { None, Focus, Dialog, ScrollToEnd, DelayModal } step = Step::None;
};

const WindowScene kWindowScenes[] = {
    {"shell-window", app::TabRouter::Tab::Main},
    {"shell-window-settings", app::TabRouter::Tab::Settings},
    {"shell-window-focus", app::TabRouter::Tab::Settings, WindowScene::Step::Focus},
    {"shell-window-dialog", app::TabRouter::Tab::Settings, WindowScene::Step::Dialog},
    {"shell-window-home-end", app::TabRouter::Tab::Main, WindowScene::Step::ScrollToEnd},
    {"shell-window-modes-end", app::TabRouter::Tab::Modes, WindowScene::Step::ScrollToEnd},
    {"shell-window-delay-modal", app::TabRouter::Tab::Main, WindowScene::Step::DelayModal},
};

// The tall scrolling views under `root` (the screen's own, not a row's), scrolled to their end.
void scrollToEnd(QQuickItem *root, qreal minimumHeight)
{
    if (!root || !root->isVisible()) return;
    if (root->inherits("QQuickFlickable") && root->height() >= minimumHeight) {
        const qreal end = root->property("contentHeight").toReal() - root->height();
        if (end > 0) root->setProperty("contentY", end);
        return;
    }
    for (QQuickItem *child : root->childItems())
        scrollToEnd(child, minimumHeight);
}

// The window of one scheme: the palette is the widgets', the window is made anew over it.
struct Window {
    platform::NotificationHub hub;
    app::TabRouter router{[this] {
        app::TabRouter::Environment env;
        env.notifications = &hub;
        return env;
    }()};
    QQmlApplicationEngine engine;
    app::QuickWindowHost host{engine,
                              QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Shell/Main.qml")),
                              {{QStringLiteral("router"), QVariant::fromValue(&router)}}};

    // The Modes screen's service icons, as the application has them.
    Window() { routing::installRoutingImageProviders(engine); }
};

// The tray menu in one state, popped up.
struct Tray {
    StillTunnel tunnel;
    platform::FakeTray tray;
    std::unique_ptr<app::TrayMenu> menu;
    QMenu qmenu;
};

class ShellPage final : public gallery::Page {
public:
    bool open() override
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        m_light = QApplication::style()->standardPalette();
        m_autostart.current = platform::Autostart::Status::Enabled;
        m_login = std::make_unique<app::LoginItem>(m_autostart);
        return true;
    }
    QStringList scenarios() const override
    {
        QStringList names;
        for (const WindowScene &scene : kWindowScenes)
            names << QString::fromLatin1(scene.name);
        for (auto state : kTrayStates)
            names << trayScenario(state);
        return names;
    }
    void schemeChanged(const QString &scheme) override
    {
        m_tray.reset();
        m_modal.reset();
        m_window.reset();
        m_dark = scheme == QLatin1String("dark");
        QApplication::setPalette(m_dark ? darkPalette() : m_light);
    }
    void show(const QString &name) override
    {
        m_tray.reset();
        m_modal.reset();
        for (const WindowScene &scene : kWindowScenes) {
            if (name != QLatin1String(scene.name)) continue;
            // Each scene over a fresh window: no focus, dialog or scrolling left from the one before.
            m_window.reset();
            m_window = std::make_unique<Window>();
            m_window->host.showMainWindow();
            QQuickWindow *window = m_window->host.window();
            m_exposed = window && QTest::qWaitForWindowExposed(window);
            if (!m_exposed) return;
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window);
            // A click first: the focus ring shows only once the keyboard is used.
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(1, 1));
            m_window->router.setActiveTab(scene.tab);
            gallery::settle(400);
            act(scene.step, window, QStringLiteral("tab%1").arg(int(scene.tab)));
            return;
        }
        for (auto state : kTrayStates) {
            if (name != trayScenario(state)) continue;
            m_state = state;
            m_tray = std::make_unique<Tray>();
            m_tray->tunnel.current = state;
            app::TrayMenuEnvironment trayEnv;
            trayEnv.tunnel = &m_tray->tunnel;
            trayEnv.loginItem = m_login.get();
            m_tray->menu = std::make_unique<app::TrayMenu>(trayEnv, m_tray->tray);
            m_tray->menu->install();
            platform::QtTray::populate(&m_tray->qmenu, m_tray->tray.items);
            m_tray->qmenu.popup(QPoint(40, 40));
        }
    }
    int settleMs(const QString &name) const override
    {
        if (name == QLatin1String("shell-window")) return 300;
        return name.startsWith(QLatin1String("shell-window")) ? 600 : 150;
    }
    // The window scenes are the client's own window.
    QQuickWindow *window() const override { return m_window ? m_window->host.window() : nullptr; }
    QImage picture(const QString &name) override
    {
        if (name.startsWith(QLatin1String("shell-window")))
            return m_window && m_exposed ? m_window->host.window()->grabWindow() : QImage();
        if (!m_tray) return {};
        QPixmap shot = m_tray->qmenu.grab();
        // The icon the tray shows, drawn into the picture's corner.
        const QColor ink = m_dark ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x1c, 0x1c, 0x1e);
        QPixmap framed(shot.width() + 56, shot.height() + 16);
        framed.fill(m_dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xe5, 0xe5, 0xea));
        QPainter p(&framed);
        p.drawPixmap(8, 8, app::TrayMenu::icon(m_state, false, ink).pixmap(32, 32));
        p.drawPixmap(48, 8, shot);
        p.end();
        return framed.toImage();
    }

private:
    void act(WindowScene::Step step, QQuickWindow *window, const QString &screenName)
    {
        QQuickItem *screen = kittest::findItem(window->contentItem(), screenName);
        switch (step) {
        case WindowScene::Step::None:
            break;
        case WindowScene::Step::Focus:
            // The keyboard in use: Tab moves the focus to the screen's first controls, and the
            // ring shows around the one it rests on.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            break;
        case WindowScene::Step::Dialog:
            if (QQuickItem *settings = kittest::findItem(window->contentItem(), QStringLiteral("settingsView")))
                if (auto *controller = settings->property("controller").value<QObject *>())
                    controller->setProperty("showDeleteKeyConfirm", true);
            break;
        case WindowScene::Step::ScrollToEnd:
            scrollToEnd(screen, window->height() / 2.0);
            break;
        case WindowScene::Step::DelayModal: {
            // The modal over the home screen with its countdown run out: every check done, the
            // cancel button at its end, scrolled to.
            // It comes up inside the window, as the home screen shows it, and so takes the keyboard
            // and dims the tab bar.
            QQmlComponent component(&m_window->engine,
                                    QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Home/qml/ConnectionDelayModal.qml")));
            m_modal.reset(qobject_cast<QQuickItem *>(component.beginCreate(m_window->engine.rootContext())));
            if (!m_modal || !screen) {
                qWarning() << component.errorString();
                break;
            }
            m_modal->setProperty("countdown", 0);
            m_modal->setParentItem(screen);
            m_modal->setSize(screen->size());
            component.completeCreate();
            gallery::settle(200);
            scrollToEnd(m_modal.get(), window->height() / 2.0);
            break;
        }
        }
    }

    QPalette m_light;
    bool m_dark = false;
    platform::FakeAutostart m_autostart;
    std::unique_ptr<app::LoginItem> m_login;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<QQuickItem> m_modal;
    bool m_exposed = false;
    app::TunnelState m_state = app::TunnelState::Disconnected;
    std::unique_ptr<Tray> m_tray;
};

} // namespace gallery::shellpage

std::unique_ptr<gallery::Page> gallery::makeShellPage()
{
    return std::make_unique<shellpage::ShellPage>();
}
