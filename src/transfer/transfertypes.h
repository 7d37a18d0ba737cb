#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// The values the subscription transfer screen is made of, and its small text rules. Pure
// functions; the controller and the views only use what they return.
namespace transfer {

// What the failure page's retry button does.
enum class TransferRetry { None, EditID, RequestNewCode, BackToCode };

// What the failure page shows. The defaults are those of an empty record.
struct TransferErrorInfo {
    QString title;
    QString message;
    QString icon = QStringLiteral("exclamationmark.triangle.fill");
    bool isPositive = false;
    std::optional<QDateTime> waitUntil;
    TransferRetry retry = TransferRetry::None;
    QString retryTitle = defaultRetryTitle();

    static QString defaultRetryTitle();
    bool operator==(const TransferErrorInfo &) const = default;
};

// Length of an old device's ID and of a one-time code, in characters.
inline constexpr int kDeviceIDLength = 36;
inline constexpr int kCodeLength = 5;
// Every wait or validity the server names is kept within a week.
inline constexpr qint64 kLongestWaitSecs = 7 * 24 * 3600;

// Number of user-perceived characters (grapheme clusters).
int characterCount(const QString &text);
// The first `count` user-perceived characters.
QString leftCharacters(const QString &text, int count);

// A count of seconds (or of minutes, times 60) from the server, kept within 0 ... one week.
qint64 clampedSeconds(qint64 seconds);
qint64 minutesAsSeconds(qint64 minutes);

// The code field's input rule: the decimal digits of any script, written as ASCII, at most five.
QString filterCode(const QString &text);

// "12:34" below an hour, "1 ч" and "1 ч 5 мин" from an hour on; negative counts read as 0.
QString countdownText(qint64 seconds);

// "05-03-2026" -> "5 марта 2026"; anything that is not three numbers joined by "-" is returned
// unchanged.
QString subscriptionDateText(const QString &serverDate);

// Seconds of a "delay" answer's block named in its message ("(\d+)\s*сек", any letter case);
// none when no such number is there.
std::optional<qint64> secondsInMessage(const QString &message);

// Whole seconds from `now` until `until`, rounded up and never below 0; 0 without a date.
qint64 secondsUntil(const QDateTime &now, const std::optional<QDateTime> &until);

// The horizontal offset of the wrong-code shake at `progress` (three swings per whole step,
// shrinking from 14 points to 0).
double shakeOffset(double progress);

// A 36-character ID on two lines after its 19th character; other IDs unchanged.
QString brokenDeviceID(const QString &id);

// A text of the transfer screens in the interface's language.
QString text(const char *source);

// The sentence under the title of the step shown to a device that has its own subscription.
QString subscriptionBlockedText(const std::optional<QString> &untilText);

} // namespace transfer
