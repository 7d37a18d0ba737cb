#pragma once

#include "support/chatmessage.h"

#include "platform/clock/clock.h"

#include <QList>
#include <QString>

namespace platform {
class KeyValueStore;
}

namespace support {

// Keeps the chat history in the standard defaults (one atomically replaced 0600 file). Main thread
// only. The chat view model is the only writer.
class SupportChatStorage {
public:
    static constexpr auto kMessagesKey = "supportChatMessages_v2";
    static QString welcomeText();
    static constexpr platform::Duration kCoalesceDelay{500};

    SupportChatStorage(platform::KeyValueStore &defaults, platform::Clock &clock, platform::Scheduler &scheduler);
    ~SupportChatStorage();
    SupportChatStorage(const SupportChatStorage &) = delete;
    SupportChatStorage &operator=(const SupportChatStorage &) = delete;

    static SupportChatStorage &shared();

    // The stored history, never empty: without a readable element it is one welcome message,
    // which is then stored. Elements that do not read are dropped one by one.
    QList<Message> loadMessages();
    // Writes the list now; a coalesced save still waiting is dropped, since this list is newer.
    void saveMessages(const QList<Message> &messages);
    // Writes 0.5 s after the first call of a burst; the write takes the list of the latest call.
    void saveMessagesDebounced(const QList<Message> &messages);

    bool savePending() const { return m_timer != 0; }
    Message makeWelcomeMessage() const;

private:
    platform::KeyValueStore &m_defaults;
    platform::Clock &m_clock;
    platform::Scheduler &m_scheduler;
    platform::Scheduler::TimerId m_timer = 0;
    QList<Message> m_pendingList;
};

} // namespace support
