/*
 * Turns session and day records into JSON text and back for storage. Each toJson() builds one
 * object, and its fromJson() checks the fields and gives nothing when a required one is missing or
 * of the wrong kind. encodeArray() and decodeArray() apply these to whole lists, and reading is
 * all or nothing. Dates pass through encodeDate() and decodeDate(), which keep millisecond
 * precision.
 */
#include "diagnostics/connectionsession.h"

#include <QJsonDocument>

#include <cmath>

namespace {

// 31 years with 8 leap days: 11,323 days of 86,400 seconds.
constexpr double kSince1970To2001 = 978'307'200.0;

// Accepts only whole numbers: 5 and 5.0 pass, 5.5 and "5" do not. The result comes from
// toInteger() rather than from the double, which cannot hold every integer above 2^53.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return value.toInteger();
}

std::optional<double> number(const QJsonValue &value)
{
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

std::optional<QDateTime> dateOf(const QJsonValue &value)
{
    const auto n = number(value);
    // Infinity and NaN must stop here, since llround() in decodeDate() has no defined result for
    // them.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return statsjson::decodeDate(*n);
}

} // namespace

double statsjson::encodeDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kSince1970To2001;
}

// Rounds to the nearest millisecond, so the binary error of the stored fraction does not shift a
// date on its way back. For example, 0.5 becomes 978,307,200,500 ms, half a second into 2001.
QDateTime statsjson::decodeDate(double secondsSince2001)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((secondsSince2001 + kSince1970To2001) * 1000.0)),
                                          Qt::UTC);
}

template <typename Record> std::optional<QList<Record>> statsjson::decodeArray(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QList<Record> records;
    for (const QJsonValue &element : doc.array()) {
        auto record = Record::fromJson(element);
        if (!record) return std::nullopt;
        records.append(*record);
    }
    return records;
}

template <typename Record> QByteArray statsjson::encodeArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &r : records)
        array.append(r.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The template bodies live in this source file, so each record type used elsewhere needs its
// instantiation here; without it the program does not link.
template std::optional<QList<ConnectionSession>> statsjson::decodeArray(const QByteArray &);
template std::optional<QList<DailyStats>> statsjson::decodeArray(const QByteArray &);
template QByteArray statsjson::encodeArray(const QList<ConnectionSession> &);
template QByteArray statsjson::encodeArray(const QList<DailyStats> &);

QJsonObject ConnectionSession::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                  {QStringLiteral("startTime"), statsjson::encodeDate(startTime)},
                  {QStringLiteral("bytesReceived"), bytesReceived},
                  {QStringLiteral("bytesSent"), bytesSent}};
    if (endTime) o.insert(QStringLiteral("endTime"), statsjson::encodeDate(*endTime));
    return o;
}

std::optional<ConnectionSession> ConnectionSession::fromJson(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue idValue = o.value(QStringLiteral("id"));
    if (!idValue.isString()) return std::nullopt;
    ConnectionSession s;
    s.id = QUuid::fromString(idValue.toString());
    // Malformed text parses to the null id, so this rejects it.
    if (s.id.isNull()) return std::nullopt;
    const auto start = dateOf(o.value(QStringLiteral("startTime")));
    const auto received = integer(o.value(QStringLiteral("bytesReceived")));
    const auto sent = integer(o.value(QStringLiteral("bytesSent")));
    if (!start || !received || !sent) return std::nullopt;
    s.startTime = *start;
    s.bytesReceived = *received;
    s.bytesSent = *sent;
    const QJsonValue end = o.value(QStringLiteral("endTime"));
    // A missing or null end is a valid record without an end time. An end that is present but not
    // a number fails the whole record.
    if (!end.isUndefined() && !end.isNull()) {
        s.endTime = dateOf(end);
        if (!s.endTime) return std::nullopt;
    }
    return s;
}

// Decoded dates are in UTC, so the conversion matters: at UTC+3 a local midnight reads as 21:00 of
// the previous day and would name the wrong date.
QString DailyStats::id() const
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QJsonObject DailyStats::toJson() const
{
    return {{QStringLiteral("date"), statsjson::encodeDate(date)},
            {QStringLiteral("totalBytesReceived"), totalBytesReceived},
            {QStringLiteral("totalBytesSent"), totalBytesSent},
            {QStringLiteral("connectionTime"), connectionTime},
            {QStringLiteral("sessionsCount"), sessionsCount}};
}

std::optional<DailyStats> DailyStats::fromJson(const QJsonValue &value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto day = dateOf(o.value(QStringLiteral("date")));
    const auto received = integer(o.value(QStringLiteral("totalBytesReceived")));
    const auto sent = integer(o.value(QStringLiteral("totalBytesSent")));
    const auto time = number(o.value(QStringLiteral("connectionTime")));
    const auto count = integer(o.value(QStringLiteral("sessionsCount")));
    if (!day || !received || !sent || !time || !count) return std::nullopt;
    return DailyStats{*day, *received, *sent, *time, *count};
}
