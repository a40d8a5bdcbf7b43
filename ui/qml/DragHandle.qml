import QtQuick
import Velvane

// Where a row of a ReorderableItemList starts its drag: a 48 × 48 box with the grab cursor.
// Pointer only: the row itself stays reachable and named for assistive tools.
Item {
    id: handle
    // The row's slot in its list (the list hands it to the row as `listSlot`).
    property var slot: null

    implicitWidth: 48
    implicitHeight: 48
    Accessible.ignored: true

    Icon {
        anchors.centerIn: parent
        name: "drag_handle"
        size: 28
        color: Theme.onSurfaceVariant
    }

    MouseArea {
        anchors.fill: parent
        enabled: handle.slot !== null
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        preventStealing: true
        onPressed: mouse => handle.slot.beginDrag(mapToItem(null, mouse.x, mouse.y))
        onPositionChanged: mouse => handle.slot.dragTo(mapToItem(null, mouse.x, mouse.y))
        onReleased: handle.slot.endDrag(true)
        onCanceled: handle.slot.endDrag(false)
    }
}
