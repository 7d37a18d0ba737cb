pragma Singleton
import QtQuick
import Velmora.Ui

// What each part of the support screens is drawn in, by name, from the kit's Theme.
QtObject {
    readonly property bool dark: Theme.isDark
    // The accent of the chat and the support centre: yellow in dark, black in light.
    readonly property color accent: Theme.chatAccent
    readonly property color accentInk: Theme.onAccent
    readonly property color canvas: Theme.background
    // The round header buttons of the chat.
    readonly property color headerCircle: Theme.headerCircleFill
    // Support bubbles, day headers and the typing bubble.
    readonly property color supportBubble: Theme.incomingBubble
    readonly property color supportOutline: Theme.alpha(Theme.label, 0.05)
    readonly property color errorFill: Theme.alpha(Theme.alertRed, dark ? 0.15 : 0.08)
    readonly property color errorOutline: Theme.alpha(Theme.alertRed, 0.6)
    readonly property color failedFill: Theme.alpha(Theme.alertRed, 0.7)
    readonly property color closeRed: Theme.alpha(Theme.alertRed, 0.8)
    readonly property color closeOutline: Theme.alpha(Theme.alertRed, 0.4)
    readonly property color userBubbleInk: Theme.onAccent
    readonly property color spinner: Theme.alpha(Theme.primary, dark ? 0.9 : 0.7)
    readonly property color chipText: dark ? Theme.label : Theme.ink
    readonly property color chipFill: Theme.chipFill
    readonly property color telegramBlue: Theme.telegramBlue
    readonly property color operatorGreen: Theme.successGreen
    readonly property color cardInk: Theme.white
    readonly property color inputFill: Theme.raisedCard
    readonly property color inputOutline: Theme.alpha(Theme.label, 0.12)
    readonly property color sendInactiveFill: Theme.alpha(Theme.gray, 0.3)
    readonly property color sendActiveFill: Theme.chatAccent
    readonly property color sendActiveGlyph: Theme.onAccent
    // The support centre.
    readonly property color page: Theme.groupedBackground
    readonly property color card: Theme.raisedCard
    readonly property color cardShadow: Theme.raisedCardShadow
    readonly property color rowShadow: Theme.alpha(Theme.black, dark ? 0.2 : 0.04)
    // The FAQ answer's links.
    readonly property color faqLink: dark ? Theme.yellow : Theme.blue
    // The log viewer's icon buttons.
    readonly property color iconCircle: Theme.alpha(Theme.primary, dark ? 0.1 : 0.06)
}
