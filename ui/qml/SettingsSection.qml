import QtQuick
import Velvane

// One card of the settings page: its title above its tiles, on a rounded card with a thin outline
// in a faint primary colour.
Rectangle {
    id: card
    property string title: ""
    default property alias tiles: column.data

    implicitHeight: header.height + column.height + 8
    radius: 16
    color: Qt.rgba(Theme.surfaceContainerLow.r, Theme.surfaceContainerLow.g, Theme.surfaceContainerLow.b, 0.72)
    border.width: 1
    border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)

    Text {
        id: header
        x: 16
        width: parent.width - 32
        topPadding: 16
        bottomPadding: 4
        text: card.title
        textFormat: Text.PlainText
        // Set, not implicit, so it turns to the start side in right-to-left layouts.
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        font: Theme.titleMedium
        color: Theme.primary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Column {
        id: column
        y: header.height
        width: parent.width
    }
}
