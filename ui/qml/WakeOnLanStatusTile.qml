import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane

// Whether this computer can be woken over the network: the state's icon, title and message, each
// changing with a short animation, and "Check again", disabled with a spinner while a check runs.
Item {
    id: tile
    property string stateKey: "checking"
    property bool checking: true
    property string title: ""
    property string message: ""
    property string iconName: ""
    // "subtle", "good" or "error".
    property string tone: "subtle"
    signal recheck()

    readonly property color toneColor: tone === "good" ? Theme.success : tone === "error" ? Theme.error
                                                                                        : Theme.onSurfaceVariant

    width: parent ? parent.width : implicitWidth
    implicitHeight: row.height + 16
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.description: message

    // Each state change fades and scales the icon in and cross-fades the texts.
    onStateKeyChanged: change.restart()
    ParallelAnimation {
        id: change
        NumberAnimation { target: stateIcon; property: "opacity"; from: 0; to: 1; duration: 220 }
        NumberAnimation { target: stateIcon; property: "scale"; from: 0.6; to: 1; duration: 220; easing.type: Easing.OutBack }
        NumberAnimation { target: texts; property: "opacity"; from: 0; to: 1; duration: 220 }
    }

    // Anchors, not a row layout: a layout sizes wrapped text from its one-line height and then
    // loops once the text wraps. Here the texts get their width first and the tile their height.
    Item {
        id: row
        x: 16
        y: 8
        width: parent.width - 32
        height: Math.max(stateIcon.height, texts.height, refresh.height)

        Icon {
            id: stateIcon
            objectName: "wakeOnLanIcon"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: tile.iconName
            color: tile.toneColor
        }

        Column {
            id: texts
            anchors.left: stateIcon.right
            anchors.leftMargin: 16
            anchors.right: refresh.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "wakeOnLanTitle"
                width: parent.width
                text: tile.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                objectName: "wakeOnLanMessage"
                width: parent.width
                text: tile.message
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }

        AbstractButton {
            id: refresh
            objectName: "wakeOnLanRefresh"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 40
            implicitHeight: 40
            enabled: !tile.checking
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: Tr.texts.settings.wakeOnLan.checkAgain
            Accessible.onPressAction: refresh.clicked()
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: Tr.texts.settings.wakeOnLan.checkAgain
            onClicked: tile.recheck()

            background: Rectangle {
                radius: width / 2
                color: Theme.onSurface
                opacity: refresh.down ? 0.12 : refresh.hovered ? 0.08 : 0
            }
            contentItem: Item {
                BusyIndicator {
                    objectName: "wakeOnLanLoading"
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    padding: 4
                    running: tile.checking
                    Material.accent: Theme.onSurfaceVariant
                    opacity: tile.checking ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 220 } }
                }
                Icon {
                    objectName: "wakeOnLanRefreshIcon"
                    anchors.centerIn: parent
                    name: "refresh"
                    color: Theme.onSurfaceVariant
                    opacity: tile.checking ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 220 } }
                }
            }
        }
    }
}
