import QtQuick
import Velmora.Transfer

// The transfer and migration screens as named scenarios laid out as the main window lays
// out its screens.
CanvasWindow {
    id: window
    title: "Velmora Transfer — " + current

    readonly property var scenarios: ["transfer-id-empty", "transfer-id-filled", "transfer-requesting",
        "transfer-code", "transfer-code-wrong", "transfer-code-expired", "transfer-has-subscription",
        "transfer-failure-wait", "transfer-failure-have-sub", "transfer-success", "migration",
        "migration-code", "migration-promo"]
    property string current
    property var transferModel: null
    property var migrationModel: null

    Loader {
        anchors.fill: parent
        active: window.current !== ""
        sourceComponent: window.current === "migration-promo" ? promo
                       : window.current.startsWith("migration") ? migration : transfer
    }
    // Components a Loader makes are not bound to this file (Qt 6.4's Loader refuses bound ones),
    // so the tools cannot follow the ids they read; see docs/development.md.
    // qmllint disable unqualified
    Component {
        id: transfer
        TransferSubscriptionView { controller: window.transferModel }
    }
    Component {
        id: migration
        AppMigrationView { model: window.migrationModel }
    }
    // qmllint enable unqualified
    Component {
        id: promo
        MigrationPromoView {}
    }

    Item {
        focus: true
        Keys.onRightPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + 1) % window.scenarios.length]
        Keys.onLeftPressed: window.current = window.scenarios[(window.scenarios.indexOf(window.current) + window.scenarios.length - 1) % window.scenarios.length]
    }
}
