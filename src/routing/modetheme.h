#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace routing {

// One palette of the Modes tab and the service catalog views.
class ModePalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Palettes come from ModeTheme")
    Q_PROPERTY(QColor bg MEMBER bg CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor accentGreen MEMBER accentGreen CONSTANT)
    Q_PROPERTY(QColor warn MEMBER warn CONSTANT)
    Q_PROPERTY(QColor check MEMBER check CONSTANT)
    Q_PROPERTY(QColor checkGlyph MEMBER checkGlyph CONSTANT)
    Q_PROPERTY(QColor iconBg MEMBER iconBg CONSTANT)
    Q_PROPERTY(QColor iconGlyph MEMBER iconGlyph CONSTANT)
    Q_PROPERTY(QColor rowActive MEMBER rowActive CONSTANT)
    // Colours the routing views draw besides the thirteen: the card shadow, the chips of two
    // services, the favicon plate and its placeholder, and the notice tint.
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor chipGoogle MEMBER chipGoogle CONSTANT)
    Q_PROPERTY(QColor chipChatgpt MEMBER chipChatgpt CONSTANT)
    Q_PROPERTY(QColor chipChatgptGlyph MEMBER chipChatgptGlyph CONSTANT)
    Q_PROPERTY(QColor glyphOnChip MEMBER glyphOnChip CONSTANT)
    Q_PROPERTY(QColor faviconPlate MEMBER faviconPlate CONSTANT)
    Q_PROPERTY(QColor faviconPlaceholder MEMBER faviconPlaceholder CONSTANT)
    Q_PROPERTY(QColor orange MEMBER orange CONSTANT)
    // The Smart-mode explainer's own colours.
    Q_PROPERTY(QColor explainerCard MEMBER explainerCard CONSTANT)
    Q_PROPERTY(QColor explainerShadow MEMBER explainerShadow CONSTANT)
    Q_PROPERTY(QColor tile MEMBER tile CONSTANT)
    Q_PROPERTY(QColor explainerAccent MEMBER explainerAccent CONSTANT)
    Q_PROPERTY(QColor onExplainerAccent MEMBER onExplainerAccent CONSTANT)
    Q_PROPERTY(QColor smartGreen MEMBER smartGreen CONSTANT)
    Q_PROPERTY(QColor onGreen MEMBER onGreen CONSTANT)

public:
    explicit ModePalette(bool dark, QObject *parent = nullptr);

    QColor bg, card, textPrimary, textSecondary, divider, accent, accentGreen, warn, check, checkGlyph, iconBg,
        iconGlyph, rowActive;
    QColor shadow, chipGoogle, chipChatgpt, chipChatgptGlyph, glyphOnChip, faviconPlate, faviconPlaceholder, orange;
    QColor explainerCard, explainerShadow, tile, explainerAccent, onExplainerAccent, smartGreen, onGreen;
};

// The two palettes; a view takes `dark` when the colour scheme is dark.
class ModeTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(routing::ModePalette *light READ light CONSTANT)
    Q_PROPERTY(routing::ModePalette *dark READ dark CONSTANT)

public:
    static ModeTheme &shared();
    static ModeTheme *create(QQmlEngine *, QJSEngine *);

    ModePalette *light() { return &m_light; }
    ModePalette *dark() { return &m_dark; }
    Q_INVOKABLE routing::ModePalette *palette(bool isDark) { return isDark ? &m_dark : &m_light; }

private:
    ModeTheme();
    // Children of the theme: QML would otherwise own (and collect) a palette handed out by
    // palette().
    ModePalette m_light{false, this};
    ModePalette m_dark{true, this};
};

} // namespace routing
