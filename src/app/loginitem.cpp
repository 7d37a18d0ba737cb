/*
 * Changes the autostart entry, then reads its status back into a cached flag. With a thread of its
 * own, the change runs on a queue. That thread leaves the flag alone and posts the re-read to the
 * inbox made in the constructor.
 */
#include "app/loginitem.h"

#include "platform/autostart/autostart.h"
#include "platform/queue/serialqueue.h"

namespace app {

using Status = platform::Autostart::Status;

LoginItem::LoginItem(platform::Autostart &autostart, Writes writes, QObject *parent)
    : QObject(parent), m_autostart(autostart), m_writes(writes), m_answers(new platform::ThreadInbox(this))
{
    setFromSystem();
}

LoginItem::~LoginItem() = default;

void LoginItem::setFromSystem()
{
    const bool enabled = m_autostart.status() == Status::Enabled;
    // An unchanged status emits nothing, so repeated refreshes stay silent.
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    emit isEnabledChanged();
}

void LoginItem::refresh()
{
    setFromSystem();
}

bool LoginItem::change(platform::Autostart &autostart, bool enabled)
{
    if (!enabled) return autostart.unregisterApp();
    // An entry already enabled counts as success without being registered again.
    return autostart.status() == Status::Enabled || autostart.registerApp();
}

bool LoginItem::setEnabled(bool enabled)
{
    if (m_writes == Writes::OnCallersThread) {
        const bool ok = change(m_autostart, enabled);
        setFromSystem();
        return ok;
    }
    if (!m_writer) m_writer = std::make_unique<platform::ThreadQueue>(QStringLiteral("Login item"));
    // The item outlives the work: its destructor waits for the writer's thread, and an answer
    // still on its way goes with its inbox.
    m_writer->post([this, enabled] {
        // The result is dropped here; the status read afterwards shows whether the change took.
        change(m_autostart, enabled);
        m_answers->post([this] { setFromSystem(); });
    });
    return true;
}

} // namespace app
