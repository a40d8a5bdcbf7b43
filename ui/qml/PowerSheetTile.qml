import QtQuick
import Velvane

// One row of the sheet's tile model as a power-action tile; a disabled tile takes no taps.
PowerActionTile {
    id: tile
    required property int action
    required property bool tileEnabled
    required label
    required icon
    required busy
    required subtitle
    required hint
    signal tapped(int action)

    objectName: "powerTile_" + action
    enabled: tileEnabled
    tapAction: tileEnabled ? function() { tile.tapped(tile.action) } : null

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: enabled ? subtitle : hint
    Accessible.onPressAction: activate()
}
