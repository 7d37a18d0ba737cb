#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <optional>

// One session of the tunnel. Stored as JSON: dates are seconds since 2001-01-01 00:00 UTC as a
// number, the id is upper-case hyphenated text. Every key but "endTime" is required.
struct ConnectionSession {
    QUuid id;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;

    bool operator==(const ConnectionSession &) const = default;

    QJsonObject toJson() const;
    static std::optional<ConnectionSession> fromJson(const QJsonValue &value);
};

// The totals of one local calendar day.
struct DailyStats {
    QDateTime date; // local midnight that starts the day
    qint64 totalBytesReceived = 0;
    qint64 totalBytesSent = 0;
    double connectionTime = 0; // seconds
    qint64 sessionsCount = 0;

    bool operator==(const DailyStats &) const = default;

    // "yyyy-MM-dd" of `date` in local time.
    QString id() const;

    QJsonObject toJson() const;
    static std::optional<DailyStats> fromJson(const QJsonValue &value);
};

namespace statsjson {
// A date as the stored number and back.
double encodeDate(const QDateTime &date);
QDateTime decodeDate(double secondsSince2001);

// A whole array of records; absent when the data is not a JSON array or any element fails.
template <typename Record> std::optional<QList<Record>> decodeArray(const QByteArray &data);
template <typename Record> QByteArray encodeArray(const QList<Record> &records);
} // namespace statsjson
