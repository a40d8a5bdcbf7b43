import QtQuick
import Velvane

// The action tiles of an online device: three columns where they fit at least 104 wide, else two;
// the rows run from the start side (mirrored in right-to-left layouts).
Grid {
    id: grid
    property var model
    signal tapped(int action)

    readonly property real tileWidth: (width - (columns - 1) * spacing) / columns
    spacing: 8
    columns: width >= 3 * 104 + 2 * spacing ? 3 : 2

    Repeater {
        model: grid.model
        delegate: PowerSheetTile {
            width: grid.tileWidth
            height: 112
            onTapped: action => grid.tapped(action)
        }
    }
}
