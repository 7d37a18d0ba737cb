#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace ui {

// The one table from the platform symbol names the screens use ("play.fill", "xmark", ...) to
// the bundled SVG icons that draw them (src/ui/symbols/symbols.txt).
class SymbolTable {
public:
    static const SymbolTable &shared();
    // The resource path of the icon for `name`, empty when the table has no such symbol.
    QString file(const QString &name) const;
    QStringList names() const { return m_files.keys(); }
    // The icon drawn in `color` at `size` pixels (its longer side); a null image for an unknown
    // name.
    QImage render(const QString &name, const QColor &color, int size) const;

private:
    SymbolTable();
    QHash<QString, QString> m_files;
};

// "image://symbol/<name>/<colour>", the colour written as #AARRGGBB with its '#' left out
// ("image://symbol/xmark/ff8e8e93"); the requested size sets the pixel size. Views use the kit's
// SymbolImage, which builds this address.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace ui
