/*
 * Stateless helpers that turn sizes, times and messages into what a chat view shows; the current
 * time comes in as an argument. flowSize measures a wrapping layout and flowPlacements gives each
 * child's top-left point, so both must break rows at the same children. Labels and grouping alike
 * take days in local time.
 */
#include "support/chatlayout.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace support {

QSizeF flowSize(const QList<QSizeF> &children, double spacing, std::optional<double> available)
{
    const double maxWidth = available.value_or(std::numeric_limits<double>::max());
    double x = 0, rowHeight = 0, total = 0, widest = 0;
    for (const QSizeF &c : children) {
        // Here x is the row's width without a trailing gap, so the test adds one. With widths 40,
        // 40, 40, spacing 8 and 100 available, the second child ends at 88 and stays; the third
        // would end at 136 and wraps.
        if (x > 0 && x + spacing + c.width() > maxWidth) {
            total += rowHeight + spacing;
            widest = std::max(widest, x);
            x = c.width();
            rowHeight = c.height();
        } else {
            x += c.width() + (x > 0 ? spacing : 0);
            rowHeight = std::max(rowHeight, c.height());
        }
    }
    return {available ? *available : std::max(widest, x), total + rowHeight};
}

QList<QPointF> flowPlacements(const QList<QSizeF> &children, double spacing, const QPointF &origin, double width)
{
    QList<QPointF> points;
    double x = origin.x(), y = origin.y(), rowHeight = 0;
    for (const QSizeF &c : children) {
        // x already holds the gap after the previous child, so this matches the test in flowSize;
        // changed alone, the measured height would no longer fit the rows.
        if (x > origin.x() && x + c.width() > origin.x() + width) {
            x = origin.x();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        points.append({x, y});
        x += c.width() + spacing;
        rowHeight = std::max(rowHeight, c.height());
    }
    return points;
}

QString dayLabel(const QDateTime &date, const QDateTime &now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today) return QCoreApplication::translate("support", "Сегодня");
    if (day == today.addDays(-1)) return QCoreApplication::translate("support", "Вчера");
    return QLocale(QLocale::Russian, QLocale::Russia).toString(day, QStringLiteral("d MMM yyyy"));
}

QString relativeTimeLabel(const QDateTime &date, const QDateTime &now)
{
    const double elapsed = double(date.msecsTo(now)) / 1000.0;
    if (elapsed < 60) return QCoreApplication::translate("support", "Сейчас");
    if (elapsed < 3600) return QCoreApplication::translate("support", "%1 мин назад").arg(qint64(elapsed / 60));
    return QLocale(QLocale::Russian, QLocale::Russia).toString(date.toLocalTime().time(), QStringLiteral("HH:mm"));
}

double typingDotScale(int index, double seconds)
{
    // Each dot runs 0.2 s behind the one before it in a 1.2 s cycle: dot 1 has p = 0 and scale 0.5
    // at 0.2 s, then p = 0.5 and scale 1.0 at 0.8 s.
    const double p = std::fmod(seconds - 0.2 * index, 1.2) / 1.2;
    return 0.5 + 0.25 * (1 - std::cos(2 * std::numbers::pi * p));
}

QList<DayGroup> groupByDay(const QList<Message> &messages)
{
    // The map's key order is what puts the days in ascending order.
    std::map<QDate, QList<Message>> days;
    for (const Message &m : messages)
        days[m.date.toLocalTime().date()].append(m);
    QList<DayGroup> groups;
    for (auto &[day, list] : days) {
        std::stable_sort(list.begin(), list.end(), [](const Message &a, const Message &b) { return a.date < b.date; });
        groups.append({day, list});
    }
    return groups;
}

} // namespace support
