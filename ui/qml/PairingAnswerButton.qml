import QtQuick
import QtQuick.Controls
import Velvane

// "Approve" or "Decline" of the pairing page: white on its colour, 280 × 100 (200 × 70 compact).
Button {
    id: control
    property bool compact: false
    property string iconName: ""
    property color fillColor: Theme.primary

    implicitWidth: compact ? 200 : 280
    implicitHeight: compact ? 70 : 100
    Accessible.name: text
    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 12
            Icon {
                id: glyph
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: control.compact ? 28 : 40
                color: "white"
            }
            Text {
                width: Math.min(implicitWidth, control.availableWidth - glyph.width - 12)
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.titleLarge.family
                font.weight: Font.Medium
                font.pixelSize: control.compact ? 20 : 26
                color: "white"
            }
        }
    }
    background: Rectangle {
        radius: height / 2
        color: control.enabled ? control.fillColor : Theme.disabled
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: control.down ? 0.16 : control.hovered ? 0.08 : 0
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
