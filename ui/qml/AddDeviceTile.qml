import QtQuick
import QtQuick.Controls
import Velvane

// One row of the add-device dialog: an icon and a label (peer text or ours, always plain).
ItemDelegate {
    id: tile
    property string glyph: ""
    property string label: ""

    implicitHeight: 56
    leftPadding: 16
    rightPadding: 16
    Accessible.role: Accessible.ListItem
    Accessible.name: label
    // A delegate takes no focus by default; this row is a control of its dialog.
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: tile.clicked()
    Keys.onEnterPressed: tile.clicked()
    Keys.onSelectPressed: tile.clicked()

    // Inside the row: the list around it clips.
    FocusRing {
        control: tile
        shapeRadius: 4
        gap: -border.width
    }

    contentItem: Item {
        Text {
            id: glyphText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: tile.glyph
            font.family: Icons.family
            font.pixelSize: 24
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
        Text {
            anchors.left: glyphText.right
            anchors.leftMargin: 16
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.bodyLarge
            color: Theme.onSurface
        }
    }
}
