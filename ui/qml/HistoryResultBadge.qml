import QtQuick
import Velvane

// The result of a history row as a small coloured pill: performed green, ignored orange, failed
// in the error colour.
Rectangle {
    id: badge
    property int result: 0 // PowerHistoryResult
    property string label: ""
    readonly property color tone: result === 0 ? Theme.success : result === 1 ? Theme.warning : Theme.error

    implicitWidth: text.implicitWidth + 12
    implicitHeight: text.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, Theme.dark ? 0.22 : 0.12)

    Text {
        id: text
        anchors.centerIn: parent
        text: badge.label
        textFormat: Text.PlainText
        font: Theme.labelSmall
        color: badge.tone
    }
}
