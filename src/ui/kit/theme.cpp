/*
 * Resolves the scheme and the motion and transparency preferences, and reports changes to them
 * through one signal, changed(). The store and the desktop's appearance feed in through the
 * constructor's connections, and the setters override values for the running process. isDark() and
 * reduceMotion() are worked out on each call, so no derived value needs refreshing.
 */
#include "ui/kit/theme.h"

#include "platform/defaults/keyvaluestore.h"
#include "ui/kit/colorhex.h"
#include "ui/kit/systemappearance.h"

#include <QGuiApplication>
#include <QJSEngine>

namespace ui {

Theme::Theme(platform::KeyValueStore *store, SystemAppearance *appearance, QObject *parent)
    : QObject(parent), m_store(store ? store : &platform::KeyValueStore::standard()),
      m_appearance(appearance ? appearance : &SystemAppearance::shared())
{
    readSetting();
    connect(m_store, &platform::KeyValueStore::changed, this, [this](const QString &key) {
        if (key == QLatin1String(settingKey)) readSetting();
    });
    connect(m_appearance, &SystemAppearance::isDarkChanged, this, &Theme::changed);
    connect(m_appearance, &SystemAppearance::reduceMotionChanged, this, &Theme::changed);
}

Theme &Theme::shared()
{
    static Theme *instance = new Theme(nullptr, nullptr, qApp);
    return *instance;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    Theme *theme = &shared();
    // Keeps the QML engine from deleting the instance that C++ callers share.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::readSetting()
{
    // A missing key counts as "system", so the desktop decides.
    setSetting(m_store->stringValue(QLatin1String(settingKey)).value_or(QStringLiteral("system")));
}

void Theme::setSetting(const QString &setting)
{
    if (setting == m_setting) return;
    m_setting = setting;
    emit changed();
}

bool Theme::isDark() const
{
    if (m_setting == QLatin1String("light")) return false;
    if (m_setting == QLatin1String("dark")) return true;
    return m_appearance->isDark();
}

bool Theme::reduceMotion() const
{
    // Follows the desktop until setReduceMotion() is first called; after that the value set there
    // wins, even false.
    return m_reduceMotion.value_or(m_appearance->reduceMotion());
}

void Theme::setReduceMotion(bool on)
{
    if (m_reduceMotion == on) return;
    m_reduceMotion = on;
    emit changed();
}

void Theme::setReduceTransparency(bool on)
{
    if (m_reduceTransparency == on) return;
    m_reduceTransparency = on;
    emit changed();
}

QColor Theme::hex(const QString &text) const
{
    return colorFromHex(text);
}

QColor Theme::alpha(const QColor &color, double opacity) const
{
    QColor c = color;
    // Scales the alpha already there: 0.5 with opacity 0.5 gives 0.25.
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace ui
