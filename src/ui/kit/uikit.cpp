#include "ui/kit/uikit.h"

#include "ui/kit/controlrow.h"
#include "ui/kit/symbols.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

namespace ui {

void installFont()
{
    const QString family = QStringLiteral("Inter");
    if (!QFontDatabase::families().contains(family)) {
        const QDir folder(QStringLiteral("/usr/share/fonts/opentype/inter"));
        for (const QString &file : folder.entryList({QStringLiteral("Inter-*.otf")}, QDir::Files))
            QFontDatabase::addApplicationFont(folder.filePath(file));
    }
    QFont font(family);
    // Emoji in texts (the chat's greeting, service replies) come from the colour emoji font
    // (Debian fonts-noto-color-emoji) rather than whatever the font matcher falls back to.
    font.setFamilies({family, QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QGuiApplication::setFont(font);
}

void installKit(QQmlEngine &engine)
{
    // A disabled control says so to a screen reader, as it shows it greyed.
    showEnabledStateOfControls();
    // Where the QML modules of this application lie (Qt 6.4 does not look there by itself).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}

} // namespace ui
