#include "app/loginitem.h"

#include "platform/autostart/autostart.h"

namespace app {

using Status = platform::Autostart::Status;

LoginItem::LoginItem(platform::Autostart &autostart, QObject *parent) : QObject(parent), m_autostart(autostart)
{
    setFromSystem();
}

void LoginItem::setFromSystem()
{
    const bool enabled = m_autostart.status() == Status::Enabled;
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    emit isEnabledChanged();
}

void LoginItem::refresh()
{
    setFromSystem();
}

bool LoginItem::setEnabled(bool enabled)
{
    bool ok = true;
    if (enabled) {
        if (m_autostart.status() != Status::Enabled) ok = m_autostart.registerApp();
    } else {
        ok = m_autostart.unregisterApp();
    }
    setFromSystem();
    return ok;
}

} // namespace app
