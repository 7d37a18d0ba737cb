/*
 * Turns the state of the tunnel, the login item and the updater into a tray menu, an icon and a
 * tooltip. Static functions map a state to texts, opacity and icon; items() assembles the menu
 * from them and rebuild() hands everything to the tray. Signals of the tunnel and the login item
 * trigger rebuild(), while the updater is only polled, so its changes appear at the next rebuild.
 * Clicks run the actions stored in the items, which change the shared objects and not the menu
 * itself.
 */
#include "app/traymenu.h"

#include "app/loginitem.h"
#include "app/quickwindowhost.h"
#include "app/shellactions.h"
#include "app/windowhost.h"
#include "platform/clock/clock.h"
#include "platform/notify/notificationhub.h"
#include "platform/tasks/cancellation.h"

#include <QPainter>
#include <QPainterPath>

namespace app {

using platform::TrayMenuItem;

// The tunnel must not be null, because each rebuild reads its state. The login item and the window
// may be absent. Nothing is shown until install() runs.
TrayMenu::TrayMenu(Environment env, platform::Tray &tray, QObject *parent)
    : QObject(parent), m_env(std::move(env)), m_tray(tray)
{
    connect(m_env.tunnel, &TunnelPort::stateChanged, this, &TrayMenu::rebuild);
    connect(m_env.tunnel, &TunnelPort::configuredChanged, this, &TrayMenu::rebuild);
    if (m_env.loginItem) connect(m_env.loginItem, &LoginItem::isEnabledChanged, this, &TrayMenu::rebuild);
    // A refresh that finds a change comes back through isEnabledChanged, which rebuilds the menu.
    connect(&m_tray, &platform::Tray::menuAboutToShow, this, [this] {
        // The user may have changed the login item in the desktop's settings meanwhile.
        if (m_env.loginItem) m_env.loginItem->refresh();
    });
    connect(&m_tray, &platform::Tray::activated, this, [this] {
        if (m_env.window) m_env.window->showMainWindow();
    });
}

QString TrayMenu::statusText(TunnelState state)
{
    switch (state) {
    case TunnelState::Disconnected:
        return QStringLiteral("Отключено");
    case TunnelState::Connecting:
        return QStringLiteral("Подключение...");
    case TunnelState::Connected:
        return QStringLiteral("Защищено");
    case TunnelState::Disconnecting:
        return QStringLiteral("Отключение...");
    }
    return {};
}

// Three strengths tell the states apart: faint at 0.4 when disconnected, 0.65 during either
// transition, full when connected.
double TrayMenu::iconOpacity(TunnelState state)
{
    switch (state) {
    case TunnelState::Disconnected:
        return 0.4;
    case TunnelState::Connected:
        return 1.0;
    case TunnelState::Connecting:
    case TunnelState::Disconnecting:
        return 0.65;
    }
    return 1.0;
}

QString TrayMenu::connectTitle(TunnelState state)
{
    switch (state) {
    case TunnelState::Disconnected:
        return QStringLiteral("Подключить");
    case TunnelState::Connecting:
        return QStringLiteral("Подключение…");
    case TunnelState::Connected:
        return QStringLiteral("Отключить");
    case TunnelState::Disconnecting:
        return QStringLiteral("Отключение…");
    }
    return {};
}

// The title also decides whether items() adds the entry at all. An available update may lack a
// version and then gets the general wording; a ready one is expected to carry it. In the idle
// state only a postponed version brings the entry, so "2.1" postponed gives the same title as
// "2.1" ready to install.
std::optional<QString> TrayMenu::updateTitle(const UpdaterView &view)
{
    using K = UpdaterView::Kind;
    switch (view.kind) {
    case K::Available:
        return view.version.isEmpty() ? QStringLiteral("Обновить приложение")
                                      : QStringLiteral("Обновить до ") + view.version;
    case K::Downloading:
    case K::Extracting:
        return QStringLiteral("Загрузка обновления…");
    case K::ReadyToInstall:
        return QStringLiteral("Обновить до ") + view.version;
    case K::Idle:
        if (view.postponedVersion) return QStringLiteral("Обновить до ") + *view.postponedVersion;
        return std::nullopt;
    case K::Checking:
    case K::UpToDate:
    case K::Installing:
    case K::Failed:
        return std::nullopt;
    }
    return std::nullopt;
}

// A postponed version sets the badge in whatever state the updater is; an update that is merely
// available does not.
bool TrayMenu::showsBadge(const UpdaterView &view)
{
    return view.kind == UpdaterView::Kind::ReadyToInstall || view.postponedVersion.has_value();
}

QIcon TrayMenu::icon(TunnelState state, bool badge, const QColor &ink)
{
    QIcon icon;
    // Each size is drawn on its own instead of scaling one picture, so the tray can pick a pixmap
    // made for its size.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are in a 24 by 24 square. At size 48 the factor is 2, so the
        // shield, 16 units wide, covers 32 pixels.
        p.scale(size / 24.0, size / 24.0);
        p.setOpacity(iconOpacity(state));
        // A shield with a notch: the logo drawn as a monochrome template.
        QPainterPath shield;
        shield.moveTo(12, 2);
        shield.lineTo(20, 5);
        shield.lineTo(20, 11);
        shield.cubicTo(20, 16.5, 16.5, 20.5, 12, 22);
        shield.cubicTo(7.5, 20.5, 4, 16.5, 4, 11);
        shield.lineTo(4, 5);
        shield.closeSubpath();
        QPainterPath vee;
        vee.moveTo(8, 8.5);
        vee.lineTo(12, 16.5);
        vee.lineTo(16, 8.5);
        vee.lineTo(14, 8.5);
        vee.lineTo(12, 12.5);
        vee.lineTo(10, 8.5);
        vee.closeSubpath();
        // The notch is cut out of the shield, so it stays transparent and the panel shows through
        // it.
        const QPainterPath logo = shield.subtracted(vee);
        p.fillPath(logo, ink);
        // The shield's edge: a dark rim with a light line along it, at full strength. One of the two
        // stands out on whatever panel the icon lies, dark or light, however faint the state draws
        // the logo (the theme's symbolic icons, where they are installed, are drawn in the panel's
        // own colour instead).
        p.setOpacity(1.0);
        // Order matters: the wide dark line goes first and the light one on top. Both are centred
        // on the edge, so of the dark line's 1.5 units per side the light one covers 0.75, leaving
        // 0.75 dark on either side. The outer half still fits the square: the shield's tip at y =
        // 22 reaches 23.5.
        p.strokePath(shield, QPen(QColor(0, 0, 0, 210), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.strokePath(shield, QPen(QColor(255, 255, 255, 235), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (badge) {
            p.setOpacity(1.0);
            p.setBrush(ink);
            p.setPen(Qt::NoPen);
            // The dot fills the top right corner, from 18 to 24 across and 0 to 6 down, which is 4
            // pixels wide at size 16. It is drawn last so that it lies over the rim.
            p.drawEllipse(QRectF(18, 0, 6, 6));
        }
        // Painting has to end before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// The parts are joined in a fixed order, so connected with a badge ends in
// "connected-update-symbolic". Both transitions share "busy", just as they share one opacity. An
// icon theme has to use exactly these names to be found by rebuild().
QString TrayMenu::iconName(TunnelState state, bool badge)
{
    QString strength;
    switch (state) {
    case TunnelState::Connected:
        strength = QStringLiteral("connected");
        break;
    case TunnelState::Disconnected:
        strength = QStringLiteral("disconnected");
        break;
    case TunnelState::Connecting:
    case TunnelState::Disconnecting:
        strength = QStringLiteral("busy");
        break;
    }
    return QStringLiteral("velmora-tray-") + strength + (badge ? QStringLiteral("-update") : QString()) +
           QStringLiteral("-symbolic");
}

UpdaterView TrayMenu::updater() const
{
    return m_env.updater ? m_env.updater() : UpdaterView{};
}

QList<TrayMenuItem> TrayMenu::items() const
{
    // Read once, so that the title and the enabled flags of one menu agree. During a transition
    // the connect and server entries stay visible but disabled.
    const TunnelState state = m_env.tunnel->state();
    const bool busy = state == TunnelState::Connecting || state == TunnelState::Disconnecting;
    QList<TrayMenuItem> out;
    auto separator = [&out] {
        TrayMenuItem s;
        s.kind = TrayMenuItem::Kind::Separator;
        out.append(s);
    };
    // Returns a reference into the list so that the caller can add an action or a shortcut. The
    // next append may move the elements, so the reference must be used up before another item or
    // separator is added.
    auto item = [&out](TrayMenuItem::Kind kind, QString title, QString name, bool enabled = true) -> TrayMenuItem & {
        TrayMenuItem i;
        i.kind = kind;
        i.title = std::move(title);
        i.objectName = std::move(name);
        i.enabled = enabled;
        out.append(std::move(i));
        return out.last();
    };
    // Building the menu changes nothing here, but the actions call non-const methods later. They
    // keep plain pointers to this object, the window and the login item, which must therefore live
    // as long as the menu can be clicked.
    auto *self = const_cast<TrayMenu *>(this);

    item(TrayMenuItem::Kind::Text, statusText(state), QStringLiteral("trayStatus"));
    separator();
    item(TrayMenuItem::Kind::Button, connectTitle(state), QStringLiteral("trayConnect"), !busy).action = [self] {
        self->connectOrDisconnect();
    };
    item(TrayMenuItem::Kind::Button, QStringLiteral("Сменить сервер"), QStringLiteral("trayChangeServer"), !busy)
        .action = [self] { self->changeServer(); };
    separator();
    TrayMenuItem &login =
        item(TrayMenuItem::Kind::Toggle, QStringLiteral("Запускать при входе в систему"), QStringLiteral("trayLogin"));
    login.checked = m_env.loginItem && m_env.loginItem->isEnabled();
    LoginItem *loginItem = m_env.loginItem;
    login.toggled = [loginItem](bool on) {
        // The change rebuilds the menu, which may take this function away while it runs.
        LoginItem *item = loginItem;
        // Without a login item the switch stays off.
        if (!item) return false;
        item->setEnabled(on);
        // Answers with the state the login item reports after the attempt, which need not be the
        // one asked for.
        return item->isEnabled();
    };
    separator();
    const UpdaterView up = updater();
    // The separator is added together with the entry; otherwise a menu without an update would
    // show two in a row.
    if (const auto title = updateTitle(up)) {
        // While the update is being fetched or unpacked the entry is plain text that tells the
        // progress, not a button.
        const bool inert = up.kind == UpdaterView::Kind::Downloading || up.kind == UpdaterView::Kind::Extracting;
        item(inert ? TrayMenuItem::Kind::Text : TrayMenuItem::Kind::Button, *title, QStringLiteral("trayUpdate"))
            .action = [self] { self->runUpdateAction(); };
        separator();
    }
    WindowHost *window = m_env.window;
    item(TrayMenuItem::Kind::Button, QStringLiteral("Открыть Velmora"), QStringLiteral("trayOpen")).action = [window] {
        if (window) window->showMainWindow();
    };
    separator();
    TrayMenuItem &quit = item(TrayMenuItem::Kind::Button, QStringLiteral("Выйти"), QStringLiteral("trayQuit"));
    quit.shortcut = QStringLiteral("Ctrl+Q");
    quit.action = m_env.quit;
    return out;
}

void TrayMenu::rebuild()
{
    const TunnelState state = m_env.tunnel->state();
    m_tray.setMenu(items());
    const bool badge = showsBadge(updater());
    const QString name = iconName(state, badge);
    // The theme is asked first because a name it lacks would give an empty icon; the drawn one
    // uses a mid grey as its ink.
    m_tray.setIcon(QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : icon(state, badge, QColor(0x8e, 0x8e, 0x93)));
    m_tray.setToolTip(QStringLiteral("Velmora — ") + statusText(state));
}

void TrayMenu::handLoginItem(platform::Tray &tray, LoginItem *loginItem, QuickWindowHost &window)
{
    // Captures the tray and the window by reference, as the function outlives this call. The
    // window is the connection's context, so the connection ends with it; the login item is held
    // as a plain pointer and must outlive the window's use of it.
    const auto hand = [&tray, loginItem, &window] {
        window.setWindowProperty(QStringLiteral("loginItem"),
                                 QVariant::fromValue<QObject *>(tray.isAvailable() ? nullptr : loginItem));
    };
    hand();
    QObject::connect(&tray, &platform::Tray::availabilityChanged, &window, hand);
}

bool TrayMenu::install()
{
    // Filled before it is shown, so the icon does not appear without its picture and menu.
    rebuild();
    m_tray.show();
    return m_tray.isAvailable();
}

void TrayMenu::connectOrDisconnect()
{
    TunnelPort *tunnel = m_env.tunnel;
    WindowHost *window = m_env.window;
    // The task gets copies of the two pointers rather than reading them through this object.
    platform::startTask(this, [tunnel, window]() -> QCoro::Task<> { co_await toggleTunnel(*tunnel, window); });
}

void TrayMenu::changeServer()
{
    // A clock or hub that was not supplied is replaced by the shared one.
    requestServerChange(m_env.window, m_env.clock ? *m_env.clock : platform::Clock::shared(),
                        m_env.notifications ? *m_env.notifications : platform::NotificationHub::shared());
}

void TrayMenu::runUpdateAction()
{
    if (!m_env.updateAction) return;
    // Asks the updater again at the click instead of trusting the menu, which may be older: if an
    // available update has become ready since, the click sends "install". Every other state,
    // including idle with a postponed version, sends "check".
    switch (updater().kind) {
    case UpdaterView::Kind::Available:
        m_env.updateAction(QStringLiteral("msi"));
        break;
    case UpdaterView::Kind::ReadyToInstall:
        m_env.updateAction(QStringLiteral("install"));
        break;
    default:
        m_env.updateAction(QStringLiteral("check"));
        break;
    }
}

} // namespace app
