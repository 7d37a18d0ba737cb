#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace settings {

// The modules of a QR code for `text` (UTF-8, the highest error correction), one pixel each, with
// the standard four-module quiet zone; absent when the text does not fit a QR code.
std::optional<QImage> qrCodeModules(const QString &text);

// The QR code drawn at `scale` pixels per module, black on white, hard edges.
std::optional<QImage> generateQRCode(const QString &text, int scale = 10);

// Draws the QR code of `text` fitted into the item, square, without smoothing. `valid` is false
// (and nothing is drawn) when no code can be made.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool valid() const { return m_image.has_value(); }
    const std::optional<QImage> &image() const { return m_image; }
    void paint(QPainter *painter) override;

signals:
    void textChanged();

private:
    QString m_text;
    std::optional<QImage> m_image;
};

} // namespace settings
