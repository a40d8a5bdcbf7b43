import QtQuick
import QtQuick.Controls
import Velvane

// The window's one snack bar, fixed at the bottom edge above every route. A new one replaces the
// visible one at once; it closes on its close icon, a downward swipe or when its time is up.
Item {
    id: host

    // 0: shown, 1: hidden below the edge.
    property real hidden: 1
    property int shownSerial: 0
    readonly property alias bar: bar
    readonly property color contentColor: SnackBars.foreground.valid ? SnackBars.foreground : Theme.onInverseSurface

    function sync() {
        if (SnackBars.visible && SnackBars.serial !== shownSerial) {
            // Replacement: the previous bar goes without an exit animation.
            shownSerial = SnackBars.serial
            hideAnimation.stop()
            bar.dragOffset = 0
            hidden = 1
            showAnimation.restart()
        } else if (!SnackBars.visible && hidden < 1 && !hideAnimation.running) {
            showAnimation.stop()
            hideAnimation.start()
        }
    }

    Connections {
        target: SnackBars
        function onChanged() { host.sync() }
    }
    Component.onCompleted: sync()

    NumberAnimation {
        id: showAnimation
        target: host
        property: "hidden"
        to: 0
        duration: 250
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: hideAnimation
        target: host
        property: "hidden"
        to: 1
        duration: 200
        easing.type: Easing.InCubic
    }

    Rectangle {
        id: bar
        objectName: "snackBar"
        property real dragOffset: 0
        readonly property alias text: message.text
        visible: SnackBars.visible || host.hidden < 1
        width: parent.width
        height: row.implicitHeight + 28
        y: parent.height - height + host.hidden * height + dragOffset
        clip: true
        color: SnackBars.background.valid ? SnackBars.background : Theme.inverseSurface
        // Announced by screen readers; the message is the bar's name.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message.text

        MouseArea {
            anchors.fill: parent
        }

        DragHandler {
            target: null
            xAxis.enabled: false
            onTranslationChanged: bar.dragOffset = Math.max(0, translation.y)
            onActiveChanged: {
                if (!active) {
                    if (bar.dragOffset > bar.height / 3)
                        SnackBars.dismiss(host.shownSerial)
                    bar.dragOffset = 0
                }
            }
        }

        Row {
            id: row
            // Anchored, not placed by x, so the wider start margin mirrors with the row.
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            y: 14
            spacing: 10

            // Icons stay centred beside a message that wraps onto several lines.
            Icon {
                objectName: "snackBarIcon"
                anchors.verticalCenter: parent.verticalCenter
                name: SnackBars.icon
                color: host.contentColor
                size: 22
            }
            Text {
                id: message
                objectName: "snackBarText"
                width: row.width - 22 - closeButton.width - 2 * row.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: SnackBars.message
                textFormat: Text.PlainText
                // Set, not implicit, so it turns to the start side in right-to-left layouts.
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: host.contentColor
            }
            Item {
                id: closeButton
                objectName: "snackBarClose"
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                Accessible.role: Accessible.Button
                Accessible.name: Tr.texts.common.close
                Accessible.onPressAction: SnackBars.dismiss(host.shownSerial)
                Icon {
                    anchors.fill: parent
                    name: "close"
                    size: 22
                    color: host.contentColor
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    onClicked: SnackBars.dismiss(host.shownSerial)
                }
            }
        }
    }
}
