#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace support {

enum class SenderRole { User, Support };
enum class MessageStatus { Pending, Sent, Failed };

QString rawValue(SenderRole role);
QString rawValue(MessageStatus status);
std::optional<SenderRole> senderRoleFromRaw(const QString &raw);
std::optional<MessageStatus> messageStatusFromRaw(const QString &raw);

// One message of the support chat. An error notice is a support message with status `sent` and
// `isError` set; it is a local report of a failed request, never a reply of the service.
struct Message {
    QUuid id;
    SenderRole role = SenderRole::Support;
    QString text;
    QDateTime date;
    MessageStatus status = MessageStatus::Sent;
    bool isError = false;

    bool isUser() const { return role == SenderRole::User; }
    bool isErrorNotice() const { return role == SenderRole::Support && isError; }

    static Message make(SenderRole role, const QString &text, const QDateTime &now,
                        MessageStatus status = MessageStatus::Sent, bool isError = false);

    friend bool operator==(const Message &, const Message &) = default;
};

// The stored history: a JSON array of message objects, oldest first. Dates are seconds since
// 2001-01-01 00:00:00 UTC with a fraction; ids the upper-case 8-4-4-4-12 form.
QByteArray encodeMessages(const QList<Message> &messages);

struct DecodedMessages {
    QList<Message> messages;
    // Elements left out because they did not read; the rest of the history is kept.
    int dropped = 0;
    // The data as a whole was not a JSON array.
    bool unreadable = false;
};
// Reads the stored history element by element: an element with a missing or wrongly typed
// required key ("role", "text", "date"), an id that is not a UUID, or a role or status outside the
// known words is dropped on its own. A missing "id" gets a fresh one, a missing "status" is `sent`,
// a missing "isError" false; null counts as missing.
DecodedMessages decodeMessages(const QByteArray &data);

double referenceSeconds(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);

} // namespace support
