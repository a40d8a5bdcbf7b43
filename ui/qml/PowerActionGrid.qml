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

    // The arrow keys go to the nearest tile on that side that takes taps; they go by where the
    // tiles are drawn, so Left is Left in a mirrored grid as well.
    function moveFocus(from, key) {
        const horizontal = key === Qt.Key_Left || key === Qt.Key_Right
        const sign = key === Qt.Key_Left || key === Qt.Key_Up ? -1 : 1
        let best = null
        let bestScore = Infinity
        for (let i = 0; i < children.length; ++i) {
            const tile = children[i]
            if (tile === from || !tile.visible || !tile.activeFocusOnTab)
                continue
            const dx = tile.x - from.x
            const dy = tile.y - from.y
            const along = horizontal ? dx : dy
            const across = horizontal ? dy : dx
            // Left and right stay in the row; up and down take the nearest column.
            if (along * sign <= 0 || (horizontal && Math.abs(across) > from.height / 2))
                continue
            const score = Math.abs(along) + 4 * Math.abs(across)
            if (score < bestScore) {
                best = tile
                bestScore = score
            }
        }
        if (best)
            best.forceActiveFocus(Qt.TabFocusReason)
    }

    Repeater {
        model: grid.model
        delegate: PowerSheetTile {
            id: actionTile
            width: grid.tileWidth
            height: 112
            onTapped: action => grid.tapped(action)
            onArrowPressed: key => grid.moveFocus(actionTile, key)
        }
    }
}
