#pragma once

#include <QDBusVariant>
#include <QObject>

namespace ui {

// Whether the desktop is in dark mode. It asks the settings portal
// (org.freedesktop.appearance color-scheme) and follows its SettingChanged signal; without a
// portal answer it judges the application palette's window lightness and follows palette
// changes. It also reads the desktop's animation setting where the portal exposes it.
class SystemAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    explicit SystemAppearance(QObject *parent = nullptr);
    static SystemAppearance &shared();

    bool isDark() const { return m_isDark; }
    bool reduceMotion() const { return m_reduceMotion; }

signals:
    void isDarkChanged();
    void reduceMotionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void readPortal();
    void applyColorScheme(uint scheme);
    void applyAnimations(bool enabled);
    void setDark(bool dark);
    bool paletteIsDark() const;

    bool m_isDark = false;
    bool m_reduceMotion = false;
    bool m_portalAnswered = false;
};

} // namespace ui
