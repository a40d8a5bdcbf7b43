import QtQuick
import QtQuick.Controls
import Velvane

// A round icon button named by its tooltip, which shows on hover.
ToolButton {
    id: control
    property string iconName: ""
    property real iconSize: 24
    property color iconColor: Theme.onSurfaceVariant
    property string tooltip: ""

    implicitWidth: 48
    implicitHeight: 48
    padding: 12
    flat: true
    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.enabled ? control.iconColor : Theme.disabled
    }
    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 40
        width: 40
        height: 40
        anchors.centerIn: parent
        radius: 20
        color: control.iconColor
        opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
    }
    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: 500
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    // Enter, Return and Select press it too, not only Space.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    Keys.onSelectPressed: control.clicked()
    FocusRing {
        control: control
        shape: control.background ? control.background : control
    }
}
