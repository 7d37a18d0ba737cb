#pragma once

#include "support/chatmessage.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace support {

// Flow layout of the quick-reply chips: children side by side from the leading edge, a child that
// would end beyond the right edge starts a new row (the first child of a row never wraps).
// `available` absent means no width was offered: nothing wraps.
QSizeF flowSize(const QList<QSizeF> &children, double spacing, std::optional<double> available);
QList<QPointF> flowPlacements(const QList<QSizeF> &children, double spacing, const QPointF &origin, double width);

// "Сегодня", "Вчера" or the date as "d MMM yyyy" in Russian, for the local day of `date`.
QString dayLabel(const QDateTime &date, const QDateTime &now);

// "Сейчас" under a minute (and for a date in the future), "N мин назад" under an hour, else the
// local time "HH:mm".
QString relativeTimeLabel(const QDateTime &date, const QDateTime &now);

// The scale (0.5 to 1.0) of typing dot `index` at `seconds` since 2001-01-01.
double typingDotScale(int index, double seconds);

struct DayGroup {
    QDate day;
    QList<Message> messages;
};
// Messages grouped by their local day, days ascending, each day ordered by date (stable).
QList<DayGroup> groupByDay(const QList<Message> &messages);

} // namespace support
