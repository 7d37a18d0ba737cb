/*
 * Turns the raw values of the transfer screens, such as server counts and dates, typed codes and
 * device IDs, into bounded numbers and display text. The functions keep no state between calls
 * beyond constant tables and compiled patterns. Input that does not fit is clamped, skipped or
 * handed back unchanged instead of raising an error. Translated wording passes through text(),
 * which looks it up at the time of the call.
 */
#include "transfer/transfertypes.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace transfer {

// The literal is the lookup key, so rewording it at a call site detaches its translations. Without
// a translation Qt returns the literal itself.
QString text(const char *source)
{
    return QCoreApplication::translate("Transfer", source);
}

QString TransferErrorInfo::defaultRetryTitle()
{
    return text("Попробовать снова");
}

int characterCount(const QString &value)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    int count = 0;
    // The finder starts at 0 and each step lands on the end of one cluster, so an empty string
    // counts 0.
    while (graphemes.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leftCharacters(const QString &value, int count)
{
    if (count <= 0) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    int seen = 0;
    while (graphemes.toNextBoundary() != -1) {
        // position() is a UTF-16 index on a cluster boundary, so the cut cannot split a surrogate
        // pair or a combining sequence. A string with fewer clusters falls through and is returned
        // whole.
        if (++seen == count) return value.left(graphemes.position());
    }
    return value;
}

qint64 clampedSeconds(qint64 seconds)
{
    return std::clamp<qint64>(seconds, 0, kLongestWaitSecs);
}

// For example, 20000 minutes are cut to 10080 and become 604800 seconds, exactly one week.
qint64 minutesAsSeconds(qint64 minutes)
{
    // Clamp the minutes first so that the product cannot overflow.
    return clampedSeconds(std::clamp<qint64>(minutes, 0, kLongestWaitSecs / 60) * 60);
}

QString filterCode(const QString &value)
{
    QString digits;
    for (const char32_t c : value.toUcs4()) {
        // The limit counts the digits kept and not the characters read, so separators cost
        // nothing: "1 2-3 456" gives "12345".
        if (digits.size() == kCodeLength) break;
        if (QChar::category(c) != QChar::Number_DecimalDigit) continue;
        const int digit = QChar::digitValue(c);
        if (digit >= 0 && digit <= 9) digits += QChar(u'0' + digit);
    }
    return digits;
}

QString countdownText(qint64 seconds)
{
    const qint64 s = std::max<qint64>(seconds, 0);
    // Only the seconds are padded: 65 gives "1:05".
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    const qint64 hours = s / 3600;
    const qint64 rest = s % 3600;
    // Seconds beyond the last full minute are dropped: 3659 leaves a rest of 59 and shows "1 ч",
    // while 3900 shows "1 ч 5 мин".
    if (rest < 60) return text("%1 ч").arg(hours);
    return text("%1 ч %2 мин").arg(hours).arg(rest / 60);
}

QString subscriptionDateText(const QString &serverDate)
{
    static const char *const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                         "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    const QStringList pieces = serverDate.split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() != 3) return serverDate;
    qint64 numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Plain decimal digits only: no sign, no blanks, no overflow.
        static const QRegularExpression digitsOnly(QStringLiteral("^[0-9]{1,18}$"));
        if (!digitsOnly.match(pieces[i]).hasMatch()) return serverDate;
        numbers[i] = pieces[i].toLongLong();
    }
    // The range test guards the index into `months`. A month outside it is printed as a number, so
    // "05-13-2026" becomes "5 13 2026".
    const QString month =
        numbers[1] >= 1 && numbers[1] <= 12 ? text(months[numbers[1] - 1]) : QString::number(numbers[1]);
    return QString::number(numbers[0]) + u' ' + month + u' ' + QString::number(numbers[2]);
}

std::optional<qint64> secondsInMessage(const QString &message)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\s*сек"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(message);
    if (!match.hasMatch()) return std::nullopt;
    // \d also matches digits of other scripts; their values count as well.
    qint64 value = 0;
    for (const char32_t c : match.captured(1).toUcs4()) {
        const int digit = QChar::digitValue(c);
        if (digit < 0) return std::nullopt;
        // Capping after each digit keeps the next multiplication small, so a digit run of any
        // length cannot overflow. The extra second is removed by the final clamp.
        value = std::min<qint64>(value * 10 + digit, kLongestWaitSecs + 1);
    }
    return clampedSeconds(value);
}

qint64 secondsUntil(const QDateTime &now, const std::optional<QDateTime> &until)
{
    if (!until) return 0;
    const qint64 ms = now.msecsTo(*until);
    if (ms <= 0) return 0;
    // Adding 999 rounds up: 1 ms gives 1 and 1001 ms gives 2, so a countdown shows 0 only once the
    // moment has come.
    return (ms + 999) / 1000;
}

double shakeOffset(double progress)
{
    // Only the fraction counts, so any whole `progress` gives offset 0 and the field rests there.
    // At 2.25 the fraction is 0.25 and the offset is 14 * 0.75 * -1 = -10.5.
    const double f = progress - std::floor(progress);
    return 14.0 * (1.0 - f) * std::sin(6.0 * std::numbers::pi * f);
}

QString brokenDeviceID(const QString &id)
{
    if (characterCount(id) != kDeviceIDLength) return id;
    const QString first = leftCharacters(id, 19);
    // The second line starts at the UTF-16 length of the first, not at 19, because a character may
    // take several units. This way nothing is lost or repeated.
    return first + u'\n' + id.mid(first.size());
}

QString subscriptionBlockedText(const std::optional<QString> &untilText)
{
    if (untilText)
        return text("Перенести подписку сюда нельзя, пока действует текущая — до %1. Зато её можно перенести на другое "
                    "устройство.")
            .arg(*untilText);
    return text(
        "Перенести подписку сюда нельзя, пока действует текущая. Зато её можно перенести на другое устройство.");
}

} // namespace transfer
