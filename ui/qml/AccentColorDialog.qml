import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// The accent colour: the preset swatches or a custom colour from the wheel, its hex code with copy
// and paste, and "Dynamic color". Every pick is stored at once and the theme follows it behind the
// dialog; "Cancel" puts back the colour the dialog opened with, "OK" keeps the current one.
DialogLayout {
    id: dialog
    title: Tr.texts.accentColorDialog.title

    // The stored colour when the dialog opened (0xAARRGGBB), or undefined.
    property var initialColor

    AccentColorController {
        id: controller
        route: dialog.route
        initialColor: dialog.initialColor
    }

    component IconAction: AbstractButton {
        id: action
        property string iconName: ""
        property string label: ""
        implicitWidth: 40
        implicitHeight: 40
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: action.clicked()
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: label
        background: Rectangle {
            radius: width / 2
            color: Theme.onSurface
            opacity: action.down ? 0.12 : action.hovered ? 0.08 : 0
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: action.iconName
                size: 20
                color: Theme.onSurfaceVariant
            }
        }
    }

    Column {
        id: content
        width: Math.min(parent.width, 258)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12

        TabBar {
            id: pages
            width: parent.width
            background: Item {}
            TabButton {
                objectName: "paletteTab"
                text: Tr.texts.colorPicker.palette
                Accessible.name: text
            }
            TabButton {
                objectName: "customTab"
                text: Tr.texts.colorPicker.custom
                Accessible.name: text
            }
        }

        StackLayout {
            width: parent.width
            height: 216
            currentIndex: pages.currentIndex

            Item {
                Grid {
                    id: swatchGrid
                    anchors.centerIn: parent
                    columns: 5
                    spacing: 10
                    Repeater {
                        model: controller.swatches
                        // Radio buttons, so assistive tools announce one choice of the palette.
                        delegate: RadioButton {
                            id: swatch
                            required property var modelData
                            required property int index
                            readonly property bool selected: controller.selectedSwatch === index
                            objectName: "swatch" + index
                            width: 42
                            height: 42
                            padding: 0
                            indicator: null
                            hoverEnabled: true
                            // The stored colour decides which swatch is checked, also when a
                            // pick is not stored: a tap leaves the other swatches alone.
                            autoExclusive: false
                            checked: selected
                            // Named by its colour code.
                            Accessible.name: "#" + modelData.toString().substring(1).toUpperCase()
                            Accessible.onPressAction: swatch.clicked()
                            onClicked: {
                                checked = Qt.binding(() => swatch.selected)
                                controller.pickSwatch(index)
                            }
                            background: Rectangle {
                                radius: width / 2
                                color: swatch.modelData
                                border.width: swatch.selected ? 3 : 1
                                border.color: swatch.selected ? Theme.onSurface
                                                              : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.2)
                                scale: swatch.down ? 0.92 : swatch.hovered ? 1.06 : 1
                                Behavior on scale { NumberAnimation { duration: 100 } }
                            }
                            contentItem: Item {
                                Icon {
                                    anchors.centerIn: parent
                                    visible: swatch.selected
                                    name: "check"
                                    size: 20
                                    // Readable on light and dark swatches.
                                    color: swatch.modelData.hslLightness > 0.6 ? "black" : "white"
                                }
                            }
                        }
                    }
                }
            }

            Item {
                AccentColorWheel {
                    id: wheel
                    objectName: "colorWheel"
                    width: 176
                    height: 176
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: controller.color
                    onPicked: c => controller.pick(c)
                    Accessible.role: Accessible.Dial
                    Accessible.name: Tr.texts.colorPicker.custom
                    Accessible.description: "#" + controller.hexCode

                    MouseArea {
                        anchors.fill: parent
                        onPressed: mouse => wheel.pickAt(mouse.x, mouse.y)
                        onPositionChanged: mouse => { if (pressed) wheel.pickAt(mouse.x, mouse.y) }
                    }
                    Rectangle {
                        x: wheel.marker.x - width / 2
                        y: wheel.marker.y - height / 2
                        width: 18
                        height: 18
                        radius: 9
                        color: controller.color
                        border.width: 3
                        border.color: "white"
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -1
                            radius: width / 2
                            color: "transparent"
                            border.width: 1
                            border.color: "#66000000"
                        }
                    }
                }
                Slider {
                    id: brightness
                    objectName: "brightnessSlider"
                    anchors.top: wheel.bottom
                    anchors.topMargin: 4
                    width: parent.width
                    from: 0
                    to: 1
                    value: wheel.brightness
                    Accessible.name: Tr.texts.colorPicker.brightness
                    onMoved: wheel.pickBrightness(value)
                }
            }
        }

        RowLayout {
            width: parent.width
            spacing: 4
            Text {
                text: "#"
                font: Theme.bodyLarge
                color: Theme.onSurfaceVariant
            }
            TextField {
                id: hexField
                objectName: "hexField"
                Layout.fillWidth: true
                text: controller.hexCode
                selectByMouse: true
                font.family: "monospace"
                font.capitalization: Font.AllUppercase
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhPreferUppercase
                Accessible.name: Tr.texts.colorPicker.hexCode
                onTextEdited: {
                    // Hex digits only, at most six: a pasted "#e64a19" keeps its colour code.
                    const digits = text.replace(/[^0-9A-Fa-f]/g, "").substring(0, 6).toUpperCase()
                    if (digits !== text)
                        text = digits
                    if (digits.length === 6)
                        controller.applyHexCode(digits)
                }
                onEditingFinished: text = controller.hexCode
            }
            IconAction {
                objectName: "copyHex"
                iconName: "content_copy"
                label: Tr.texts.colorPicker.copy
                onClicked: controller.copyHexCode()
            }
            IconAction {
                objectName: "pasteHex"
                iconName: "content_paste"
                label: Tr.texts.colorPicker.paste
                onClicked: {
                    controller.pasteHexCode()
                    hexField.text = controller.hexCode
                }
            }
        }

        AbstractButton {
            id: dynamicButton
            objectName: "dynamicColor"
            width: parent.width
            implicitHeight: 44
            hoverEnabled: true
            // Checkable, so assistive tools announce a check box with its state; the stored
            // colour decides that state.
            checkable: true
            checked: controller.dynamicColor
            Accessible.name: Tr.texts.colorPicker.dynamic
            Accessible.onPressAction: dynamicButton.clicked()
            onClicked: {
                checked = Qt.binding(() => controller.dynamicColor)
                controller.toggleDynamicColor()
            }
            background: Rectangle {
                radius: height / 2
                color: Theme.primary
                opacity: dynamicButton.down ? 0.12 : dynamicButton.hovered ? 0.08 : 0
            }
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Icon {
                    name: controller.dynamicColor ? "check_box" : "check_box_outline_blank"
                    size: 20
                    color: Theme.primary
                }
                Text {
                    text: Tr.texts.colorPicker.dynamic
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: Theme.primary
                    elide: Text.ElideRight
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Connections {
        target: controller
        // A colour picked elsewhere in the dialog shows in the field unless it is being typed.
        function onSettingsChanged() {
            if (!hexField.activeFocus)
                hexField.text = controller.hexCode
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: controller.cancel()
        },
        FilledButton {
            objectName: "okButton"
            text: Tr.texts.common.ok
            Accessible.name: text
            onClicked: controller.confirm()
        }
    ]
}
