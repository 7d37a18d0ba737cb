/*
 * Loads and saves the chat history as one encoded value in the key-value store. Loading falls back
 * to a stored welcome message when nothing readable is found. Saves are either immediate or
 * gathered behind a single timer, and m_timer tells whether a gathered save is waiting. An
 * immediate save cancels the waiting one, so an older list cannot overwrite a newer one.
 */
#include "support/supportchatstorage.h"

#include "platform/defaults/keyvaluestore.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSupportChat, "velmora.support.chat")

namespace support {

QString SupportChatStorage::welcomeText()
{
    return QCoreApplication::translate("support",
                                       "Здравствуйте! 👋 Опишите, что случилось, или выберите вопрос ниже — помогу.");
}

SupportChatStorage::SupportChatStorage(platform::KeyValueStore &defaults, platform::Clock &clock,
                                       platform::Scheduler &scheduler)
    : m_defaults(defaults), m_clock(clock), m_scheduler(scheduler)
{
}

SupportChatStorage::~SupportChatStorage()
{
    // The scheduled callback captures this object directly and must not fire after its
    // destruction.
    if (m_timer) m_scheduler.cancel(m_timer);
}

SupportChatStorage &SupportChatStorage::shared()
{
    static SupportChatStorage instance(platform::KeyValueStore::standard(), platform::Clock::shared(),
                                       platform::Scheduler::shared());
    return instance;
}

Message SupportChatStorage::makeWelcomeMessage() const
{
    return Message::make(SenderRole::Support, welcomeText(), m_clock.now());
}

QList<Message> SupportChatStorage::loadMessages()
{
    const QString key = QLatin1String(kMessagesKey);
    if (const std::optional<QByteArray> data = m_defaults.bytesValue(key)) {
        const DecodedMessages decoded = decodeMessages(*data);
        if (decoded.unreadable) qCWarning(lcSupportChat) << "stored chat history is not a JSON array";
        if (decoded.dropped > 0)
            qCWarning(lcSupportChat) << "dropped" << decoded.dropped << "unreadable messages of the stored chat";
        // A value that decodes to no messages is treated like a missing one and is replaced by the
        // welcome message below.
        if (!decoded.messages.isEmpty()) return decoded.messages;
    }
    const QList<Message> fresh{makeWelcomeMessage()};
    saveMessages(fresh);
    return fresh;
}

void SupportChatStorage::saveMessages(const QList<Message> &messages)
{
    if (m_timer) {
        m_scheduler.cancel(m_timer);
        m_timer = 0;
        m_pendingList.clear();
    }
    m_defaults.setBytes(QLatin1String(kMessagesKey), encodeMessages(messages));
}

void SupportChatStorage::saveMessagesDebounced(const QList<Message> &messages)
{
    m_pendingList = messages;
    // A waiting timer is left running, not restarted. Calls at 0, 200 and 400 ms lead to one write
    // at 500 ms with the list of the 400 ms call, so a steady stream of calls cannot put the write
    // off.
    if (m_timer) return;
    m_timer = m_scheduler.schedule(kCoalesceDelay, [this] {
        // Zeroed first because the timer has already fired: saveMessages() would otherwise cancel
        // it and clear the pending list. The list is moved out beforehand, leaving m_pendingList
        // empty for the next burst.
        m_timer = 0;
        const QList<Message> list = std::exchange(m_pendingList, {});
        saveMessages(list);
    });
}

} // namespace support
