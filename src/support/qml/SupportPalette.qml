pragma Singleton
import QtQuick
import Velmora.Ui

// The support screens' own colours, by name, for the current scheme. Everything else comes from
// the kit's Theme.
QtObject {
    readonly property bool dark: Theme.isDark
    // The accent of the chat and the support centre: yellow in dark, black in light.
    readonly property color accent: dark ? Qt.rgba(0.976, 0.824, 0.176, 1) : "#000000"
    readonly property color accentInk: dark ? "#000000" : "#ffffff"
    readonly property color canvas: dark ? "#000000" : "#ffffff"
    // The round header buttons of the chat.
    readonly property color headerCircle: dark ? Qt.rgba(0.17, 0.17, 0.17, 1) : "#ffffff"
    // Support bubbles, day headers and the typing bubble.
    readonly property color supportBubble: dark ? Qt.rgba(0.2, 0.2, 0.2, 1) : Qt.rgba(0.92, 0.92, 0.92, 1)
    readonly property color supportOutline: Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.05)
    readonly property color errorFill: Qt.rgba(1, 0.231, 0.188, dark ? 0.15 : 0.08)
    readonly property color errorOutline: Qt.rgba(1, 0.231, 0.188, 0.6)
    readonly property color failedFill: Qt.rgba(1, 0.231, 0.188, 0.7)
    readonly property color closeRed: Qt.rgba(1, 0.231, 0.188, 0.8)
    readonly property color closeOutline: Qt.rgba(1, 0.231, 0.188, 0.4)
    readonly property color userBubbleInk: dark ? "#000000" : "#ffffff"
    readonly property color spinner: dark ? Qt.rgba(1, 1, 1, 0.9) : Qt.rgba(0, 0, 0, 0.7)
    readonly property color chipText: dark ? "#ffffff" : "#1c1c1e"
    readonly property color chipFill: dark ? "#2c2c2e" : "#e5e5ea"
    readonly property color telegramBlue: "#229ed9"
    readonly property color operatorGreen: "#34c759"
    readonly property color cardInk: "#ffffff"
    readonly property color inputFill: dark ? Qt.rgba(0.15, 0.15, 0.15, 1) : "#ffffff"
    readonly property color inputOutline: Qt.rgba(Theme.label.r, Theme.label.g, Theme.label.b, 0.12)
    readonly property color sendInactiveFill: Qt.rgba(0.557, 0.557, 0.576, 0.3)
    readonly property color sendActiveFill: dark ? Qt.rgba(0.976, 0.824, 0.176, 1) : "#000000"
    readonly property color sendActiveGlyph: dark ? "#000000" : "#ffffff"
    // The support centre.
    readonly property color page: dark ? "#000000" : "#f2f2f7"
    readonly property color card: dark ? Qt.rgba(0.15, 0.15, 0.15, 1) : "#ffffff"
    readonly property color cardShadow: Qt.rgba(0, 0, 0, dark ? 0.3 : 0.08)
    readonly property color rowShadow: Qt.rgba(0, 0, 0, dark ? 0.2 : 0.04)
    // The FAQ answer's links.
    readonly property color faqLink: dark ? Qt.rgba(0.976, 0.824, 0.176, 1) : Theme.blue
    // The log viewer's icon buttons.
    readonly property color iconCircle: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
}
