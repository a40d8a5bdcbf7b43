import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velvane

// The first element of the power page's list: while this computer is kept awake, a ring of the
// time left, "Keep awake is active: <remaining>" and "Stop"; otherwise a one-line hint.
Item {
    id: banner

    CoverWatch {
        id: cover
        item: banner
    }
    objectName: "keepAwakeBanner"
    implicitHeight: card.height + 8 + 12
    // A screen reader reads the banner's message; the ring and the icon are decoration.
    Accessible.role: Accessible.Grouping
    Accessible.name: controller.text

    KeepAwakeBannerController {
        id: controller
    }

    Rectangle {
        id: card
        x: 16
        y: 8
        width: banner.width - 32
        height: row.implicitHeight
        radius: 16
        color: Theme.surface
        border.width: 2
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.45 : 0.55)
        layer.enabled: !cover.covered && !shadow.software
        layer.effect: ElevationEffect {
            elevation: 4
        }
        SoftShadow {
            id: shadow
            z: -1
            anchors.fill: parent
            radius: 16
            offset: 2
            blur: 4
            strength: Theme.dark ? 0.54 : 0.12
        }

        Row {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            leftPadding: 12

            Item {
                id: mark
                width: 30
                height: 30 + 24
                // The ring of the time left, or an information icon while idle.
                Canvas {
                    id: ring
                    objectName: "keepAwakeRing"
                    visible: controller.active
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    readonly property real value: controller.progress
                    readonly property color track: Theme.outline
                    readonly property color fill: Theme.primary
                    onValueChanged: requestPaint()
                    onTrackChanged: requestPaint()
                    onFillChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.lineWidth = 3
                        ctx.lineCap = "butt"
                        const r = (width - 3) / 2
                        ctx.strokeStyle = track
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
                        ctx.stroke()
                        const part = value < 0 ? 0.25 : value
                        if (part <= 0)
                            return
                        ctx.strokeStyle = fill
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * part)
                        ctx.stroke()
                    }
                    // No value: it spins.
                    RotationAnimator on rotation {
                        running: ring.visible && ring.value < 0
                        from: 0
                        to: 360
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
                Icon {
                    visible: !controller.active
                    anchors.centerIn: parent
                    name: "info"
                    size: 24
                    color: Theme.primary
                }
            }

            Item { width: 8; height: 1 }

            Text {
                objectName: "keepAwakeBannerText"
                width: row.width - row.leftPadding - mark.width - 16 - (stopButton.visible ? stopButton.width + 8 : 4)
                anchors.verticalCenter: parent.verticalCenter
                topPadding: 12
                bottomPadding: 12
                text: controller.text
                textFormat: Text.PlainText
                // Set, not implicit, so it turns to the start side in right-to-left layouts.
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                // Read as the banner's name.
                Accessible.ignored: true
            }

            Item { width: 8; height: 1 }

            TextButton {
                id: stopButton
                objectName: "keepAwakeStopButton"
                visible: controller.active
                anchors.verticalCenter: parent.verticalCenter
                enabled: !controller.stopping
                text: Tr.texts.common.stop
                Accessible.name: text
                onClicked: controller.stop()
            }
        }
    }
}
