import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane

// How long to keep this computer or a peer awake: minutes (1 to 60) or hours (1 to 24), starting
// from the last choice. "Set" stores the choice and answers its seconds; "Cancel" nothing.
DialogLayout {
    id: dialog
    title: Tr.texts.keepAwakeDialog.title

    KeepAwakeDurationDialogController {
        id: controller
        route: dialog.route ? dialog.route : null
    }

    Column {
        width: parent.width
        spacing: 0

        // The two-segment unit choice.
        Row {
            id: units
            objectName: "unitChoice"
            anchors.horizontalCenter: parent.horizontalCenter
            readonly property real segmentWidth: Math.min(150, (parent.width - 2) / 2)

            Repeater {
                model: [false, true]
                delegate: RadioButton {
                    id: segment
                    required property bool modelData
                    required property int index
                    readonly property bool selected: controller.useHours === modelData
                    objectName: modelData ? "hoursSegment" : "minutesSegment"
                    width: units.segmentWidth
                    height: 40
                    padding: 0
                    indicator: null
                    checked: selected
                    text: modelData ? Tr.texts.keepAwakeDialog.hours : Tr.texts.keepAwakeDialog.minutes
                    onClicked: {
                        controller.selectUnit(modelData)
                        checked = Qt.binding(() => segment.selected)
                    }
                    Accessible.name: text

                    background: Item {
                        // Outer corners rounded, the inner edge straight; mirrored with the row.
                        readonly property bool first: segment.index === 0
                        readonly property bool atLeft: first !== segment.LayoutMirroring.enabled
                        clip: true
                        Rectangle {
                            x: parent.atLeft ? 0 : -parent.height
                            width: parent.width + parent.height
                            height: parent.height
                            radius: height / 2
                            color: segment.selected ? Theme.secondaryContainer : "transparent"
                            border.width: 1
                            border.color: Theme.outline
                        }
                        Rectangle {
                            visible: !parent.first
                            x: parent.atLeft ? parent.width - 1 : 0
                            width: 1
                            height: parent.height
                            color: Theme.outline
                        }
                    }
                    contentItem: Row {
                        spacing: 6
                        Item {
                            width: (segment.width - labelText.width - (segment.selected ? 24 : 0)) / 2
                            height: 1
                        }
                        Icon {
                            visible: segment.selected
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check"
                            size: 18
                            color: Theme.onSecondaryContainer
                        }
                        Text {
                            id: labelText
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, segment.width - 40)
                            text: segment.text
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.labelLarge
                            color: segment.selected ? Theme.onSecondaryContainer : Theme.onSurface
                        }
                    }
                }
            }
        }

        Item { width: 1; height: 16 }

        Text {
            objectName: "durationValue"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: controller.value
            textFormat: Text.PlainText
            font.family: Theme.displaySmall.family
            font.pixelSize: Theme.displaySmall.pixelSize
            font.weight: 600
            color: Theme.onSurface
        }

        Slider {
            id: slider
            objectName: "durationSlider"
            width: parent.width
            from: 1
            to: controller.maximum
            stepSize: 1
            snapMode: Slider.SnapAlways
            Material.accent: Theme.primary
            value: controller.value
            onMoved: controller.setValue(value)
            Accessible.name: Tr.texts.keepAwakeDialog.duration

            ToolTip {
                id: valueTip
                parent: slider.handle
                visible: slider.pressed
                text: controller.value
                contentItem: Text {
                    text: valueTip.text
                    textFormat: Text.PlainText
                    font: Theme.bodySmall
                    color: Theme.onInverseSurface
                }
                background: Rectangle {
                    radius: 4
                    color: Theme.inverseSurface
                }
            }
        }

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Tr.texts.keepAwakeDialog.duration
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.onSurfaceMuted
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close()
        },
        FilledButton {
            objectName: "setButton"
            text: Tr.texts.common.set
            Accessible.name: text
            onClicked: controller.confirm()
        }
    ]
}
