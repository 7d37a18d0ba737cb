/*
 * Keeps the chip's state, signals real changes only, and returns a success to idle by timer.
 */
#include "home/serverchangechip.h"

#include "home/homeservices.h"

namespace home {

ServerChangeChip::ServerChangeChip(const HomeServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

void ServerChangeChip::setState(ServerChangeUI state)
{
    if (m_state == state) return;
    m_state = std::move(state);
    emit changed();
}

void ServerChangeChip::showSuccess(std::optional<QString> newIP)
{
    setState(ServerChangeUI::success(std::move(newIP)));
    // Successes at 0 s and 1 s: the timer at 2.5 s finds a newer generation and does nothing, the
    // one at 3.5 s clears.
    const qint64 generation = ++m_successGeneration;
    m_services.after(this, kSuccessHold, [this, generation] {
        if (m_successGeneration == generation && succeeded()) setState(ServerChangeUI::idle());
    });
}

void ServerChangeChip::finish()
{
    if (busy()) setState(ServerChangeUI::idle());
}

} // namespace home
