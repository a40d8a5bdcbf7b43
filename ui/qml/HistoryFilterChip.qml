import QtQuick
import QtQuick.Controls
import Velvane

// One device chip of the history page: the shortened label on up to two lines, the device type's
// icon before it, filled while selected. No check mark.
AbstractButton {
    id: chip
    property string label: ""
    property string iconName: ""
    property bool selected: false
    // The full name for screen readers; the label may be shortened.
    property string fullName: label

    padding: 0
    leftPadding: iconName !== "" ? 8 : 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    implicitHeight: Math.max(32, contentItem.implicitHeight + topPadding + bottomPadding)
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding

    // Checkable, so assistive tools announce the chip with its state (Qt 6.4 takes the role from
    // the control, not from Accessible.role); the page's selection decides the state.
    checkable: true
    checked: selected
    onToggled: checked = Qt.binding(() => chip.selected)
    Accessible.name: fullName

    contentItem: Row {
        spacing: 4
        Icon {
            visible: chip.iconName !== ""
            name: chip.iconName
            size: 20
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.onSurface
        }
        Text {
            id: labelText
            anchors.verticalCenter: parent.verticalCenter
            // Long names wrap once, then end in an ellipsis.
            width: Math.min(implicitWidth, 180)
            text: chip.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.labelLarge
            color: chip.selected ? Theme.onSurface : Theme.onSurfaceVariant
        }
    }

    background: Rectangle {
        radius: 8
        color: chip.selected ? Theme.inversePrimary : Theme.surfaceContainerLow
        border.width: chip.selected ? 0 : 1
        border.color: Theme.outlineVariant
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: chip.down ? 0.12 : chip.hovered ? 0.08 : chip.visualFocus ? 0.12 : 0
        }
    }
}
