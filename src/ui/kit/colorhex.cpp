#include "ui/kit/colorhex.h"

#include <QString>

namespace ui {

namespace {

bool isAlphanumeric(QChar c)
{
    return c.isLetterOrNumber();
}

// Reads a hexadecimal number the way a text scanner does: an optional 0x/0X prefix, then digits
// of either case up to the first other character. Nothing read gives 0.
quint64 scanHex(QStringView text)
{
    qsizetype i = 0;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QChar next = text[2];
        if (next.isDigit() || (next.toLower() >= u'a' && next.toLower() <= u'f')) i = 2;
    }
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].toLower().unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            break;
        if (value > (~quint64(0) >> 4)) return ~quint64(0); // overflow saturates, as a scanner does
        value = (value << 4) | quint64(digit);
    }
    return value;
}

} // namespace

QColor colorFromHex(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isAlphanumeric(text[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(text[end - 1]))
        --end;
    const QStringView trimmed = text.mid(begin, end - begin);
    const quint64 v = scanHex(trimmed);

    int a, r, g, b;
    switch (trimmed.size()) {
    case 3:
        a = 255;
        r = int((v >> 8) & 0xF) * 17;
        g = int((v >> 4) & 0xF) * 17;
        b = int(v & 0xF) * 17;
        break;
    case 6:
        a = 255;
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    case 8:
        a = int((v >> 24) & 0xFF);
        r = int((v >> 16) & 0xFF);
        g = int((v >> 8) & 0xFF);
        b = int(v & 0xFF);
        break;
    default:
        a = 1;
        r = 1;
        g = 1;
        b = 0;
        break;
    }
    return QColor(r, g, b, a);
}

} // namespace ui
