pragma ComponentBehavior: Bound
import QtQuick
import Velmora.Ui
import Velmora.Onboarding

// The first page: one switch on the home screen is all it takes. Its illustration is a live
// miniature of the home screen whose switch shows itself and answers taps.
OnboardingPageScaffold {
    id: root
    objectName: "onboardingHeroPage"
    property bool isActive: false
    readonly property alias demo: demo
    signal demoTapped()
    // The captions under the miniature's switch, by the demo's caption.
    readonly property var captions: [qsTr("Не подключено"), qsTr("Подключение VPN…"), qsTr("Интернет работает"),
                                     qsTr("Это пример. Настоящая кнопка — на Главной"),
                                     qsTr("Так выглядит Главная с включённым VPN")]

    title: "Включили — и всё работает"
    subtitle: "Ничего настраивать не нужно. Одна кнопка на\nГлавной — включили и пользуетесь как обычно."

    MiniHomeFrame {
        id: frame
        width: root.width
        title: qsTr("Главная")
        activeTab: 0
        tappable: true
        onTapped: demo.previewTapped()
        // Read as what it draws: the screen's title, that it is an example, and the caption at rest
        // (the switch's own node says the others).
        Accessible.role: Accessible.Grouping
        Accessible.name: title
        Accessible.description: demo.caption === HeroDemo.Rest
                                ? root.captions[HeroDemo.Hint] + ". " + root.captions[HeroDemo.Rest]
                                : root.captions[HeroDemo.Hint]

        HeroDemo {
            id: demo
            objectName: "heroDemo"
            active: root.isActive
            reduceMotion: Theme.reduceMotion
            onDemoTapped: root.demoTapped()
            Component.onCompleted: start()
        }

        Column {
            id: hero
            width: parent.width
            readonly property bool lit: demo.phase !== HeroDemo.Off

            // The home screen's two pictures, cross-faded.
            Item {
                id: pictures
                width: parent.width
                height: 200
                property real progress: parent.lit ? 1 : 0
                Behavior on progress { NumberAnimation { duration: 620; easing.type: Easing.Bezier; easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0] } }
                Accessible.ignored: true
                Image {
                    anchors.fill: parent
                    source: "qrc:/qt/qml/Velmora/Onboarding/images/Disable.svg"
                    sourceSize.width: 400
                    sourceSize.height: 400
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    opacity: OnbMath.cardFadeOpacity(pictures.progress, false)
                    scale: OnbMath.cardFadeScale(pictures.progress, false)
                }
                Image {
                    anchors.fill: parent
                    source: "qrc:/qt/qml/Velmora/Onboarding/images/Enable.svg"
                    sourceSize.width: 400
                    sourceSize.height: 400
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    opacity: OnbMath.cardFadeOpacity(pictures.progress, true)
                    scale: OnbMath.cardFadeScale(pictures.progress, true)
                }
            }

            Item { width: 1; height: 12 }

            // The switch row: the demo switch only reacts through this row.
            Item {
                id: switchRow
                objectName: "heroDemoSwitch"
                anchors.horizontalCenter: parent.horizontalCenter
                width: track.width + 32
                height: track.height + 16
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Пример тумблера VPN")
                Accessible.description: demo.phase === HeroDemo.Off ? qsTr("Не подключено") : qsTr("Интернет работает")
                Accessible.onPressAction: demo.switchTapped()
                // A Tab stop while its page is the one shown; Space, Return and Enter tap it.
                activeFocusOnTab: root.isActive
                // Off the tree while its page is not the one shown.
                Accessible.ignored: !root.isActive
                readonly property Item focusFrame: track
                readonly property real focusRadius: track.radius
                Keys.onSpacePressed: demo.switchTapped()
                Keys.onReturnPressed: demo.switchTapped()
                Keys.onEnterPressed: demo.switchTapped()

                // The home screen's own switch, in its size: only its knob springs over.
                LargeSwitch {
                    id: track
                    anchors.centerIn: parent
                    on: hero.lit
                    Behavior on position { SpringAnimation { spring: 5; damping: 0.35; epsilon: 0.005 } }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: demo.switchTapped()
                }
            }

            // The caption under the switch; its height stays while the captions cross-fade.
            Item {
                width: parent.width
                height: 42
                Repeater {
                    model: [HeroDemo.Off, HeroDemo.Connecting, HeroDemo.On, HeroDemo.Hint, HeroDemo.Rest]
                    Row {
                        required property int modelData
                        readonly property bool small: modelData === HeroDemo.Hint || modelData === HeroDemo.Rest
                        anchors.centerIn: parent
                        spacing: 8
                        opacity: demo.caption === modelData ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 220; easing.type: Easing.InOutQuad } }
                        MaterialSpinner {
                            visible: parent.modelData === HeroDemo.Connecting
                            anchors.verticalCenter: parent.verticalCenter
                            width: 11
                            height: 11
                            color: Theme.onbTextSecondary
                            lineWidth: 1.5
                        }
                        Text {
                            objectName: "heroCaption" + parent.modelData
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.small ? Math.min(implicitWidth, pictures.width - 16) : implicitWidth
                            text: root.captions[parent.modelData]
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: parent.small ? 13 : 15
                            font.weight: parent.small ? Font.Medium : Font.Bold
                            color: parent.modelData === HeroDemo.On ? Theme.demoOnCaption : Theme.onbTextSecondary
                        }
                    }
                }
            }
        }
    }
}
