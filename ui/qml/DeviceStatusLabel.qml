import QtQuick
import Velvane

// A 10-pixel dot and, 6 pixels after it, "Online" in green or "Offline" in the error colour.
Row {
    id: label
    property bool online: false
    property string text: ""
    readonly property color tone: online ? Theme.success : Theme.error
    spacing: 6
    Rectangle {
        width: 10
        height: 10
        radius: 5
        anchors.verticalCenter: parent.verticalCenter
        color: label.tone
    }
    Text {
        text: label.text
        textFormat: Text.PlainText
        font: Theme.labelLarge
        color: label.tone
        anchors.verticalCenter: parent.verticalCenter
    }
}
