/*
 * Runs the support chat: it loads the history, sends messages, takes in answers or failures and
 * keeps the view's derived state current. Sending, answering and failing each build a changed copy
 * of the list, pass it to setMessages(), which refreshes rows and signals, and then save it. An
 * answer arrives later and must pass takeAnswer(), which compares its generation with the current
 * one, so that a chat cleared meanwhile does not receive it. m_inFlight counts the current chat's
 * unanswered requests. Callbacks hold a QPointer because they can outlive the object.
 */
#include "support/supportchatviewmodel.h"

#include "support/chatlayout.h"
#include "support/chatlinks.h"
#include "support/supportchatstorage.h"

#include "home/homedialogs.h"
#include "platform/tasks/cancellation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace support {

QString SupportChatViewModel::emptyAnswerText()
{
    return QCoreApplication::translate("support", "Получен пустой ответ от сервера. Пожалуйста, повторите попытку.");
}

QString SupportChatViewModel::confettiText()
{
    return QCoreApplication::translate("support", "🎉 Сюрприз! Спасибо что пользуетесь нашим VPN! 🎊");
}

// Stands in for the service's answer when the environment's isActive() returns true; sendMessage()
// then makes no request.
QString cannedSupportResponse()
{
    return QCoreApplication::translate(
        "support",
        "Спасибо за обращение! Мы всегда рады помочь вам.\n\nНаша команда поддержки работает круглосуточно. Для "
        "получения подробной информации и помощи, пожалуйста, посетите наш официальный сайт: https://velmora.com\n\n"
        "Там вы найдете:\n• Подробные инструкции по использованию VPN\n• Ответы на часто задаваемые вопросы\n• "
        "Форму для связи с технической поддержкой\n• Актуальную информацию о наших сервисах\n\nМы ценим ваше "
        "доверие и всегда готовы помочь!");
}

SupportChatViewModel::SupportChatViewModel(SupportChatEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_rowModel(new ChatRowModel(this))
{
    // Records the starting text, so that the first emitDerived() signals only a real change.
    m_lastStatusText = typingStatusText();
}

SupportChatViewModel::~SupportChatViewModel()
{
    if (m_typingTimer) m_env.scheduler->cancel(m_typingTimer);
    for (const RetryLock &lock : std::as_const(m_retryLocks))
        if (lock.timer) m_env.scheduler->cancel(lock.timer);
}

QDateTime SupportChatViewModel::now() const
{
    return m_env.clock->now();
}

// Reports nothing while isActive() returns true, or when no tracker is set.
void SupportChatViewModel::track(const QMap<QString, QString> &parameters)
{
    if (m_env.isActive && m_env.isActive()) return;
    if (m_env.track) m_env.track(parameters);
}

const Message *SupportChatViewModel::find(const QUuid &id) const
{
    for (const Message &m : m_messages)
        if (m.id == id) return &m;
    return nullptr;
}

// Installs a new list and brings all that depends on it into line. Per-message data is cleaned
// first, then the rows are refreshed, and only then are signals sent, so listeners find a
// consistent state. It does not save; callers do that themselves.
void SupportChatViewModel::setMessages(QList<Message> messages)
{
    // Must be compared before the move below replaces the old list.
    const bool changed = messages != m_messages;
    m_messages = std::move(messages);
    // Forget locks, formatted text and rows of messages that are gone.
    QSet<QUuid> ids;
    ids.reserve(m_messages.size());
    for (const Message &m : std::as_const(m_messages))
        ids.insert(m.id);
    for (auto it = m_retryLocks.begin(); it != m_retryLocks.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // The timer id is lost with the entry, so the timer has to be cancelled before the erase.
        if (it->timer) m_env.scheduler->cancel(it->timer);
        it = m_retryLocks.erase(it);
    }
    const auto forgetGone = [&ids](auto &byId) {
        for (auto it = byId.begin(); it != byId.end();)
            it = ids.contains(it.key()) ? std::next(it) : byId.erase(it);
    };
    forgetGone(m_formatted);
    forgetGone(m_linkFacts);
    forgetGone(m_madeRows);
    refreshRows();
    if (changed) emit messagesChanged();
    emitDerived();
}

// Signals the computed properties whose value differs from the last one announced. The new value
// is stored before the signal, so a listener that leads back here does not trigger the same signal
// again.
void SupportChatViewModel::emitDerived()
{
    const bool sendable = canSend();
    if (sendable != m_lastCanSend) {
        m_lastCanSend = sendable;
        emit canSendChanged();
    }
    const bool chips = showQuickReplies();
    if (chips != m_lastShowQuickReplies) {
        m_lastShowQuickReplies = chips;
        emit showQuickRepliesChanged();
    }
    const QString status = typingStatusText();
    if (status != m_lastStatusText) {
        m_lastStatusText = status;
        emit typingStatusTextChanged();
    }
}

void SupportChatViewModel::setTyping(bool typing)
{
    if (m_isSupportTyping == typing) return;
    m_isSupportTyping = typing;
    emit isSupportTypingChanged();
    emitDerived();
}

void SupportChatViewModel::setRetrying(bool retrying)
{
    if (m_isRetrying == retrying) return;
    m_isRetrying = retrying;
    emit isRetryingChanged();
}

void SupportChatViewModel::setTypingDuration(int seconds)
{
    if (m_typingDuration == seconds) return;
    m_typingDuration = seconds;
    emit typingDurationChanged();
    emitDerived();
}

// --- first load, configuration -------------------------------------------------------------------

void SupportChatViewModel::loadMessagesIfNeeded()
{
    // Does nothing once messages are present, so repeated calls do not reload or expire a running
    // chat.
    if (!m_messages.isEmpty()) return;
    QList<Message> loaded = m_env.storage->loadMessages();

    // Only a chat the user has written in can expire; a lone welcome message stays however old it
    // is.
    const bool hasUser = std::any_of(loaded.begin(), loaded.end(), [](const Message &m) { return m.isUser(); });
    if (hasUser) {
        // The newest date is searched for, so the check does not depend on the order of the stored
        // messages. The list cannot be empty here, since it holds a user message.
        QDateTime latest = loaded.first().date;
        for (const Message &m : loaded)
            latest = std::max(latest, m.date);
        // A missing time-out or one below 1 uses the default. The configured value comes from
        // apply(), which therefore has to run before loading to have an effect. With 1800 s, a
        // chat whose newest message is 1801 s old is replaced, and one at exactly 1800 s is kept.
        const qint64 ttl = m_sessionTTLSeconds && *m_sessionTTLSeconds >= 1 ? *m_sessionTTLSeconds : kDefaultSessionTTL;
        if (double(latest.msecsTo(now())) / 1000.0 > double(ttl)) {
            const QList<Message> fresh{m_env.storage->makeWelcomeMessage()};
            m_env.storage->saveMessages(fresh);
            m_manageButtonMessageId.reset();
            m_lastErrorMessageId.reset();
            setMessages(fresh);
            track();
            return;
        }
    }

    // A message still marked as sending was cut off when the application last ended: nothing is
    // awaiting its answer any more, so it is offered for a retry.
    bool interrupted = false;
    for (Message &m : loaded) {
        if (m.isUser() && m.status == MessageStatus::Pending) {
            m.status = MessageStatus::Failed;
            interrupted = true;
        }
        if (m.isErrorNotice()) m_lastErrorMessageId = m.id;
    }
    // Statuses are corrected before this call so that the rows show the retry state at once. The
    // store is rewritten only if a status was changed.
    setMessages(loaded);
    if (interrupted) m_env.storage->saveMessages(m_messages);
    refreshManageButton();
}

// Takes over the server's switches and quick replies. Without a configuration the three buttons
// are on, the time-out returns to the default and there are no quick replies. A reply needs both a
// label and a query to be kept.
void SupportChatViewModel::apply(const std::optional<api::SupportConfig> &config)
{
    QList<api::SupportQuickReply> replies;
    if (config) {
        for (const api::SupportQuickReply &r : config->quickReplies)
            if (!r.label.isEmpty() && !r.query.isEmpty()) replies.append(r);
        m_manageButtonEnabled = config->manageSubscriptionButton;
        m_telegramButtonEnabled = config->telegramButton;
        m_operatorButtonEnabled = config->operatorButton;
        m_sessionTTLSeconds = config->ttlSeconds;
    } else {
        m_manageButtonEnabled = m_telegramButtonEnabled = m_operatorButtonEnabled = true;
        m_sessionTTLSeconds.reset();
    }
    if (!m_manageButtonEnabled) m_manageButtonMessageId.reset();
    if (replies != m_quickReplies) {
        m_quickReplies = replies;
        emit quickRepliesChanged();
    }
    refreshRows(); // the cards follow the switches
    emitDerived();
}

void SupportChatViewModel::applyCurrentConfig()
{
    apply(m_env.currentConfig ? m_env.currentConfig() : std::nullopt);
}

void SupportChatViewModel::appear()
{
    applyCurrentConfig();
    track({{QStringLiteral("screen"), QStringLiteral("support_chat")}});
    track();
}

void SupportChatViewModel::disappear()
{
    // While an answer is awaited the timer goes on, so the elapsed seconds are still right if the
    // user returns.
    if (!m_isSupportTyping) stopTypingTimer();
    track();
}

// --- sending ---------------------------------------------------------------------------------------

void SupportChatViewModel::removeErrorNotices()
{
    m_messages.removeIf([](const Message &m) { return m.isErrorNotice(); });
}

void SupportChatViewModel::setStatus(const QUuid &id, MessageStatus status)
{
    for (Message &m : m_messages) {
        if (m.id == id) {
            m.status = status;
            return;
        }
    }
}

// Sends a new message, or sends a failed one again when retrying holds its id. A new message
// removes the failed user messages; a retry removes the failed ones except its own. With A and B
// failed, retrying B drops A and sets B to pending, while writing C drops both and appends C.
void SupportChatViewModel::sendMessage(const QString &text, std::optional<QUuid> retrying)
{
    track();
    QList<Message> list = m_messages;
    if (retrying) {
        setRetrying(true);
        list.removeIf(
            [&](const Message &m) { return m.isUser() && m.status == MessageStatus::Failed && m.id != *retrying; });
    } else {
        list.removeIf([](const Message &m) { return m.isUser() && m.status == MessageStatus::Failed; });
    }
    list.removeIf([](const Message &m) { return m.isErrorNotice(); });
    m_lastErrorMessageId.reset();

    QUuid target;
    if (retrying) {
        // A retried message keeps its id, date and place in the list; only its status changes.
        target = *retrying;
        for (Message &m : list) {
            if (m.id == target) {
                m.status = MessageStatus::Pending;
                break;
            }
        }
    } else {
        const Message message = Message::make(SenderRole::User, text, now(), MessageStatus::Pending);
        target = message.id;
        list.append(message);
    }
    setMessages(list);
    // The message is on disk before it leaves, so neither a lost connection nor a crash loses it.
    m_env.storage->saveMessages(m_messages);

    startTypingTimer();
    setTyping(true);

    // Remembered with the request, so that takeAnswer() can tell whether clearChat() ran in the
    // meantime. Each increment of m_inFlight is matched by one takeAnswer() call, unless the chat
    // is cleared or destroyed first.
    const quint64 generation = m_generation;
    ++m_inFlight;
    const bool isRetry = retrying.has_value();

    if (m_env.isActive && m_env.isActive()) {
        const double extra = m_env.random ? m_env.random() : 0.0;
        // Gives a pause of 500 to 1500 ms: a random value of 0.5 gives 500 + 500 = 1000 ms. The
        // clamp keeps the range even if the source returns something outside 0 to 1.
        const platform::Duration delay{500 + qint64(std::floor(std::clamp(extra, 0.0, 1.0) * 1000.0))};
        QPointer<SupportChatViewModel> self(this);
        m_env.scheduler->schedule(delay, [self, target, generation] {
            if (!self || !self->takeAnswer(generation)) return;
            self->stopTypingTimer();
            self->setTyping(false);
            self->setRetrying(false);
            self->deliverSupportReply(cannedSupportResponse(), target);
        });
        return;
    }

    QPointer<SupportChatViewModel> self(this);
    // Copied out of the environment so that the task does not reach through this object, which may
    // be gone before the answer arrives.
    auto send = m_env.send;
    platform::startTask(nullptr, [self, send, text, target, generation, isRetry]() -> QCoro::Task<> {
        std::optional<QString> reply;
        std::optional<SendFailure> failure;
        // A thrown error is turned into a value, so that success and failure both go through the
        // same generation check below.
        try {
            reply = co_await send(text);
        } catch (...) {
            failure = SendFailure::from(std::current_exception());
        }
        if (!self || !self->takeAnswer(generation)) co_return;
        if (failure)
            self->handleSendError(*failure, target, isRetry);
        else
            self->handleSupportResponse(reply, target);
    });
}

// Decides whether an answer may still be used; callers must stop when it returns false. Suppose
// the chat is cleared during a request: the count is set to 0, so the late answer merely ends the
// typing state. If a new message has been sent since, the count is 1 and that message's typing
// state is left alone.
bool SupportChatViewModel::takeAnswer(quint64 generation)
{
    if (generation == m_generation) {
        m_inFlight = std::max(0, m_inFlight - 1);
        return true;
    }
    // An answer for a chat that has been cleared: the new chat never sees it. It still ends the
    // typing state unless a message of the new chat is waiting.
    if (m_inFlight == 0) {
        stopTypingTimer();
        setTyping(false);
        setRetrying(false);
    }
    return false;
}

void SupportChatViewModel::startTypingTimer()
{
    stopTypingTimer();
    scheduleTypingTick();
}

// The scheduler is asked for one tick at a time, and each tick requests the next. The id is zeroed
// as soon as the tick fires, so that stopTypingTimer() does not cancel a timer that has already
// run.
void SupportChatViewModel::scheduleTypingTick()
{
    QPointer<SupportChatViewModel> self(this);
    m_typingTimer = m_env.scheduler->schedule(platform::Duration(1000), [self] {
        if (!self) return;
        self->m_typingTimer = 0;
        self->setTypingDuration(self->m_typingDuration + 1);
        self->scheduleTypingTick();
    });
}

void SupportChatViewModel::stopTypingTimer()
{
    if (m_typingTimer) m_env.scheduler->cancel(m_typingTimer);
    m_typingTimer = 0;
    setTypingDuration(0);
}

// An empty or missing reply counts as a failure: the message is marked failed and a notice is
// shown, but no analytics reason is sent.
void SupportChatViewModel::handleSupportResponse(const std::optional<QString> &reply, const QUuid &target)
{
    stopTypingTimer();
    setTyping(false);
    setRetrying(false);
    if (reply && !reply->isEmpty())
        deliverSupportReply(*reply, target);
    else
        showSendError(emptyAnswerText(), target, false);
}

void SupportChatViewModel::deliverSupportReply(const QString &reply, const QUuid &target)
{
    QList<Message> list = m_messages;
    for (Message &m : list) {
        if (m.id == target) {
            m.status = MessageStatus::Sent;
            break;
        }
    }
    list.removeIf([](const Message &m) { return m.isErrorNotice(); });
    m_lastErrorMessageId.reset();
    const Message answer = Message::make(SenderRole::Support, reply, now());
    list.append(answer);
    // Set before setMessages(), so that the refreshed rows already take the marked answer into
    // account.
    if (m_manageButtonEnabled && isManageSubscriptionText(reply)) m_manageButtonMessageId = answer.id;
    setMessages(list);
    m_env.storage->saveMessages(m_messages);
    track();
}

void SupportChatViewModel::handleSendError(const SendFailure &failure, const QUuid &target, bool isRetry)
{
    stopTypingTimer();
    setTyping(false);
    setRetrying(false);
    if (const std::optional<QString> reason = classifyError(failure))
        track({{QStringLiteral("endpoint"), QStringLiteral("support_send")}, {QStringLiteral("reason"), *reason}});
    const QString domain = m_env.mainDomain ? m_env.mainDomain() : QString();
    // A first failure is saved at once, while a failed retry uses the delayed save, which merges
    // quick repeats into one write.
    showSendError(userMessage(failure, domain), target, !isRetry);
}

// Marks the message as failed and appends a notice in place of earlier ones, so the list ends with
// a single notice.
void SupportChatViewModel::showSendError(const QString &text, const QUuid &target, bool saveImmediately)
{
    QList<Message> list = m_messages;
    for (Message &m : list) {
        if (m.id == target) {
            m.status = MessageStatus::Failed;
            break;
        }
    }
    list.removeIf([](const Message &m) { return m.isErrorNotice(); });
    const Message notice = Message::make(SenderRole::Support, text, now(), MessageStatus::Sent, true);
    m_lastErrorMessageId = notice.id;
    list.append(notice);
    setMessages(list);
    if (saveImmediately)
        m_env.storage->saveMessages(m_messages);
    else
        m_env.storage->saveMessagesDebounced(m_messages);
}

// Refuses a retry when the message has not failed, when another retry is running, or when the last
// accepted one is too recent.
void SupportChatViewModel::retryMessage(const Message &message)
{
    if (message.status != MessageStatus::Failed) return;
    if (m_isRetrying) return;
    if (m_lastRetryTime) {
        const double elapsed = double(m_lastRetryTime->msecsTo(now())) / 1000.0;
        const double window = double(kRetryDebounce.count()) / 1000.0;
        if (elapsed < window) {
            // The rest is rounded up to whole seconds. With a window of 3 s and 1.2 s elapsed, 1.8
            // s remain and the toast says 2. The clamp also limits the number to 3 if the clock
            // was set back and the elapsed time is negative.
            const int wait = std::clamp(int(std::ceil(window - elapsed)), 1, 3);
            ui::OverlayToast toast;
            toast.id = QStringLiteral("chat_retry_debounce");
            toast.text = QCoreApplication::translate("support", "Подождите %1 сек").arg(wait);
            toast.style = ui::OverlayToastStyle::Warning;
            toast.haptic = true;
            toast.duration = 1.5;
            if (m_env.showToast) m_env.showToast(toast);
            return;
        }
    }
    // Recorded for accepted retries only, so impatient taps do not lengthen the wait.
    m_lastRetryTime = now();
    sendMessage(message.text, message.id);
}

void SupportChatViewModel::dismissError(const QString &id)
{
    const QUuid uuid = QUuid::fromString(id);
    QList<Message> list = m_messages;
    // Only the notice goes; the failed message itself stays and can still be retried.
    list.removeIf([&](const Message &m) { return m.isErrorNotice() && m.id == uuid; });
    m_lastErrorMessageId.reset();
    setMessages(list);
    m_env.storage->saveMessages(m_messages);
}

// Starts over with a stored welcome message. Raising the generation disowns requests still under
// way, and the count restarts at 0 for the new chat. The typing state is not touched here;
// takeAnswer() ends it when the old answer comes in.
void SupportChatViewModel::clearChat()
{
    const QList<Message> fresh{m_env.storage->makeWelcomeMessage()};
    m_env.storage->saveMessages(fresh);
    ++m_generation;
    m_inFlight = 0;
    m_lastErrorMessageId.reset();
    m_manageButtonMessageId.reset();
    setMessages(fresh);
}

void SupportChatViewModel::requestClearChat()
{
    // The dialog may be confirmed after this object is gone, so the callback checks the pointer
    // first.
    QPointer<SupportChatViewModel> self(this);
    if (m_env.presentDialog)
        m_env.presentDialog(home::HomeDialogs::chatClearConfirm([self] {
            if (self) self->clearChat();
        }));
}

// Looks for word stems, so that inflected Russian forms match: the stem for "subscription" plus
// one for cancelling, managing, auto-renewal or unsubscribing. "Как отменить подписку" contains
// "подписк" and "отмен" and matches; "Продлить подписку" has only the first and does not.
bool SupportChatViewModel::isManageSubscriptionText(const QString &text)
{
    const QString lower = text.toLower();
    if (!lower.contains(QStringLiteral("подписк"))) return false;
    for (const char *word : {"отмен", "управлен", "автопродл", "отписа"})
        if (lower.contains(QString::fromUtf8(word))) return true;
    return false;
}

void SupportChatViewModel::refreshManageButton()
{
    m_manageButtonMessageId.reset();
    if (m_manageButtonEnabled) {
        // Searched from the newest message back, so the button belongs to the latest matching
        // support answer. Error notices also carry the support role and have to be skipped
        // explicitly.
        for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
            if (it->role == SenderRole::Support && !it->isError && isManageSubscriptionText(it->text)) {
                m_manageButtonMessageId = it->id;
                break;
            }
        }
    }
    refreshRows();
}

} // namespace support
