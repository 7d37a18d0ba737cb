// The composer, the bubbles' actions and the rows the chat screen draws.

#include "support/chatlayout.h"
#include "support/chatlinks.h"
#include "support/supportchatstorage.h"
#include "support/supportchatviewmodel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>

namespace support {

namespace {

// Used by canSend(), send() and sendQuickReply(), so whitespace at either end counts as no text in
// all three.
QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

// m_inputText is stored before either signal, because canSend() and the field read it back; text
// that cleans to the stored value leaves the derived state alone.
void SupportChatViewModel::setInputText(const QString &text)
{
    const QString cleaned = cleanComposerInput(text, kMaxCharacters);
    if (cleaned == m_inputText) {
        // The field may still show what was cut away: tell it to read the value again.
        if (cleaned != text) emit inputTextChanged();
        return;
    }
    m_inputText = cleaned;
    emit inputTextChanged();
    emitDerived();
}

bool SupportChatViewModel::canSend() const
{
    return !trimmed(m_inputText).isEmpty() && !m_isSupportTyping;
}

// The wording follows the seconds counted in m_typingDuration while an answer is awaited: 4 still
// gives "Ожидайте ответа...", 5 gives "Обрабатывается...", 15 "Идет ответ..." and 30 "Почти
// готово...".
QString SupportChatViewModel::typingStatusText() const
{
    if (!m_isSupportTyping) return QCoreApplication::translate("support", "Сообщение...");
    if (m_typingDuration < 5) return QCoreApplication::translate("support", "Ожидайте ответа...");
    if (m_typingDuration < 15) return QCoreApplication::translate("support", "Обрабатывается...");
    if (m_typingDuration < 30) return QCoreApplication::translate("support", "Идет ответ...");
    return QCoreApplication::translate("support", "Почти готово...");
}

bool SupportChatViewModel::showQuickReplies() const
{
    // One message from the user hides the suggestions; support messages, including the replies to
    // the slash commands, do not.
    const bool userWrote =
        std::any_of(m_messages.begin(), m_messages.end(), [](const Message &m) { return m.isUser(); });
    return !userWrote && !m_quickReplies.isEmpty() && !m_isSupportTyping;
}

// Adds a support message without sending a request. The new list goes through setMessages() first,
// so the storage receives the list that already holds the reply.
void SupportChatViewModel::appendLocalReply(const QString &text)
{
    QList<Message> list = m_messages;
    list.append(Message::make(SenderRole::Support, text, now()));
    setMessages(list);
    m_env.storage->saveMessages(m_messages);
}

void SupportChatViewModel::send()
{
    const QString text = trimmed(m_inputText);
    if (text.isEmpty()) return;
    // A command matches in any letter case but must be the whole text: " /DEBUG " is a command,
    // while "/debug now" is sent as an ordinary message.
    const QString command = text.toLower();
    if (command == QLatin1String("/confetti")) {
        appendLocalReply(confettiText());
        setInputText(QString());
        return;
    }
    if (command == QLatin1String("/debug")) {
        // The text is built before the reply is appended, so its message count leaves this reply
        // out: with 4 messages it says 4, and the list then has 5.
        appendLocalReply(debugText());
        setInputText(QString());
        return;
    }
    setInputText(QString());
    // The field may hand back what it still held when the send was pressed: clear it once more on
    // the next turn and again a moment later.
    QPointer<SupportChatViewModel> self(this);
    // The scheduled calls hold a QPointer, since the view model may be destroyed before they run.
    for (const platform::Duration delay : {kInputReclear, kInputLateReclear})
        m_env.scheduler->schedule(delay, [self] {
            if (self) self->setInputText(QString());
        });
    sendMessage(text);
}

QString SupportChatViewModel::debugText() const
{
    // Calling an empty std::function throws, so each one is tested first; an unset one gives an
    // empty string or false here.
    const QString system = m_env.systemVersion ? m_env.systemVersion() : QString();
    const QString version = m_env.appVersion ? m_env.appVersion() : QString();
    const bool connected = m_env.vpnConnected && m_env.vpnConnected();
    const bool canned = m_env.isActive && m_env.isActive();
    return QCoreApplication::translate("support", "🔧 Отладочная информация:\n\n📱 Linux: ") + system +
           QCoreApplication::translate("support", "\n📦 Версия: ") +
           (version.isEmpty() ? QStringLiteral("Unknown") : version) + QStringLiteral("\n🔌 VPN: ") +
           (connected ? QCoreApplication::translate("support", "Подключен")
                      : QCoreApplication::translate("support", "Отключен")) +
           QCoreApplication::translate("support", "\n🌐 Сеть: Online\n💾 Сообщений: ") +
           QString::number(m_messages.size()) + QCoreApplication::translate("support", "\n🕐 Время: ") +
           QLocale(QLocale::Russian, QLocale::Russia).toString(now().toLocalTime().time(), QStringLiteral("HH:mm")) +
           QCoreApplication::translate("support", "\n\n✨ Режим: ") +
           (canned ? QCoreApplication::translate("support", "CCEPT (Фейковый)") : QStringLiteral("Production"));
}

void SupportChatViewModel::sendQuickReply(const api::SupportQuickReply &reply)
{
    const QString query = trimmed(reply.query);
    if (query.isEmpty()) return;
    track({{QStringLiteral("id"), reply.id}});
    sendMessage(query);
}

// Resolves the id that quickRepliesModel() gave the screen to the stored reply and its query; an
// unknown id does nothing. It returns right after sending, so the list is not walked further once
// the message has gone out.
void SupportChatViewModel::sendQuickReply(const QString &id)
{
    for (const api::SupportQuickReply &r : std::as_const(m_quickReplies)) {
        if (r.id == id) {
            sendQuickReply(r);
            return;
        }
    }
}

// --- bubbles ---------------------------------------------------------------------------------------

void SupportChatViewModel::tapRetry(const QString &id)
{
    const QUuid uuid = QUuid::fromString(id);
    const Message *message = find(uuid);
    // value() gives a default lock with countdown 0 for an id without one, and adds no entry to
    // the hash.
    if (!message || m_retryLocks.value(uuid).countdown > 0) return;
    // find() points into m_messages, which a retry may change, so the message is copied before the
    // call.
    const Message copy = *message;
    retryMessage(copy);
    // The retry may have taken the message out of the conversation; a lock is made only for one
    // that is still there.
    if (!find(uuid)) return;
    // The button shows 3 at once, 2 after one second and 1 after two; the third tick removes the
    // lock.
    m_retryLocks[uuid].countdown = 3;
    scheduleRetryTick(uuid);
    refreshRows();
}

// Each timer fires once and sets the next one while the countdown is above zero. The lock must
// exist before the call, because the tick works on the stored countdown.
void SupportChatViewModel::scheduleRetryTick(const QUuid &id)
{
    QPointer<SupportChatViewModel> self(this);
    m_retryLocks[id].timer = m_env.scheduler->schedule(platform::Duration(1000), [self, id] {
        if (!self) return;
        auto it = self->m_retryLocks.find(id);
        // The lock may have been dropped while the timer ran; the tick then ends the chain without
        // making the lock again.
        if (it == self->m_retryLocks.end()) return;
        it->timer = 0;
        // At 1 the decrement gives 0 and the entry is erased, which unlocks the button because
        // retryCountdown() reads 0 for an absent id.
        if (--it->countdown > 0)
            self->scheduleRetryTick(id);
        else
            self->m_retryLocks.erase(it);
        self->refreshRows();
    });
}

} // namespace support
