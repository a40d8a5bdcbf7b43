import QtQuick
import QtQuick.Controls
import Velvane

// Three adjoining segments, light, system and dark, the current one selected; each is named by
// its mode's label, which is also its tooltip.
Item {
    id: selector
    // A ThemeMode value (system 0, light 1, dark 2).
    property int mode: 0
    signal chosen(int mode)

    readonly property var options: [
        { mode: 1, icon: "light_mode", label: Tr.texts.settings.themeMode.light },
        { mode: 0, icon: "brightness_auto", label: Tr.texts.settings.themeMode.system },
        { mode: 2, icon: "dark_mode", label: Tr.texts.settings.themeMode.dark }
    ]
    readonly property real segmentWidth: 44
    readonly property real cornerRadius: 10

    implicitWidth: segments.width
    implicitHeight: 36

    Row {
        id: segments
        height: parent.height

        Repeater {
            model: selector.options
            // Radio buttons, so assistive tools announce each as one choice of three with its state.
            delegate: RadioButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: selector.mode === modelData.mode
                readonly property bool outerEnd: index === 0 || index === selector.options.length - 1
                // The end that meets the row's rounded corner, after mirroring.
                readonly property bool roundedOnLeft: (index === 0) !== segment.LayoutMirroring.enabled
                objectName: "themeSegment" + modelData.mode
                width: selector.segmentWidth
                height: segments.height
                padding: 0
                indicator: null
                hoverEnabled: true
                // The stored mode decides which segment is checked.
                checked: selected
                Accessible.name: modelData.label
                Accessible.onPressAction: segment.clicked()
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: modelData.label
                onClicked: {
                    checked = Qt.binding(() => segment.selected)
                    selector.chosen(modelData.mode)
                }

                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: segment.outerEnd ? selector.cornerRadius : 0
                        color: segment.selected ? Theme.secondaryContainer : "transparent"
                    }
                    // The inner half of an end segment keeps square corners.
                    Rectangle {
                        visible: segment.outerEnd && segment.selected
                        width: parent.width / 2
                        height: parent.height
                        x: segment.roundedOnLeft ? parent.width / 2 : 0
                        color: Theme.secondaryContainer
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: segment.outerEnd ? selector.cornerRadius : 0
                        color: Theme.onSurface
                        opacity: segment.down ? 0.12 : segment.hovered ? 0.08 : 0
                    }
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: segment.modelData.icon
                        size: 20
                        color: segment.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.fill: segments
        radius: selector.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: Theme.outline
    }
    Repeater {
        model: selector.options.length - 1
        delegate: Rectangle {
            required property int index
            x: (index + 1) * selector.segmentWidth
            width: 1
            height: selector.height
            color: Theme.outline
        }
    }
}
