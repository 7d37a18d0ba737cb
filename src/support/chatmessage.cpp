/*
 * Converts chat messages to and from their stored JSON form. Encoding and decoding share the key
 * names, the raw words for role and status, and the pair of date conversions, so a change to one
 * of these affects history already stored. Decoding judges each array element alone in decodeOne,
 * and decodeMessages counts the refused ones instead of failing the whole.
 */
#include "support/chatmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace support {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr qint64 kReferenceEpoch = 978'307'200;

// These keys are part of the stored format: after a renaming, older history would lose its
// required fields or fall back to defaults.
const QString kId = QStringLiteral("id");
const QString kRole = QStringLiteral("role");
const QString kText = QStringLiteral("text");
const QString kDate = QStringLiteral("date");
const QString kStatus = QStringLiteral("status");
const QString kIsError = QStringLiteral("isError");

bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

std::optional<Message> decodeOne(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    Message m;

    const QJsonValue id = o.value(kId);
    if (absent(id)) {
        m.id = QUuid::createUuid();
    } else {
        // The length test admits only the form without braces, which encodeMessages writes; with
        // braces it would be 38 characters. The null check below refuses text that does not parse,
        // and the all-zero id too.
        if (!id.isString() || id.toString().size() != 36) return std::nullopt;
        m.id = QUuid::fromString(id.toString());
        if (m.id.isNull()) return std::nullopt;
    }

    const QJsonValue role = o.value(kRole);
    if (!role.isString()) return std::nullopt;
    const std::optional<SenderRole> r = senderRoleFromRaw(role.toString());
    if (!r) return std::nullopt;
    m.role = *r;

    const QJsonValue text = o.value(kText);
    if (!text.isString()) return std::nullopt;
    m.text = text.toString();

    const QJsonValue date = o.value(kDate);
    // The check for a finite number comes first because rounding to an integer has no defined
    // result for infinity or NaN.
    if (!date.isDouble() || !std::isfinite(date.toDouble())) return std::nullopt;
    m.date = dateFromReferenceSeconds(date.toDouble());

    const QJsonValue status = o.value(kStatus);
    if (!absent(status)) {
        if (!status.isString()) return std::nullopt;
        const std::optional<MessageStatus> s = messageStatusFromRaw(status.toString());
        if (!s) return std::nullopt;
        m.status = *s;
    }

    const QJsonValue isError = o.value(kIsError);
    if (!absent(isError)) {
        if (!isError.isBool()) return std::nullopt;
        m.isError = isError.toBool();
    }
    return m;
}

} // namespace

QString rawValue(SenderRole role)
{
    return role == SenderRole::User ? QStringLiteral("user") : QStringLiteral("support");
}

QString rawValue(MessageStatus status)
{
    switch (status) {
    case MessageStatus::Pending:
        return QStringLiteral("pending");
    case MessageStatus::Sent:
        return QStringLiteral("sent");
    case MessageStatus::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

std::optional<SenderRole> senderRoleFromRaw(const QString &raw)
{
    // Searching through rawValue keeps each word in one place; the match is exact, including case.
    // A new enumerator must be added to this list too, or its stored word will not read back.
    for (const SenderRole r : {SenderRole::User, SenderRole::Support})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

std::optional<MessageStatus> messageStatusFromRaw(const QString &raw)
{
    for (const MessageStatus s : {MessageStatus::Pending, MessageStatus::Sent, MessageStatus::Failed})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

Message Message::make(SenderRole role, const QString &text, const QDateTime &now, MessageStatus status, bool isError)
{
    // The values follow the field order of Message, so reordering its fields means reordering
    // these.
    return Message{QUuid::createUuid(), role, text, now, status, isError};
}

double referenceSeconds(const QDateTime &date)
{
    // The subtraction is done in whole milliseconds, before the division: 978307201500 ms since
    // the Unix epoch becomes 1.5.
    return double(date.toMSecsSinceEpoch() - kReferenceEpoch * 1000) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Rounding, not truncating, brings back the same millisecond when the stored fraction has no
    // exact binary form and lands just below it.
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpoch * 1000 + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QByteArray encodeMessages(const QList<Message> &messages)
{
    QJsonArray array;
    for (const Message &m : messages) {
        // Every key is written, defaults included. QUuid gives lower-case digits, hence the
        // upper-casing.
        array.append(QJsonObject{
            {kId, m.id.toString(QUuid::WithoutBraces).toUpper()},
            {kRole, rawValue(m.role)},
            {kText, m.text},
            {kDate, referenceSeconds(m.date)},
            {kStatus, rawValue(m.status)},
            {kIsError, m.isError},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

DecodedMessages decodeMessages(const QByteArray &data)
{
    DecodedMessages result;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Empty data ends here as well, while "[]" is a readable history with no messages and nothing
    // dropped.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        result.unreadable = true;
        return result;
    }
    for (const QJsonValue &element : doc.array()) {
        if (std::optional<Message> m = decodeOne(element))
            result.messages.append(std::move(*m));
        else
            ++result.dropped;
    }
    return result;
}

} // namespace support
