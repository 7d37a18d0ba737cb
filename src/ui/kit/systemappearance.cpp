#include "ui/kit/systemappearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace ui {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

} // namespace

SystemAppearance::SystemAppearance(QObject *parent) : QObject(parent)
{
    m_isDark = paletteIsDark();
    if (qApp) qApp->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
        readPortal();
    }
}

SystemAppearance &SystemAppearance::shared()
{
    static SystemAppearance *instance = new SystemAppearance(qApp);
    return *instance;
}

void SystemAppearance::readPortal()
{
    const auto ask = [this](const QString &ns, const QString &key, auto onValue) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
        call << ns << key;
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, onValue] {
            watcher->deleteLater();
            QDBusPendingReply<QVariant> reply = *watcher;
            if (!reply.isError()) onValue(unwrap(reply.value()));
        });
    };
    ask(appearanceNamespace, colorSchemeKey, [this](const QVariant &v) {
        m_portalAnswered = true;
        applyColorScheme(v.toUInt());
    });
    ask(interfaceNamespace, animationsKey, [this](const QVariant &v) { applyAnimations(v.toBool()); });
}

void SystemAppearance::onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    const QVariant v = unwrap(value.variant());
    if (ns == appearanceNamespace && key == colorSchemeKey) {
        m_portalAnswered = true;
        applyColorScheme(v.toUInt());
    } else if (ns == interfaceNamespace && key == animationsKey) {
        applyAnimations(v.toBool());
    }
}

// 1 prefers dark, 2 prefers light, 0 states no preference (the palette decides).
void SystemAppearance::applyColorScheme(uint scheme)
{
    if (scheme == 1)
        setDark(true);
    else if (scheme == 2)
        setDark(false);
    else
        setDark(paletteIsDark());
}

void SystemAppearance::applyAnimations(bool enabled)
{
    if (!enabled == m_reduceMotion) return;
    m_reduceMotion = !enabled;
    emit reduceMotionChanged();
}

bool SystemAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_portalAnswered)
        setDark(paletteIsDark());
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::setDark(bool dark)
{
    if (dark == m_isDark) return;
    m_isDark = dark;
    emit isDarkChanged();
}

bool SystemAppearance::paletteIsDark() const
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace ui
