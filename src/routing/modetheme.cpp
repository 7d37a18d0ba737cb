/*
 * Fills a colour palette for the dark or the light appearance and hands QML one theme object for
 * the whole process. Each palette gets its colours once, in its constructor, from the flag it is
 * given.
 */
#include "routing/modetheme.h"

#include <QQmlEngine>

namespace routing {

namespace {

// Takes alpha as a fraction from 0 to 1: 0.12 gives about 31 of 255.
QColor withAlpha(Qt::GlobalColor base, double alpha)
{
    QColor c(base);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

ModePalette::ModePalette(bool dark, QObject *parent) : QObject(parent)
{
    if (dark) {
        bg = Qt::black;
        card = QColor::fromRgbF(0.15f, 0.15f, 0.15f);
        textPrimary = Qt::white;
        textSecondary = QColor(0x98, 0x98, 0x9F);
        divider = withAlpha(Qt::white, 0.12);
        accent = QColor(0x0A, 0x84, 0xFF);
        // A fill and the glyph drawn on it change together, here and in the chipChatgpt and
        // explainerAccent pairs: the light palette has white on black, and changing one alone
        // could hide the glyph.
        check = QColor(0xF9, 0xD3, 0x2D);
        checkGlyph = QColor(0x1C, 0x1C, 0x1E);
        iconBg = withAlpha(Qt::white, 0.08);
        iconGlyph = Qt::white;
        rowActive = QColor(0x3A, 0x3A, 0x3C);
        shadow = Qt::transparent;
        chipChatgpt = Qt::white;
        chipChatgptGlyph = QColor(0x1C, 0x1C, 0x1E);
        orange = QColor(0xFF, 0x9F, 0x0A);
        explainerCard = QColor::fromRgbF(0.15f, 0.15f, 0.15f);
        explainerShadow = withAlpha(Qt::black, 0.30);
        tile = QColor::fromRgbF(0.18f, 0.18f, 0.18f);
        explainerAccent = QColor::fromRgbF(0.976f, 0.824f, 0.176f);
        onExplainerAccent = Qt::black;
    } else {
        bg = QColor(0xF2, 0xF2, 0xF7);
        card = Qt::white;
        textPrimary = QColor(0x1C, 0x1C, 0x1E);
        textSecondary = QColor(0x8E, 0x8E, 0x93);
        divider = withAlpha(Qt::black, 0.08);
        accent = QColor(0x00, 0x7A, 0xFF);
        check = Qt::black;
        checkGlyph = Qt::white;
        iconBg = withAlpha(Qt::black, 0.05);
        iconGlyph = QColor(0x1C, 0x1C, 0x1E);
        rowActive = QColor(0xE9, 0xE9, 0xEE);
        shadow = withAlpha(Qt::black, 0.08);
        chipChatgpt = QColor(0x1C, 0x1C, 0x1E);
        chipChatgptGlyph = Qt::white;
        orange = QColor(0xFF, 0x95, 0x00);
        explainerCard = Qt::white;
        explainerShadow = withAlpha(Qt::black, 0.08);
        tile = QColor(0xF2, 0xF2, 0xF7);
        explainerAccent = Qt::black;
        onExplainerAccent = Qt::white;
    }
    // These colours are the same in both palettes. They are set after the branches, so a value
    // given to one of them above would be overwritten here.
    smartGreen = QColor(0x10, 0xB9, 0x81);
    onGreen = Qt::white;
    accentGreen = QColor(0x34, 0xC7, 0x59);
    warn = QColor(0xFF, 0x95, 0x00);
    chipGoogle = QColor(0xF1, 0xF3, 0xF4);
    glyphOnChip = Qt::white;
    faviconPlate = Qt::white;
    faviconPlaceholder = QColor(0x9E, 0x9E, 0xA3);
}

ModeTheme::ModeTheme() = default;

ModeTheme &ModeTheme::shared()
{
    // Created on the first call and held by a plain pointer, so no destructor runs for it at exit.
    static ModeTheme *theme = new ModeTheme();
    return *theme;
}

ModeTheme *ModeTheme::create(QQmlEngine *, QJSEngine *)
{
    ModeTheme *theme = &shared();
    // Without this the QML engine could delete the object on its own shutdown, leaving shared()
    // with a dangling reference.
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

} // namespace routing
