import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velvane

// The floating bar of the history page's selection mode: close, the count, delete and a menu
// with "Select all" and "Invert selection". It slides and fades in and out; hidden, it lets every
// tap through to the list below.
Item {
    id: bar
    property bool shown: false
    property int selectedCount: 0
    property bool canDelete: false
    property bool canSelectAll: false
    signal closeRequested()
    signal deleteRequested()
    signal selectAllRequested()
    signal invertRequested()

    // 1: in place and opaque; 0: 16/56 of its height below and transparent.
    property real progress: shown ? 1 : 0
    Behavior on progress {
        NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
    }

    readonly property color fill: Theme.dark ? Theme.primaryContainer : Theme.primary
    readonly property color ink: Theme.dark ? Theme.onPrimaryContainer : Theme.onPrimary
    readonly property color iconInk: Qt.rgba(ink.r, ink.g, ink.b, 205 / 255)

    width: Math.min(parent ? parent.width - 32 : 500, 500)
    height: 56
    visible: progress > 0
    enabled: shown
    opacity: progress
    transform: Translate { y: (1 - bar.progress) * bar.height * 0.2857142857142857 }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: bar.fill
        Behavior on color {
            ColorAnimation { duration: 200 }
        }
        layer.enabled: !shadow.software
        layer.effect: ElevationEffect { elevation: 6 }
        SoftShadow {
            id: shadow
            z: -1
            anchors.fill: parent
            radius: 16
            offset: 3
            blur: 6
        }
    }

    Row {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4

        ToolButton {
            objectName: "selectionCloseButton"
            anchors.verticalCenter: parent.verticalCenter
            icon.width: 24
            icon.height: 24
            contentItem: Icon { name: "close"; color: bar.iconInk }
            Accessible.name: Tr.texts.common.cancel
            ToolTip.visible: hovered
            ToolTip.text: Tr.texts.common.cancel
            onClicked: bar.closeRequested()
        }
        Text {
            objectName: "selectionCount"
            width: row.width - 3 * 48
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 8
            rightPadding: 8
            horizontalAlignment: Text.AlignLeft
            text: bar.selectedCount
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: bar.ink
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        ToolButton {
            objectName: "selectionDeleteButton"
            anchors.verticalCenter: parent.verticalCenter
            enabled: bar.canDelete
            contentItem: Icon {
                name: "delete"
                color: parent.enabled ? bar.iconInk : Qt.rgba(bar.ink.r, bar.ink.g, bar.ink.b, 80 / 255)
            }
            Accessible.name: Tr.texts.selection.remove
            ToolTip.visible: hovered
            ToolTip.text: Tr.texts.selection.remove
            onClicked: bar.deleteRequested()
        }
        ToolButton {
            id: menuButton
            objectName: "selectionMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { name: "more_vert"; color: bar.iconInk }
            Accessible.name: Tr.texts.common.menu
            ToolTip.visible: hovered && !menu.visible
            ToolTip.text: Tr.texts.common.menu
            onClicked: menu.open()

            Menu {
                id: menu
                objectName: "selectionMenu"
                // Opens above the button.
                y: -height
                background: RaisedPanel {
                    implicitWidth: 200
                    implicitHeight: menu.Material.menuItemHeight
                    radius: 3
                    color: menu.Material.dialogColor
                    elevation: menu.Material.elevation
                }
                MenuItem {
                    objectName: "selectAllItem"
                    height: 48
                    text: Tr.texts.selection.selectAll
                    enabled: bar.canSelectAll
                    onTriggered: bar.selectAllRequested()
                }
                MenuItem {
                    objectName: "invertSelectionItem"
                    height: 48
                    text: Tr.texts.selection.invert
                    onTriggered: bar.invertRequested()
                }
            }
        }
    }
}
