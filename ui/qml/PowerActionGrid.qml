import QtQuick
import Velvane

// The action tiles of an online device: three columns where they fit at least 104 wide, else two.
Item {
    id: grid
    property var model
    signal tapped(int action)

    readonly property real spacing: 8
    readonly property int columns: width >= 3 * 104 + 2 * spacing ? 3 : 2
    readonly property real tileWidth: (width - (columns - 1) * spacing) / columns
    readonly property real tileHeight: 112

    implicitHeight: Math.ceil(repeater.count / columns) * (tileHeight + spacing) - (repeater.count > 0 ? spacing : 0)

    Repeater {
        id: repeater
        model: grid.model
        delegate: PowerSheetTile {
            required property int index
            x: (index % grid.columns) * (grid.tileWidth + grid.spacing)
            y: Math.floor(index / grid.columns) * (grid.tileHeight + grid.spacing)
            width: grid.tileWidth
            height: grid.tileHeight
            onTapped: action => grid.tapped(action)
        }
    }
}
