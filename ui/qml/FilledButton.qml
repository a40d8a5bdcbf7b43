import QtQuick
import QtQuick.Controls
import Velvane

// A filled button in the given colours (primary and on-primary unless told otherwise).
Button {
    id: control
    property color fillColor: Theme.primary
    property color labelColor: Theme.onPrimary
    property real fontPixelSize: Theme.labelLarge.pixelSize

    Accessible.role: Accessible.Button
    Accessible.name: text

    padding: 16
    topPadding: 10
    bottomPadding: 10
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font.family: Theme.labelLarge.family
        font.weight: Font.Medium
        font.pixelSize: control.fontPixelSize
        color: control.enabled ? control.labelColor : Theme.disabled
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 64
        radius: height / 2
        color: control.enabled ? control.fillColor : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.labelColor
            opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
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
