import QtQuick
import QtQuick.Controls
import Velvane

// A round icon button named by its tooltip, at least 48 x 48.
Button {
    id: control
    property string iconName: ""
    property string tooltip: ""
    // Arrows point the other way in right-to-left layouts.
    property bool mirrorIcon: false

    flat: true
    padding: 12
    implicitWidth: 48
    implicitHeight: 48
    focusPolicy: Qt.TabFocus

    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 500

    contentItem: Icon {
        name: control.iconName
        size: 24
        color: control.enabled ? Theme.onSurfaceVariant : Theme.disabled
        transform: Scale {
            origin.x: 12
            xScale: control.mirrorIcon && control.LayoutMirroring.enabled ? -1 : 1
        }
    }
    background: Rectangle {
        implicitWidth: 48
        implicitHeight: 48
        radius: width / 2
        color: Theme.onSurface
        opacity: control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
    }

    // Enter, Return and Select press it too, not only Space.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Keys.onSelectPressed: control.clicked()
    FocusRing {
        control: control
        shape: control.background ? control.background : control
    }
}
