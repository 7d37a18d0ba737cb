#include "tunnel/vpnactivityattributes.h"

#include <QHashFunctions>
#include <QtNumeric>
#include <QJsonValue>

#include <cmath>

namespace tunnel {

namespace {

// A count below 1024 is exact in a double, so this serves sums beyond 64 bits too.
QString formatBytes(double count)
{
    const double kb = count / 1024.0;
    const double mb = kb / 1024.0;
    const double gb = mb / 1024.0;
    if (gb >= 1) return QString::asprintf("%.1f ГБ", gb);
    if (mb >= 1) return QString::asprintf("%.1f МБ", mb);
    if (kb >= 1) return QString::asprintf("%.0f КБ", kb);
    return QString::number(quint64(count)) + QStringLiteral(" Б");
}

} // namespace

QString formatByteCount(quint64 count)
{
    return formatBytes(double(count));
}

QString VPNActivityAttributes::ContentState::totalText() const
{
    quint64 total = 0;
    if (qAddOverflow(downloadedBytes, uploadedBytes, &total))
        return formatBytes(double(downloadedBytes) + double(uploadedBytes));
    return formatByteCount(total);
}

namespace {

// JSON numbers are doubles; a count is accepted when it is a whole, non-negative number.
std::optional<quint64> readCount(const QJsonValue &v)
{
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (d < 0 || std::floor(d) != d || d >= 18446744073709551616.0) return std::nullopt;
    const qint64 asInt = v.toInteger(-1);
    if (asInt >= 0 && double(asInt) == d) return quint64(asInt);
    return quint64(d);
}

} // namespace

QJsonObject VPNActivityAttributes::ContentState::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("isActive"), isActive);
    o.insert(QStringLiteral("connectedAt"), connectedAt.toUTC().toString(Qt::ISODateWithMs));
    auto count = [](quint64 c) {
        return c <= quint64(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(c)) : QJsonValue(double(c));
    };
    o.insert(QStringLiteral("downloadedBytes"), count(downloadedBytes));
    o.insert(QStringLiteral("uploadedBytes"), count(uploadedBytes));
    return o;
}

std::optional<VPNActivityAttributes::ContentState> VPNActivityAttributes::ContentState::fromJson(const QJsonObject &o)
{
    const QJsonValue active = o.value(QStringLiteral("isActive"));
    const QJsonValue at = o.value(QStringLiteral("connectedAt"));
    if (!active.isBool() || !at.isString()) return std::nullopt;
    const QDateTime connectedAt = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
    if (!connectedAt.isValid()) return std::nullopt;
    const auto down = readCount(o.value(QStringLiteral("downloadedBytes")));
    const auto up = readCount(o.value(QStringLiteral("uploadedBytes")));
    if (!down || !up) return std::nullopt;
    return ContentState{active.toBool(), connectedAt, *down, *up};
}

size_t qHash(const VPNActivityAttributes::ContentState &s, size_t seed)
{
    return qHashMulti(seed, s.isActive, s.connectedAt, s.downloadedBytes, s.uploadedBytes);
}

} // namespace tunnel
