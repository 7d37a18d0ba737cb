/*
 * Turns text into a QR code image and paints it in a Qt Quick item. libqrencode supplies the grid
 * at its highest error correction level, which is drawn at one pixel per module and then enlarged
 * by a whole factor. The item keeps the finished image and rebuilds it only when its text changes.
 */
#include "settings/qrcode.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace settings {

namespace {

constexpr int kQuietZone = 4;

} // namespace

std::optional<QImage> qrCodeModules(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_H),
        &QRcode_free);
    // The library returns null for empty input and for text too long for a code.
    if (!code) return std::nullopt;
    const int width = code->width;
    // A 21-module code gives an image 29 pixels wide.
    const int side = width + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < width; ++y) {
        uchar *line = image.scanLine(y + kQuietZone);
        for (int x = 0; x < width; ++x) {
            // The lowest bit of each byte says whether the module is dark.
            if (code->data[y * width + x] & 1) line[x + kQuietZone] = 0;
        }
    }
    return image;
}

std::optional<QImage> generateQRCode(const QString &text, int scale)
{
    const auto modules = qrCodeModules(text);
    if (!modules || scale < 1) return std::nullopt;
    // Fast transformation copies pixels without blending, so module edges stay sharp.
    return modules->scaled(modules->width() * scale, modules->height() * scale, Qt::IgnoreAspectRatio,
                           Qt::FastTransformation);
}

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text) return;
    m_text = text;
    // Failed encoding clears the old image, and paint then draws nothing.
    m_image = generateQRCode(text);
    emit textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    if (!m_image) return;
    const qreal side = std::min(width(), height());
    // Centres the largest square: a 300 by 200 item draws at x 50 with side 200.
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, *m_image);
}

} // namespace settings
