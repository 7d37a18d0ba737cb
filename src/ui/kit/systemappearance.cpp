#include "ui/kit/systemappearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>

#include <functional>
#include <utility>

namespace ui {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");
// How long the first read may hold the start: a portal answers in a few milliseconds, and a
// missing one at once.
constexpr int kFirstReadWaitMs = 300;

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
        // QtDBus finds a slot's argument types by name; on Qt 6 QDBusVariant has a name only once
        // it is registered, and without one the signal never connects.
        qRegisterMetaType<QDBusVariant>();
        if (!bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                         SLOT(onPortalSettingChanged(QString, QString, QDBusVariant))))
            qWarning("appearance: the desktop's setting changes cannot be followed: %s",
                     qPrintable(bus.lastError().message()));
        readPortal();
    }
}

SystemAppearance &SystemAppearance::shared()
{
    static SystemAppearance *instance = new SystemAppearance(qApp);
    return *instance;
}

// The window is made after this, so its first frame already has the desktop's scheme: both values
// are asked at once and awaited together, for a short while. A portal that answers later still
// counts; one that is not there answers with an error at once.
void SystemAppearance::readPortal()
{
    const auto ask = [](const QString &ns, const QString &key) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
        call << ns << key;
        return QDBusConnection::sessionBus().asyncCall(call, 2000);
    };
    const std::pair<QDBusPendingCall, std::function<void(const QVariant &)>> reads[] = {
        {ask(appearanceNamespace, colorSchemeKey),
         [this](const QVariant &v) {
             m_portalAnswered = true;
             applyColorScheme(v.toUInt());
         }},
        {ask(interfaceNamespace, animationsKey), [this](const QVariant &v) { applyAnimations(v.toBool()); }}};

    QDeadlineTimer deadline(kFirstReadWaitMs);
    for (const auto &[call, onValue] : reads) {
        auto *watcher = new QDBusPendingCallWatcher(call, this);
        const auto take = [watcher, onValue = onValue] {
            watcher->deleteLater();
            QDBusPendingReply<QVariant> reply = *watcher;
            if (!reply.isError()) onValue(unwrap(reply.value()));
        };
        // Waits through the bus connection's own thread; nothing else of this thread runs meanwhile.
        while (!watcher->isFinished() && !deadline.hasExpired())
            QThread::msleep(2);
        if (watcher->isFinished())
            take();
        else
            connect(watcher, &QDBusPendingCallWatcher::finished, this, take);
    }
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
