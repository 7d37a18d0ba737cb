#pragma once

#include "support/chatmessage.h"
#include "support/chatrowmodel.h"
#include "support/chattext.h"
#include "support/supportchaterrors.h"

#include "api/models/supportconfig.h"
#include "platform/clock/clock.h"
#include "ui/overlay/overlaydialog.h"
#include "ui/overlay/overlaytoast.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

#include <functional>
#include <optional>

namespace api {
class NetworkService;
}

namespace support {

class SupportChatStorage;

// What the chat needs from the rest of the application. SupportChatViewModel::shared() fills
// every member from the application's shared services; tests pass their own.
struct SupportChatEnvironment {
    platform::Clock *clock = nullptr;
    platform::Scheduler *scheduler = nullptr;
    SupportChatStorage *storage = nullptr;
    // Sends one message to the support endpoint; the reply text, none when the answer has none.
    // Throws what the request throws.
    std::function<QCoro::Task<std::optional<QString>>(QString)> send;
    // The main configuration's "is active" flag: the chat answers locally and reports nothing.
    std::function<bool()> isActive;
    std::function<QString()> mainDomain;
    // The service's own hosts: the operator card leads only to support pages on them.
    std::function<QStringList()> serviceHosts;
    std::function<bool()> vpnConnected;
    std::function<QString()> appVersion;
    std::function<QString()> systemVersion;
    std::function<void(const QMap<QString, QString> &)> track;
    std::function<void(const ui::OverlayToast &)> showToast;
    std::function<void(const QUrl &)> openURL;
    std::function<void(const ui::OverlayDialog &)> presentDialog;
    // The support block of the current main configuration; none when none is loaded.
    std::function<std::optional<api::SupportConfig>()> currentConfig;
    // A number in [0, 1) for the canned answer's extra delay.
    std::function<double()> random;
};

// Fills the members that come from the service: sending, the "is active" flag, the main domain,
// the service's hosts and the support block of the current configuration.
// `service` gives the service at each call.
void useService(SupportChatEnvironment &env, std::function<api::NetworkService &()> service);

// One card under a support message.
enum class ChatCard { ManageSubscription, Telegram, OperatorChat };

// The conversation behind the support chat screen: the messages, sending and retrying, the
// support-is-typing state, the idle restart and the action cards. One instance lives for the
// whole process, so leaving and re-entering the chat shows the same conversation. Main thread only.
class SupportChatViewModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SupportChat)
    QML_SINGLETON
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as a model the screen repeats over: a change reaches only the rows it touches.
    Q_PROPERTY(support::ChatRowModel *rowModel READ rowModel CONSTANT)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY rowsChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool isSupportTyping READ isSupportTyping NOTIFY isSupportTypingChanged)
    Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY isRetryingChanged)
    Q_PROPERTY(int typingDuration READ typingDuration NOTIFY typingDurationChanged)
    Q_PROPERTY(QString typingStatusText READ typingStatusText NOTIFY typingStatusTextChanged)
    Q_PROPERTY(QVariantList quickReplies READ quickRepliesModel NOTIFY quickRepliesChanged)
    Q_PROPERTY(bool showQuickReplies READ showQuickReplies NOTIFY showQuickRepliesChanged)
    Q_PROPERTY(int maxCharacters READ maxCharacters CONSTANT)
public:
    static constexpr int kMaxCharacters = 500;
    static constexpr platform::Duration kRetryDebounce{3000};
    static constexpr platform::Duration kInputReclear{0};
    static constexpr platform::Duration kInputLateReclear{150};
    static constexpr qint64 kDefaultSessionTTL = 86400;
    static QString emptyAnswerText();
    static QString confettiText();

    explicit SupportChatViewModel(SupportChatEnvironment environment, QObject *parent = nullptr);
    ~SupportChatViewModel() override;

    static SupportChatViewModel &shared();
    // QML's instance is the shared one, owned by C++.
    static SupportChatViewModel *create(QQmlEngine *, QJSEngine *);
    static void setShared(SupportChatViewModel *viewModel);

    // --- state ---------------------------------------------------------------------------------
    const QList<Message> &messages() const { return m_messages; }
    QString inputText() const { return m_inputText; }
    // Applies the composer's rules: at most 500 characters (user-perceived), no blank lines and no
    // leading line break.
    void setInputText(const QString &text);
    bool canSend() const;
    bool isSupportTyping() const { return m_isSupportTyping; }
    bool isRetrying() const { return m_isRetrying; }
    int typingDuration() const { return m_typingDuration; }
    QString typingStatusText() const;
    const QList<api::SupportQuickReply> &quickReplies() const { return m_quickReplies; }
    bool showQuickReplies() const;
    std::optional<QUuid> lastErrorMessageId() const { return m_lastErrorMessageId; }
    std::optional<QUuid> manageButtonMessageId() const { return m_manageButtonMessageId; }
    bool telegramButtonEnabled() const { return m_telegramButtonEnabled; }
    bool operatorButtonEnabled() const { return m_operatorButtonEnabled; }
    int maxCharacters() const { return kMaxCharacters; }
    int messageCount() const { return int(m_messages.size()); }

    // --- conversation --------------------------------------------------------------------------
    Q_INVOKABLE void loadMessagesIfNeeded();
    // The chat screen came on screen: the current support block applies, the screen is reported.
    Q_INVOKABLE void appear();
    // The chat screen left: the elapsed-time counter stops unless an answer is awaited.
    Q_INVOKABLE void disappear();
    // A new main configuration was published.
    void applyCurrentConfig();
    void apply(const std::optional<api::SupportConfig> &config);
    void sendMessage(const QString &text, std::optional<QUuid> retrying = std::nullopt);
    void retryMessage(const Message &message);
    Q_INVOKABLE void dismissError(const QString &id);
    Q_INVOKABLE void clearChat();
    // The trash button: asks first; confirming clears the chat.
    Q_INVOKABLE void requestClearChat();
    Q_INVOKABLE void stopTypingTimer();
    static bool isManageSubscriptionText(const QString &text);

    // --- composer ------------------------------------------------------------------------------
    Q_INVOKABLE void send();
    void sendQuickReply(const api::SupportQuickReply &reply);
    Q_INVOKABLE void sendQuickReply(const QString &id);
    QString debugText() const;

    // --- bubbles and cards ---------------------------------------------------------------------
    // The bubble's retry button: retries and then locks for 3 s with a countdown; taps while
    // locked do nothing. The lock belongs to the message, so it outlives redraws of the list.
    Q_INVOKABLE void tapRetry(const QString &id);
    int retryCountdown(const QUuid &id) const { return m_retryLocks.value(id).countdown; }
    // The newest replies with a messenger link and with a link to a support page on the service's
    // hosts: worked out once per change of the rows, read here.
    std::optional<QUuid> telegramButtonMessageId() const { return m_telegramOwner; }
    std::optional<QUuid> operatorButtonMessageId() const { return m_operatorOwner; }
    QList<ChatCard> inlineButtons(const Message &message) const;
    Q_INVOKABLE void activateCard(const QString &messageId, const QString &card);
    // The message as rich text, its outside text escaped before the markup is added.
    Q_INVOKABLE QString richText(const QString &id, bool dark) const;
    Q_INVOKABLE void copyText(const QString &id) const;
    Q_INVOKABLE static double typingDotScale(int index, double seconds);
    Q_INVOKABLE bool openLink(const QString &link);

    // The rows as the row model holds them (made when they changed, not on a read).
    QVariantList rows() const { return m_rowModel->rows(); }
    // The row of the last message; empty without one.
    Q_INVOKABLE QVariantMap lastMessageRow() const;
    ChatRowModel *rowModel() const { return m_rowModel; }
    // How many rows (messages and days) were made since the start: a change makes those it touched.
    quint64 rowsMade() const { return m_rowsMade; }
    // How many messages' texts a screen has had formatted (once a message, as its bubble is made).
    qsizetype textsFormatted() const { return m_formatted.size(); }
    QVariantList quickRepliesModel() const;

signals:
    // The rows are rebuilt for any reason (a configuration, a retry countdown, new messages).
    void rowsChanged();
    // The conversation itself changed: a message came, went or changed. The screen scrolls to the
    // end only on this.
    void messagesChanged();
    void inputTextChanged();
    void canSendChanged();
    void isSupportTypingChanged();
    void isRetryingChanged();
    void typingDurationChanged();
    void typingStatusTextChanged();
    void quickRepliesChanged();
    void showQuickRepliesChanged();
    // The manage-subscription card was tapped; the screen opens subscription management.
    void openManageSubscription();

private:
    struct RetryLock {
        int countdown = 0;
        platform::Scheduler::TimerId timer = 0;
    };
    // What a message's text links to, for the cards; the text it was read from.
    struct LinkFacts {
        QString text;
        bool telegram = false;
        bool support = false;
    };
    // A message's row as last made, and what it was made from.
    struct MadeRow {
        Message message;
        QList<ChatCard> cards;
        int countdown = 0;
        QString timeLabel;
        // The label is the time of day, which stays.
        bool labelFinal = false;
        QVariant row;
    };

    QDateTime now() const;
    void track(const QMap<QString, QString> &parameters = {});
    void setMessages(QList<Message> messages);
    void setTyping(bool typing);
    void setRetrying(bool retrying);
    void setTypingDuration(int seconds);
    void startTypingTimer();
    void scheduleTypingTick();
    void scheduleRetryTick(const QUuid &id);
    void handleSupportResponse(const std::optional<QString> &reply, const QUuid &target);
    void deliverSupportReply(const QString &reply, const QUuid &target);
    void handleSendError(const SendFailure &failure, const QUuid &target, bool isRetry);
    void showSendError(const QString &text, const QUuid &target, bool saveImmediately);
    void refreshManageButton();
    void removeErrorNotices();
    void setStatus(const QUuid &id, MessageStatus status);
    void appendLocalReply(const QString &text);
    // A request's answer arrives; false when the chat was cleared since it was sent.
    bool takeAnswer(quint64 generation);
    void emitDerived();
    // Works out the cards' messages once, brings the row model to the messages (making only the
    // rows that changed) and emits rowsChanged.
    void refreshRows();
    QVariantList currentRows();
    const LinkFacts &linkFacts(const Message &message);
    const Message *find(const QUuid &id) const;
    QStringList serviceHosts() const { return m_env.serviceHosts ? m_env.serviceHosts() : QStringList(); }

    SupportChatEnvironment m_env;
    // Brought up to date before rowsChanged is emitted.
    ChatRowModel *m_rowModel = nullptr;
    QList<Message> m_messages;
    QString m_inputText;
    bool m_isSupportTyping = false;
    bool m_isRetrying = false;
    std::optional<QUuid> m_lastErrorMessageId;
    int m_typingDuration = 0;
    QList<api::SupportQuickReply> m_quickReplies;
    std::optional<QUuid> m_manageButtonMessageId;
    bool m_telegramButtonEnabled = true;
    bool m_operatorButtonEnabled = true;
    bool m_manageButtonEnabled = true;
    std::optional<QDateTime> m_lastRetryTime;
    platform::Scheduler::TimerId m_typingTimer = 0;
    std::optional<qint64> m_sessionTTLSeconds;
    QHash<QUuid, RetryLock> m_retryLocks;
    mutable QHash<QUuid, QList<TextRun>> m_formatted;
    std::optional<QUuid> m_telegramOwner;
    std::optional<QUuid> m_operatorOwner;
    QStringList m_linkHosts;
    QHash<QUuid, LinkFacts> m_linkFacts;
    QHash<QUuid, MadeRow> m_madeRows;
    QHash<QDate, QVariant> m_dayRows;
    QDate m_dayRowsToday;
    quint64 m_rowsMade = 0;
    // Bumped by clearChat(): answers to requests of an earlier chat are dropped.
    quint64 m_generation = 0;
    int m_inFlight = 0;
    bool m_lastCanSend = false;
    bool m_lastShowQuickReplies = false;
    QString m_lastStatusText;
};

QString cannedSupportResponse();

} // namespace support
