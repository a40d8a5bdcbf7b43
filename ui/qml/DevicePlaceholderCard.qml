import QtQuick
import Velvane

// A sample device card of bars, shown while nothing is listed or a scan runs; it shines while
// `shining`. The bars' texts only give them their widths and are never seen.
Item {
    id: placeholder
    property bool shining: false

    objectName: "devicePlaceholder"
    implicitHeight: card.implicitHeight + 10
    Accessible.ignored: true

    component Pill: Rectangle {
        property alias text: measure.text
        property real pixelSize: Theme.bodyMedium.pixelSize
        implicitWidth: measure.implicitWidth + 10
        implicitHeight: measure.implicitHeight
        radius: 5
        color: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.07)
        Text {
            id: measure
            x: 5
            textFormat: Text.PlainText
            font.family: Theme.bodyMedium.family
            font.pixelSize: parent.pixelSize
            color: "transparent"
            Accessible.ignored: true
        }
    }

    DeviceCardLayout {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        tappable: false
        roundIcon: true
        iconColor: Qt.rgba(Theme.onSurfaceVariant.r, Theme.onSurfaceVariant.g, Theme.onSurfaceVariant.b, 0.07)
        iconName: ""
        backgroundIconName: ""
        cardColor: Qt.rgba(Theme.surfaceContainerHighest.r, Theme.surfaceContainerHighest.g,
                           Theme.surfaceContainerHighest.b, 0.3)
        titleItem: Row {
            spacing: 16
            Pill { text: "PC, Mac, Windows"; pixelSize: 28 }
        }
        statusItem: Pill { text: "Offline" }
        subtitleItem: Flow {
            width: parent ? parent.width : 0
            spacing: 10
            Pill { text: "Linux" }
            Pill { text: "192.168.0.1" }
        }
        overlay: [
            Item {
                id: shimmerClip
                anchors.fill: parent
                clip: true
                visible: placeholder.shining
                // A band of light travelling from the top-left corner towards the right edge's middle.
                Rectangle {
                    id: band
                    readonly property real angle: Math.atan2(shimmerClip.height / 2, shimmerClip.width) * 180 / Math.PI
                    property real progress: 0
                    width: shimmerClip.width * 0.35
                    height: Math.hypot(shimmerClip.width, shimmerClip.height) * 2
                    x: -width + progress * (shimmerClip.width + width * 2) - width / 2
                    y: -height / 2 + progress * shimmerClip.height / 2
                    rotation: band.angle
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0) }
                        GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.3) }
                        GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
                    }
                    NumberAnimation on progress {
                        running: placeholder.shining && placeholder.visible
                        from: 0
                        to: 1
                        duration: 3000
                        loops: Animation.Infinite
                    }
                }
            }
        ]
    }
}
