#pragma once

#include <QColor>
#include <QObject>

#include <optional>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace platform {
class KeyValueStore;
}

namespace ui {

class SystemAppearance;

// The look shared by every screen: the named colours in light and dark, the type scale, corner
// radii and spacing. Views take every colour from here.
//
// The scheme follows the "appTheme" setting of the standard store: "light", "dark", or anything
// else (the default "system") for the desktop's colour scheme, followed as it changes.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "system", "light" or "dark"; any other text behaves as "system".
    Q_PROPERTY(QString setting READ setting WRITE setSetting NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY changed)

    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor secondaryBackground READ secondaryBackground NOTIFY changed)
    Q_PROPERTY(QColor tertiaryBackground READ tertiaryBackground NOTIFY changed)
    Q_PROPERTY(QColor groupedBackground READ groupedBackground NOTIFY changed)
    Q_PROPERTY(QColor secondaryGroupedBackground READ secondaryGroupedBackground NOTIFY changed)
    Q_PROPERTY(QColor tertiaryGroupedBackground READ tertiaryGroupedBackground NOTIFY changed)
    Q_PROPERTY(QColor gray READ gray NOTIFY changed)
    Q_PROPERTY(QColor gray2 READ gray2 NOTIFY changed)
    Q_PROPERTY(QColor gray3 READ gray3 NOTIFY changed)
    Q_PROPERTY(QColor gray4 READ gray4 NOTIFY changed)
    Q_PROPERTY(QColor gray5 READ gray5 NOTIFY changed)
    Q_PROPERTY(QColor gray6 READ gray6 NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor label READ label NOTIFY changed)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(QColor tertiaryLabel READ tertiaryLabel NOTIFY changed)
    Q_PROPERTY(QColor quaternaryLabel READ quaternaryLabel NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor blue READ blue NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor cancelFill READ cancelFill NOTIFY changed)
    Q_PROPERTY(QColor sheetSurface READ sheetSurface NOTIFY changed)
    Q_PROPERTY(QColor cardSurface READ cardSurface NOTIFY changed)
    Q_PROPERTY(QColor reducedTransparencyCard READ reducedTransparencyCard NOTIFY changed)
    Q_PROPERTY(QColor glassTint READ glassTint NOTIFY changed)
    Q_PROPERTY(QColor capsuleFill READ capsuleFill NOTIFY changed)
    Q_PROPERTY(QColor raisedCard READ raisedCard NOTIFY changed)
    Q_PROPERTY(QColor raisedCardShadow READ raisedCardShadow NOTIFY changed)
    Q_PROPERTY(QColor finePrint READ finePrint NOTIFY changed)
    Q_PROPERTY(QColor inactiveRing READ inactiveRing NOTIFY changed)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY changed)
    Q_PROPERTY(QColor switchOffTrack READ switchOffTrack NOTIFY changed)
    Q_PROPERTY(QColor switchOffOutline READ switchOffOutline NOTIFY changed)
    Q_PROPERTY(QColor chatAccent READ chatAccent NOTIFY changed)
    Q_PROPERTY(QColor headerCircleFill READ headerCircleFill NOTIFY changed)
    Q_PROPERTY(QColor incomingBubble READ incomingBubble NOTIFY changed)
    Q_PROPERTY(QColor chipFill READ chipFill NOTIFY changed)
    Q_PROPERTY(QColor noticeOrange READ noticeOrange NOTIFY changed)
    Q_PROPERTY(QColor noticeRed READ noticeRed NOTIFY changed)
    Q_PROPERTY(QColor noticeGreen READ noticeGreen NOTIFY changed)
    Q_PROPERTY(QColor calendarBody READ calendarBody NOTIFY changed)
    Q_PROPERTY(QColor calendarBand READ calendarBand NOTIFY changed)
    Q_PROPERTY(QColor calendarOutline READ calendarOutline NOTIFY changed)
    Q_PROPERTY(QColor calendarRings READ calendarRings NOTIFY changed)
    Q_PROPERTY(QColor calendarTab READ calendarTab NOTIFY changed)
    Q_PROPERTY(QColor calendarInk READ calendarInk NOTIFY changed)
    Q_PROPERTY(QColor onbTextPrimary READ onbTextPrimary NOTIFY changed)
    Q_PROPERTY(QColor onbTextSecondary READ onbTextSecondary NOTIFY changed)
    Q_PROPERTY(QColor onbCtaFill READ onbCtaFill NOTIFY changed)
    Q_PROPERTY(QColor onbCtaText READ onbCtaText NOTIFY changed)
    Q_PROPERTY(QColor onbDivider READ onbDivider NOTIFY changed)
    Q_PROPERTY(QColor onbToggleOff READ onbToggleOff NOTIFY changed)
    Q_PROPERTY(QColor miniTabBorder READ miniTabBorder NOTIFY changed)
    Q_PROPERTY(QColor miniTabPill READ miniTabPill NOTIFY changed)
    Q_PROPERTY(QColor miniTabSelected READ miniTabSelected NOTIFY changed)
    Q_PROPERTY(QColor demoOnCaption READ demoOnCaption NOTIFY changed)
    Q_PROPERTY(QColor wallpaperStart READ wallpaperStart NOTIFY changed)
    Q_PROPERTY(QColor wallpaperEnd READ wallpaperEnd NOTIFY changed)
    // Fixed colours, the same in both schemes.
    Q_PROPERTY(QColor yellow READ yellow CONSTANT)
    Q_PROPERTY(QColor deepAmber READ deepAmber CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor dim READ dim CONSTANT)
    Q_PROPERTY(QColor linkGray READ linkGray CONSTANT)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(QColor black READ black CONSTANT)
    Q_PROPERTY(QColor alertRed READ alertRed CONSTANT)
    Q_PROPERTY(QColor successGreen READ successGreen CONSTANT)
    Q_PROPERTY(QColor telegramBlue READ telegramBlue CONSTANT)

    // Type scale, in pixels (one point is one device-independent pixel).
    Q_PROPERTY(int textCaption MEMBER m_textCaption CONSTANT)
    Q_PROPERTY(int textFootnote MEMBER m_textFootnote CONSTANT)
    Q_PROPERTY(int textBody MEMBER m_textBody CONSTANT)
    Q_PROPERTY(int textHeadline MEMBER m_textHeadline CONSTANT)
    Q_PROPERTY(int textTitle MEMBER m_textTitle CONSTANT)
    Q_PROPERTY(int textLargeTitle MEMBER m_textLargeTitle CONSTANT)
    // Corner radii and spacing.
    Q_PROPERTY(int radiusCard MEMBER m_radiusCard CONSTANT)
    Q_PROPERTY(int radiusSheet MEMBER m_radiusSheet CONSTANT)
    Q_PROPERTY(int radiusSection MEMBER m_radiusSection CONSTANT)
    Q_PROPERTY(int spacing MEMBER m_spacing CONSTANT)
    Q_PROPERTY(int margin MEMBER m_margin CONSTANT)
    // The room a tab's scrolling content leaves under its end: the floating tab bar lies over
    // the bottom of every tab's screen.
    Q_PROPERTY(int tabBarRoom MEMBER m_tabBarRoom CONSTANT)

public:
    static constexpr const char *settingKey = "appTheme";

    // Null store and appearance mean the shared ones. No default constructor: QML must take the
    // shared instance from create().
    Theme(platform::KeyValueStore *store, SystemAppearance *appearance, QObject *parent = nullptr);
    static Theme &shared();
    static Theme *create(QQmlEngine *, QJSEngine *);

    QString setting() const { return m_setting; }
    // Sets the scheme for this run only (the gallery and tests); the stored setting wins again
    // when it changes.
    void setSetting(const QString &setting);
    bool isDark() const;
    bool reduceMotion() const;
    void setReduceMotion(bool on);
    bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceTransparency(bool on);

    // Window and screen background.
    QColor background() const { return pick(0xFF000000, 0xFFFFFFFF); }
    QColor secondaryBackground() const { return pick(0xFF1C1C1E, 0xFFF2F2F7); }
    QColor tertiaryBackground() const { return pick(0xFF2C2C2E, 0xFFFFFFFF); }
    // Behind grouped sections.
    QColor groupedBackground() const { return pick(0xFF000000, 0xFFF2F2F7); }
    // The sections themselves.
    QColor secondaryGroupedBackground() const { return pick(0xFF1C1C1E, 0xFFFFFFFF); }
    QColor tertiaryGroupedBackground() const { return pick(0xFF2C2C2E, 0xFFF2F2F7); }
    QColor gray() const { return pick(0xFF8E8E93, 0xFF8E8E93); }
    QColor gray2() const { return pick(0xFF636363, 0xFFAEAEAE); }
    QColor gray3() const { return pick(0xFF4A4A4A, 0xFFC7C7C7); }
    QColor gray4() const { return pick(0xFF3A3A3A, 0xFFD1D1D1); }
    QColor gray5() const { return pick(0xFF282828, 0xFFE5E5E5); }
    QColor gray6() const { return pick(0xFF1C1C1C, 0xFFF2F2F2); }
    // The primary colour, solid: strokes and tints drawn at an opacity.
    QColor primary() const { return pick(0xFFFFFFFF, 0xFF000000); }
    // Text.
    QColor label() const { return pick(0xFFFFFFFF, 0xFF000000); }
    // Secondary text and glyphs.
    QColor secondaryLabel() const { return pick(0x8CFFFFFF, 0x80000000); }
    QColor tertiaryLabel() const { return pick(0x40FFFFFF, 0x42000000); }
    QColor quaternaryLabel() const { return pick(0x1AFFFFFF, 0x1A000000); }
    QColor separator() const { return pick(0x1FFFFFFF, 0x1F000000); }
    // The system red: destructive actions, errors.
    QColor red() const { return pick(0xFFFF453A, 0xFFFF3B30); }
    // Warnings.
    QColor orange() const { return pick(0xFFFF9F0A, 0xFFFF9500); }
    // Success.
    QColor green() const { return pick(0xFF30D158, 0xFF34C759); }
    // Information, links.
    QColor blue() const { return blueIn(isDark()); }
    // The accent: yellow in the dark scheme, ink in the light one.
    QColor accent() const { return pick(0xFFF9D22D, 0xFF1C1C1E); }
    // Text on an accent fill.
    QColor onAccent() const { return pick(0xFF000000, 0xFFFFFFFF); }
    // The fill of a dialog's cancel button.
    QColor cancelFill() const { return pick(0xFF3A3A3C, 0xFFCCCCCC); }
    // The bottom sheet's panel.
    QColor sheetSurface() const { return pick(0xFF1C1C1E, 0xFFFFFFFF); }
    // Opaque cards and toasts.
    QColor cardSurface() const { return pick(0xFF2C2C2E, 0xFFFFFFFF); }
    // A glass card when transparency is reduced.
    QColor reducedTransparencyCard() const { return pick(0xFF212121, 0xFFF5F5F5); }
    // The tint laid over a blurred backdrop (a dialog's card): dense enough that whatever colour
    // lies behind, a text on the card keeps its contrast (4.5:1, or nine tenths of what it has on
    // the opaque card where that is less).
    QColor glassTint() const { return pick(0xF02C2C2E, 0xE0FFFFFF); }
    // The tab bar's capsule.
    QColor capsuleFill() const { return pick(0xFF292929, 0xFFFFFFFF); }
    // The shadowed cards of the subscription screens, and their shadow.
    QColor raisedCard() const { return pick(0xFF262626, 0xFFFFFFFF); }
    QColor raisedCardShadow() const { return pick(0x4D000000, 0x14000000); }
    // Terms and footnotes under a screen's main button.
    QColor finePrint() const { return pick(0xFFFFFFFF, 0xFF383D43); }
    // The ring of an unselected choice.
    QColor inactiveRing() const { return pick(0xFF6A6C6D, 0xFFC6C6CC); }
    // The ring around the item that has the keyboard focus.
    QColor focusRing() const { return blue(); }
    // A switch that is off: its track, and the outline of the track and knob that sets them off
    // from a pale page (the light track alone is a pale pill on a pale card).
    QColor switchOffTrack() const { return pick(0xFF39393D, 0xFFE9E9EA); }
    QColor switchOffOutline() const { return pick(0x00000000, 0xFF8E8E93); }
    // The support screens' accent: yellow in the dark scheme, black in the light one.
    QColor chatAccent() const { return pick(0xFFF9D22D, 0xFF000000); }
    // The round buttons of a chat header.
    QColor headerCircleFill() const { return pick(0xFF2B2B2B, 0xFFFFFFFF); }
    // Bubbles of the other side of a conversation, and its day headers.
    QColor incomingBubble() const { return pick(0xFF333333, 0xFFEBEBEB); }
    // Quick-reply chips.
    QColor chipFill() const { return pick(0xFF2C2C2E, 0xFFE5E5EA); }
    // The home screen's notice banners and the default backgrounds of the service's alert card:
    // warnings, failures and good news.
    QColor noticeOrange() const { return pick(0xFFB8782C, 0xFFFF9500); }
    QColor noticeRed() const { return pick(0xFFA34A44, 0xFFD9534F); }
    QColor noticeGreen() const { return pick(0xFF4A9B5E, 0xFF34C759); }
    // The auto-renewal calendar picture: its page, top band, outline, binding rings, the tab of
    // the highlighted day and the ink of its check mark.
    QColor calendarBody() const { return pick(0xFF1F1F21, 0xFFF2F2F7); }
    QColor calendarBand() const { return pick(0xFF48484A, 0xFF111114); }
    QColor calendarOutline() const { return pick(0xFF3A3A3C, 0xFFDCDCE0); }
    QColor calendarRings() const { return pick(0xFF6C6C70, 0xFFCACACE); }
    QColor calendarTab() const { return pick(0x80F9D32D, 0x8CFFFFFF); }
    QColor calendarInk() const { return pick(0xFFF9D32D, 0xFF111114); }
    // The first-run onboarding: its text, its main button and the lines of its demos.
    QColor onbTextPrimary() const { return pick(0xFFFFFFFF, 0xFF1C1C1E); }
    QColor onbTextSecondary() const { return pick(0xFF98989F, 0xFF8E8E93); }
    QColor onbCtaFill() const { return pick(0xFFF9D32D, 0xFF1C1C1E); }
    QColor onbCtaText() const { return pick(0xFF1C1C1E, 0xFFFFFFFF); }
    QColor onbDivider() const { return pick(0x1AFFFFFF, 0x12000000); }
    QColor onbToggleOff() const { return pick(0xFF39393D, 0xFFE5E5EA); }
    // The onboarding's miniature tab bar: its border, the pill behind the chosen tab and that
    // tab's colour.
    QColor miniTabBorder() const { return pick(0x1AFFFFFF, 0x14000000); }
    QColor miniTabPill() const { return pick(0xFF3A3A3C, 0xFFF2F2F7); }
    QColor miniTabSelected() const { return pick(0xFFF9D32D, 0xFF000000); }
    // The demo's "internet works" caption.
    QColor demoOnCaption() const { return pick(0xFF00E676, 0xFF00A344); }
    // The two ends of a colourful backdrop, alike in either scheme: the desktop picture of the
    // screen hints, and what the galleries frost their overlays over.
    QColor wallpaperStart() const { return pick(0xFF5B6BDB, 0xFF5B6BDB); }
    QColor wallpaperEnd() const { return pick(0xFF9E5BC7, 0xFF9E5BC7); }

    static QColor yellow() { return QColor(0xF9, 0xD2, 0x2D); }
    // The deeper end of the accent's gradient.
    static QColor deepAmber() { return QColor(0xE6, 0xB3, 0x1A); }
    static QColor ink() { return QColor(0x1C, 0x1C, 0x1E); }
    static QColor dim() { return QColor(0, 0, 0, 102); }
    static QColor linkGray() { return QColor(0x8E, 0x8E, 0x93); }
    // The blue of links and the fill behind code in formatted text, in either scheme: for
    // controllers that format text for a view in the view's scheme.
    static QColor blueIn(bool dark) { return QColor::fromRgba(dark ? 0xFF0A84FF : 0xFF007AFF); }
    static QColor codeFillIn(bool dark) { return QColor::fromRgba(dark ? 0xFF4D4D4D : 0xFFD9D9D9); }
    static QColor white() { return QColor(0xFF, 0xFF, 0xFF); }
    static QColor black() { return QColor(0, 0, 0); }
    // The red of errors and failed sends, drawn at different opacities.
    static QColor alertRed() { return QColor(0xFF, 0x3B, 0x30); }
    // The green of the operator's card.
    static QColor successGreen() { return QColor(0x34, 0xC7, 0x59); }
    // The messenger's own blue, for the card that leads there.
    static QColor telegramBlue() { return QColor(0x22, 0x9E, 0xD9); }

    // A colour from a hexadecimal text (see colorFromHex).
    Q_INVOKABLE QColor hex(const QString &text) const;
    // The colour with its opacity multiplied by `opacity`.
    Q_INVOKABLE QColor alpha(const QColor &color, double opacity) const;

signals:
    void changed();

private:
    QColor pick(QRgb dark, QRgb light) const { return QColor::fromRgba(isDark() ? dark : light); }
    void readSetting();

    platform::KeyValueStore *m_store;
    SystemAppearance *m_appearance;
    QString m_setting = QStringLiteral("system");
    std::optional<bool> m_reduceMotion;
    bool m_reduceTransparency = false;

    int m_textCaption = 13;
    int m_textFootnote = 14;
    int m_textBody = 15;
    int m_textHeadline = 17;
    int m_textTitle = 19;
    int m_textLargeTitle = 28;
    int m_radiusCard = 28;
    int m_radiusSheet = 20;
    int m_radiusSection = 12;
    int m_spacing = 8;
    int m_margin = 16;
    int m_tabBarRoom = 110;
};

} // namespace ui
