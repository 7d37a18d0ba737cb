/*
 * Turns loosely typed server values into what the home screen draws: colours, symbol names, a
 * server label and the timing of the waiting view. The free functions hold the rules and return
 * nullopt for unusable input; the HomeLook methods convert QVariant or QString arguments and
 * forward to them.
 */
#include "home/homelook.h"

#include <QHash>

namespace home {

namespace {

// Anything but a string, a number included, counts as missing.
std::optional<QString> textOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

} // namespace

// Accepts 3, 6 or 8 hex digits with an optional #. #fa0 is doubled to ffaa00, which gives 255,
// 170, 0 and full opacity.
std::optional<QColor> homeCardColor(const std::optional<QString> &hex)
{
    if (!hex) return std::nullopt;
    QString text = hex->trimmed();
    if (text.startsWith(u'#')) text.remove(0, 1);
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text)
        if (hexDigit(c) < 0) return std::nullopt;
    if (text.size() == 3) {
        const QString short_ = text;
        text.clear();
        for (const QChar c : short_)
            text.append(c).append(c);
    }
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    quint64 v = 0;
    for (const QChar c : text)
        v = (v << 4) | quint64(hexDigit(c));
    // With eight digits alpha comes first: 80FF0000 is red at alpha 128.
    const int alpha = text.size() == 8 ? int((v >> 24) & 0xFF) : 255;
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), alpha);
}

std::optional<QString> symbolForIconKey(const std::optional<QString> &key)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("warning"), QStringLiteral("exclamationmark.triangle.fill")},
        {QStringLiteral("check"), QStringLiteral("checkmark.circle.fill")},
        {QStringLiteral("info"), QStringLiteral("info.circle.fill")},
        {QStringLiteral("star"), QStringLiteral("star.fill")},
        {QStringLiteral("gift"), QStringLiteral("gift.fill")},
        {QStringLiteral("clock"), QStringLiteral("clock.fill")},
        {QStringLiteral("shield"), QStringLiteral("shield.fill")},
        {QStringLiteral("wifi_off"), QStringLiteral("wifi.slash")},
        {QStringLiteral("bell"), QStringLiteral("bell.fill")},
        {QStringLiteral("percent"), QStringLiteral("percent")},
    };
    if (!key) return std::nullopt;
    const auto it = table.constFind(*key);
    if (it == table.constEnd()) return std::nullopt;
    return *it;
}

// A known icon key wins over the type. A missing type compares unequal to success and gets the
// triangle.
QString alertSymbol(const std::optional<QString> &iconKey, const std::optional<QString> &type)
{
    if (const auto symbol = symbolForIconKey(iconKey)) return *symbol;
    return type == QStringLiteral("success") ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("exclamationmark.triangle.fill");
}

// The same address always gives the same five-digit number, from 10000 to 99999. For the text 12
// the hash is 49 * 31 + 50 = 1569, so the result is 11569.
std::optional<QString> serverNumber(const std::optional<QString> &ip)
{
    if (!ip) return std::nullopt;
    const QString trimmed = ip->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    quint32 h = 0; // unsigned arithmetic wraps exactly as a 32-bit two's-complement value does
    for (const QChar c : trimmed)
        h = h * 31u + c.unicode();
    const qint32 asSigned = qint32(h);
    // Negating in unsigned arithmetic also covers the smallest qint32, whose magnitude does not
    // fit the signed type.
    const quint32 magnitude = asSigned < 0 ? quint32(0) - h : h;
    return QString::number(magnitude % 90000u + 10000u);
}

QString serverChangeSuccessLabel(const std::optional<QString> &ip)
{
    if (const auto number = serverNumber(ip)) return QStringLiteral("Сервер #") + *number;
    return QStringLiteral("Сервер сменён");
}

// Returns 0 before a check starts, 1 for its 2000 ms and 2 afterwards. Index 1 starts at 3000 and
// is done at 5000.
int delayCheckStatus(int index, qint64 elapsedMs)
{
    const qint64 start = 500 + 2500 * qint64(index);
    if (elapsedMs < start) return 0;
    return elapsedMs < start + 2000 ? 1 : 2;
}

// The first tip lasts until 4300 ms, then each gets 4000: 4300 gives 1, 8300 gives 2, and 16300 is
// back at 0.
int delayTipIndex(qint64 elapsedMs)
{
    if (elapsedMs < 4300) return 0;
    return int(((elapsedMs - 300) / 4000) % 4);
}

QVariant HomeLook::cardColor(const QVariant &hex) const
{
    const auto color = homeCardColor(textOf(hex));
    return color ? QVariant::fromValue(*color) : QVariant();
}

QString HomeLook::alertSymbol(const QVariant &iconKey, const QVariant &type) const
{
    // The qualifier is needed because the member's name hides the free function.
    return home::alertSymbol(textOf(iconKey), textOf(type));
}

QString HomeLook::successLabel(const QString &ip) const
{
    return serverChangeSuccessLabel(ip.isEmpty() ? std::nullopt : std::optional<QString>(ip));
}

} // namespace home
