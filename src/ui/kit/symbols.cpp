/*
 * Draws named symbols from SVG resources in a chosen colour and size. SymbolTable reads a text
 * table of names and files once, render() recolours and paints a file, and SymbolImageProvider
 * turns an image request into such a call.
 */
#include "ui/kit/symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace ui {

namespace {
const QString tablePath = QStringLiteral(":/velmora/symbols/symbols.txt");
const QString iconFolder = QStringLiteral(":/velmora/symbols/");
} // namespace

SymbolTable::SymbolTable()
{
    QFile table(tablePath);
    // Without the table the map stays empty, and render() then gives null images.
    if (!table.open(QIODevice::ReadOnly)) return;
    for (const QByteArray &raw : table.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        // Lines without exactly two parts are skipped.
        if (parts.size() == 2) m_files.insert(parts[0], iconFolder + parts[1] + QStringLiteral(".svg"));
    }
}

const SymbolTable &SymbolTable::shared()
{
    static const SymbolTable table;
    return table;
}

QString SymbolTable::file(const QString &name) const
{
    return m_files.value(name);
}

QImage SymbolTable::render(const QString &name, const QColor &color, int size) const
{
    QFile file(this->file(name));
    if (size <= 0 || !file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // HexRgb leaves out the alpha, which is applied as the painter's opacity below.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QSizeF natural = renderer.defaultSize();
    if (natural.isEmpty()) natural = QSizeF(16, 16);
    // The longer side becomes `size`: a 24 by 12 drawing at 64 gives 64 by 32.
    const QSize pixels = natural.scaled(size, size, Qt::KeepAspectRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    return image;
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    // The part after the last slash is a hex colour without its #: "name/ff0000" is red. A missing
    // or unreadable colour gives black.
    QColor color = slash < 0 ? QColor(Qt::black) : QColor(u'#' + id.mid(slash + 1));
    if (!color.isValid()) color = Qt::black;
    // A request for 32 by 20 draws at 32; with no valid size it is 64.
    const int pixels = requestedSize.isValid() ? qMax(requestedSize.width(), requestedSize.height()) : 64;
    QImage image = SymbolTable::shared().render(name, color, pixels);
    if (size) *size = image.size();
    return image;
}

} // namespace ui
