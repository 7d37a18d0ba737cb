// Icon bytes from the service through Qt's image readers (PNG, JPEG, GIF, ICO, SVG, BMP, ...), as
// the icon cache decodes them. The first byte picks the size limit, the rest is the file. A picture
// that decodes is never larger than the limit, whatever its header said.

#include "fuzzinput.h"
#include "home/iconcache.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const int limits[] = {1, 16, 64, 2048};
    const int maxSide = limits[data[0] % 4];
    const QImage image = home::IconCache::decode(fuzz::bytes(data + 1, size - 1), maxSide);
    if (image.isNull()) return 0;
    fuzz::check(image.width() > 0 && image.height() > 0 && image.width() <= maxSide && image.height() <= maxSide,
                "a decoded icon is within the size limit",
                QByteArray::number(image.width()) + "x" + QByteArray::number(image.height()) + " for " +
                    QByteArray::number(maxSide));
    return 0;
}
