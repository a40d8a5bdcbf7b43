import QtQuick
import QtQuick.Controls
import Velvane

// "Refresh": runs a manual scan; while a scan runs its icon turns into a spinner and it stays
// enabled.
IconButton {
    id: button
    property bool scanning: false
    objectName: "scanButton"
    iconName: "refresh"
    tooltip: Tr.texts.common.refresh
    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24
        Icon {
            anchors.centerIn: parent
            visible: !button.scanning
            name: "refresh"
            size: 24
            color: button.iconColor
        }
        Canvas {
            id: spinner
            objectName: "scanSpinner"
            anchors.centerIn: parent
            visible: button.scanning
            width: 24
            height: 24
            readonly property color stroke: button.iconColor
            onStrokeChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                ctx.lineCap = "round"
                ctx.strokeStyle = stroke
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, (width - 3) / 2, 0, Math.PI * 1.5)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
            }
        }
    }
}
