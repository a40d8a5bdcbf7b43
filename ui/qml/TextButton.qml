import QtQuick
import QtQuick.Controls
import Velvane

// A text button in the primary colour.
Button {
    id: control
    flat: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    padding: 12
    topPadding: 10
    bottomPadding: 10
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: Theme.labelLarge
        color: control.enabled ? Theme.primary : Theme.disabled
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 48
        radius: height / 2
        color: Theme.primary
        opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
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
