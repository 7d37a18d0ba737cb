#pragma once

#include <QObject>

namespace platform {
class Autostart;
}

namespace app {

// Whether the application starts when the user logs in. `isEnabled` always shows what the system
// reported last, never merely what was asked for. Main thread.
class LoginItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    explicit LoginItem(platform::Autostart &autostart, QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // True when the system accepted the change.
    Q_INVOKABLE bool setEnabled(bool enabled);
    // Reads the system's status again (the tray menu does on every opening, the Settings screen
    // as it comes on screen).
    Q_INVOKABLE void refresh();

signals:
    void isEnabledChanged();

private:
    void setFromSystem();

    platform::Autostart &m_autostart;
    bool m_enabled = false;
};

} // namespace app
