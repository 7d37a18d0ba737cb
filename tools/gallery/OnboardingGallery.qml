import QtQuick

// The onboarding's pages while their demos play, laid out as the main window lays them out.
CanvasWindow {
    id: window
    title: "Velmora Onboarding — " + current

    readonly property var scenarios: ["onboarding-hero", "onboarding-hero-hint", "onboarding-smart", "onboarding-support"]
    property string current

    Loader {
        id: loader
        anchors.fill: parent
        active: window.current !== ""
        source: "qrc:/qt/qml/Velmora/Onboarding/OnboardingView.qml"
        onLoaded: {
            const pages = window.current === "onboarding-smart" ? 1 : window.current === "onboarding-support" ? 2 : 0
            for (let i = 0; i < pages; ++i)
                item.screen.nextPageKey()
        }
    }

    // A tap on the demo switch, as a user would make it.
    Timer {
        interval: 400
        running: window.current === "onboarding-hero-hint" && loader.status === Loader.Ready
        onTriggered: {
            const view = loader.item
            const find = (item, name) => {
                if (item.objectName === name) return item
                for (let i = 0; i < item.children.length; ++i) {
                    const found = find(item.children[i], name)
                    if (found) return found
                }
                return null
            }
            const page = find(view, "onboardingHeroPage")
            if (page) page.demo.switchTapped()
        }
    }
}
