// The action cards under support messages and the rows the chat screen draws.

#include "support/chatlayout.h"
#include "support/chatlinks.h"
#include "support/supportchatviewmodel.h"

#include "ui/kit/pasteboard.h"
#include "ui/kit/theme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariantMap>

namespace support {

namespace {

// Under an hour a message's time label counts minutes (relativeTimeLabel); from then on it is the
// time of day.
constexpr qint64 kMinuteLabelsSecs = 3600;

// These words go out in each card's model and come back through activateCard(), which compares
// against the same function, so the two directions cannot drift apart.
QString cardWord(ChatCard card)
{
    switch (card) {
    case ChatCard::ManageSubscription:
        return QStringLiteral("manage");
    case ChatCard::Telegram:
        return QStringLiteral("telegram");
    case ChatCard::OperatorChat:
        return QStringLiteral("operator");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new card is not handled.
    return {};
}

// The map the screen draws a card from; its "card" entry is what activateCard() expects back on a
// tap.
QVariantMap cardModel(ChatCard card)
{
    switch (card) {
    case ChatCard::ManageSubscription:
        return {{QStringLiteral("card"), cardWord(card)},
                {QStringLiteral("title"), QCoreApplication::translate("support", "Управление подпиской")},
                {QStringLiteral("subtitle"), QCoreApplication::translate("support", "Тариф, автопродление, отмена")}};
    case ChatCard::Telegram:
        return {{QStringLiteral("card"), cardWord(card)},
                {QStringLiteral("title"), QCoreApplication::translate("support", "Поддержка в Telegram")},
                {QStringLiteral("subtitle"), QCoreApplication::translate("support", "Живой оператор, ответим быстро")}};
    case ChatCard::OperatorChat:
        return {{QStringLiteral("card"), cardWord(card)},
                {QStringLiteral("title"), QCoreApplication::translate("support", "Живой оператор")},
                {QStringLiteral("subtitle"), QCoreApplication::translate("support", "Открыть чат с поддержкой")}};
    }
    return {};
}

// Error notices can carry the support role too; leaving them out keeps them from owning the
// Telegram or operator card.
bool isReply(const Message &m)
{
    return m.role == SenderRole::Support && !m.isError;
}

} // namespace

// Keeps the link search to one run per message text: the entry is found by id and read again when
// the text differs. The result depends on m_linkHosts, so refreshRows() updates the hosts and
// clears the cache before calling this. The reference points into the hash and should be used
// before the next call, which may insert.
const SupportChatViewModel::LinkFacts &SupportChatViewModel::linkFacts(const Message &message)
{
    auto it = m_linkFacts.find(message.id);
    if (it == m_linkFacts.end() || it->text != message.text) {
        const bool telegram = telegramLink(message.text).has_value();
        // A messenger link wins: a text with both kinds gets telegram = true and support = false,
        // so one reply is not the owner of both cards.
        it = m_linkFacts.insert(
            message.id, {message.text, telegram, !telegram && supportLink(message.text, m_linkHosts).has_value()});
    }
    return *it;
}

// The order matters: hosts, then card owners, then rows, then the signal. currentRows() reads the
// owners through inlineButtons(), and listeners of rowsChanged read the finished model.
void SupportChatViewModel::refreshRows()
{
    // The service's hosts are asked once a change; the links read for other hosts are read again.
    const QStringList hosts = serviceHosts();
    if (hosts != m_linkHosts) {
        m_linkHosts = hosts;
        m_linkFacts.clear();
    }
    // The owners are found afresh each time, so a removed message or a changed text does not leave
    // a card behind.
    m_telegramOwner.reset();
    m_operatorOwner.reset();
    // Goes from the newest message back and stops once both owners are known. With A holding a
    // support link, then B a messenger link, then C plain text, B owns the Telegram card and A the
    // operator card.
    for (auto it = m_messages.crbegin(); it != m_messages.crend() && !(m_telegramOwner && m_operatorOwner); ++it) {
        if (!isReply(*it)) continue;
        const LinkFacts &facts = linkFacts(*it);
        if (!m_telegramOwner && facts.telegram) m_telegramOwner = it->id;
        if (!m_operatorOwner && facts.support) m_operatorOwner = it->id;
    }
    m_rowModel->update(currentRows());
    emit rowsChanged();
}

// The manage card can stand beside one of the other two, while Telegram and operator exclude each
// other. An empty owner equals no message id, so without an owner the card is absent.
QList<ChatCard> SupportChatViewModel::inlineButtons(const Message &message) const
{
    QList<ChatCard> cards;
    if (m_manageButtonMessageId && *m_manageButtonMessageId == message.id) cards.append(ChatCard::ManageSubscription);
    if (m_telegramButtonEnabled && telegramButtonMessageId() == message.id)
        cards.append(ChatCard::Telegram);
    else if (m_operatorButtonEnabled && operatorButtonMessageId() == message.id)
        cards.append(ChatCard::OperatorChat);
    return cards;
}

// The screen passes back just the message id and the card word; the link is read from the
// message's own text. An unknown id or word does nothing, and the tap is tracked before the link
// is looked up.
void SupportChatViewModel::activateCard(const QString &messageId, const QString &card)
{
    const Message *message = find(QUuid::fromString(messageId));
    if (!message) return;
    if (card == cardWord(ChatCard::ManageSubscription)) {
        track();
        emit openManageSubscription();
    } else if (card == cardWord(ChatCard::Telegram)) {
        track({{QStringLiteral("target"), QStringLiteral("support_telegram")}});
        if (const std::optional<QUrl> url = telegramLink(message->text); url && m_env.openURL) m_env.openURL(*url);
    } else if (card == cardWord(ChatCard::OperatorChat)) {
        track();
        // The hosts are asked again at the tap, so the link is matched against the current ones
        // and not those of the last refresh.
        if (const std::optional<QUrl> url = supportLink(message->text, serviceHosts()); url && m_env.openURL)
            m_env.openURL(*url);
    }
}

// The parsed runs are kept per message and colours are applied on each call, so switching between
// light and dark does not parse the text again. The cache is mutable because this method is const.
QString SupportChatViewModel::richText(const QString &id, bool dark) const
{
    const QUuid uuid = QUuid::fromString(id);
    const Message *message = find(uuid);
    if (!message) return {};
    auto it = m_formatted.find(uuid);
    if (it == m_formatted.end()) it = m_formatted.insert(uuid, formatMessageText(message->text));
    RichTextStyle style;
    // The user's own messages get white links in the light theme; every other case uses the
    // theme's blue.
    style.linkColor = message->isUser() && !dark ? ui::Theme::white() : ui::Theme::blueIn(dark);
    style.codeBackground = ui::Theme::codeFillIn(dark);
    return toRichText(*it, style);
}

// Copies the message's text as stored, without the markup of richText(); an unknown id leaves the
// clipboard as it was.
void SupportChatViewModel::copyText(const QString &id) const
{
    const Message *message = find(QUuid::fromString(id));
    if (!message) return;
    ui::pasteboard::setString(message->text);
}

double SupportChatViewModel::typingDotScale(int index, double seconds)
{
    // The namespace is needed: an unqualified call would find this member first and recurse
    // without end.
    return support::typingDotScale(index, seconds);
}

bool SupportChatViewModel::openLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !m_env.openURL) return false;
    m_env.openURL(url);
    // True means the link was handed to openURL, not that something opened it.
    return true;
}

// Builds the whole list, each day row followed by its messages, but reuses the stored row wherever
// its inputs are unchanged. m_rowsMade grows just for rows made anew.
QVariantList SupportChatViewModel::currentRows()
{
    QVariantList rows;
    rows.reserve(m_messages.size() + 1);
    // One reading of the clock serves the whole pass, so day labels and time labels agree even if
    // midnight falls during it.
    const QDateTime current = now();
    const QDate today = current.toLocalTime().date();
    // "Сегодня" and "Вчера" move with the day.
    if (today != m_dayRowsToday) {
        m_dayRows.clear();
        m_dayRowsToday = today;
    }
    for (const DayGroup &group : groupByDay(m_messages)) {
        auto day = m_dayRows.find(group.day);
        if (day == m_dayRows.end()) {
            ++m_rowsMade;
            day = m_dayRows.insert(
                group.day, QVariantMap{
                               {QStringLiteral("kind"), QStringLiteral("day")},
                               {QStringLiteral("key"), QStringLiteral("day:") + group.day.toString(Qt::ISODate)},
                               {QStringLiteral("label"), dayLabel(group.day.startOfDay(), current)},
                           });
        }
        rows.append(*day);
        for (const Message &m : group.messages) {
            const QList<ChatCard> cards = inlineButtons(m);
            const int countdown = retryCountdown(m.id);
            // operator[] adds an empty entry for a new message; its invalid row is what marks it
            // as not made yet.
            MadeRow &made = m_madeRows[m.id];
            // A label made an hour or more after the message is its time of day and stays; a newer
            // one counts minutes and is made again.
            const bool labelStays = made.row.isValid() && made.message.date == m.date && made.labelFinal;
            // For a message of 12:00, a row made at 12:59:59 is 3599 seconds old and its label is
            // worked out again next time; one made at 13:00:00 reaches 3600 and its label is then
            // reused.
            const QString timeLabel = labelStays ? made.timeLabel : relativeTimeLabel(m.date, current);
            // Everything the row shows is compared here, so a new input to the row must join this
            // test or the screen keeps the old row. A retry countdown going from 3 to 2 remakes
            // that one message's row.
            if (!made.row.isValid() || made.message != m || made.cards != cards || made.countdown != countdown ||
                made.timeLabel != timeLabel) {
                ++m_rowsMade;
                QVariantList cardModels;
                for (const ChatCard card : cards)
                    cardModels.append(cardModel(card));
                const QString id = m.id.toString(QUuid::WithoutBraces);
                // The values are matched to MadeRow's fields by position, so their order must
                // follow the struct.
                made = {m,
                        cards,
                        countdown,
                        timeLabel,
                        m.date.secsTo(current) >= kMinuteLabelsSecs,
                        QVariantMap{
                            {QStringLiteral("kind"), QStringLiteral("message")},
                            {QStringLiteral("key"), id},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("isUser"), m.isUser()},
                            {QStringLiteral("isError"), m.isError},
                            {QStringLiteral("status"), rawValue(m.status)},
                            {QStringLiteral("text"), m.text},
                            {QStringLiteral("timeLabel"), timeLabel},
                            {QStringLiteral("retryCountdown"), countdown},
                            {QStringLiteral("cards"), cardModels},
                        }};
            }
            rows.append(made.row);
        }
    }
    return rows;
}

// Searches from the end and skips day rows by their kind; without messages the map is empty.
QVariantMap SupportChatViewModel::lastMessageRow() const
{
    const QVariantList &rows = m_rowModel->rows();
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        QVariantMap row = it->toMap();
        if (row.value(QStringLiteral("kind")) == QStringLiteral("message")) return row;
    }
    return {};
}

// Gives the screen the id and label; the query stays here, and sendQuickReply() finds it again by
// id.
QVariantList SupportChatViewModel::quickRepliesModel() const
{
    QVariantList list;
    for (const api::SupportQuickReply &r : m_quickReplies)
        list.append(QVariantMap{{QStringLiteral("id"), r.id}, {QStringLiteral("label"), r.label}});
    return list;
}

} // namespace support
