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
    return {};
}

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

bool isReply(const Message &m)
{
    return m.role == SenderRole::Support && !m.isError;
}

} // namespace

std::optional<QUuid> SupportChatViewModel::telegramButtonMessageId() const
{
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (isReply(*it) && telegramLink(it->text)) return it->id;
    return std::nullopt;
}

std::optional<QUuid> SupportChatViewModel::operatorButtonMessageId() const
{
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (isReply(*it) && !telegramLink(it->text) && supportLink(it->text, serviceHosts())) return it->id;
    return std::nullopt;
}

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
        if (const std::optional<QUrl> url = supportLink(message->text, serviceHosts()); url && m_env.openURL)
            m_env.openURL(*url);
    }
}

QString SupportChatViewModel::richText(const QString &id, bool dark) const
{
    const QUuid uuid = QUuid::fromString(id);
    const Message *message = find(uuid);
    if (!message) return {};
    auto it = m_formatted.find(uuid);
    if (it == m_formatted.end()) it = m_formatted.insert(uuid, formatMessageText(message->text));
    RichTextStyle style;
    style.linkColor = message->isUser() && !dark ? ui::Theme::white() : ui::Theme::blueIn(dark);
    style.codeBackground = ui::Theme::codeFillIn(dark);
    return toRichText(*it, style);
}

void SupportChatViewModel::copyText(const QString &id) const
{
    const Message *message = find(QUuid::fromString(id));
    if (!message) return;
    ui::pasteboard::setString(message->text);
}

double SupportChatViewModel::typingDotScale(int index, double seconds)
{
    return support::typingDotScale(index, seconds);
}

bool SupportChatViewModel::openLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !m_env.openURL) return false;
    m_env.openURL(url);
    return true;
}

QVariantList SupportChatViewModel::rows() const
{
    QVariantList rows;
    const QDateTime current = now();
    for (const DayGroup &group : groupByDay(m_messages)) {
        rows.append(QVariantMap{
            {QStringLiteral("kind"), QStringLiteral("day")},
            {QStringLiteral("key"), QStringLiteral("day:") + group.day.toString(Qt::ISODate)},
            {QStringLiteral("label"), dayLabel(group.day.startOfDay(), current)},
        });
        for (const Message &m : group.messages) {
            QVariantList cards;
            for (const ChatCard card : inlineButtons(m))
                cards.append(cardModel(card));
            const QString id = m.id.toString(QUuid::WithoutBraces);
            rows.append(QVariantMap{
                {QStringLiteral("kind"), QStringLiteral("message")},
                {QStringLiteral("key"), id},
                {QStringLiteral("id"), id},
                {QStringLiteral("isUser"), m.isUser()},
                {QStringLiteral("isError"), m.isError},
                {QStringLiteral("status"), rawValue(m.status)},
                {QStringLiteral("text"), m.text},
                {QStringLiteral("timeLabel"), relativeTimeLabel(m.date, current)},
                {QStringLiteral("retryCountdown"), retryCountdown(m.id)},
                {QStringLiteral("cards"), cards},
            });
        }
    }
    return rows;
}

QVariantList SupportChatViewModel::quickRepliesModel() const
{
    QVariantList list;
    for (const api::SupportQuickReply &r : m_quickReplies)
        list.append(QVariantMap{{QStringLiteral("id"), r.id}, {QStringLiteral("label"), r.label}});
    return list;
}

} // namespace support
