import QtQuick
import QtQuick.Controls
import Velvane

// A vertical list whose rows the user reorders by dragging them by their DragHandle. It keeps its
// own copy of the items, so a dropped row stands at its new place at once; another `items` list
// from the owner replaces the copy. A drop reports reorder(oldIndex, newIndex) with the index at
// which the row now stands.
Flickable {
    id: list

    property var items: []
    // A row: gets `listSlot` (item, index, dragging, and the drag calls of its DragHandle).
    property Component itemDelegate: null
    // Drawn behind the dragged row; gets `progress`, 0 to 1 as the row lifts.
    property Component proxyDecorator: null
    property Component header: null
    property real topPadding: 0
    property real bottomPadding: 0
    property real leftPadding: 0
    property real rightPadding: 0

    signal reorder(int oldIndex, int newIndex)

    readonly property int count: rows.count
    readonly property bool dragging: drag.index >= 0

    contentWidth: width
    contentHeight: column.height + topPadding + bottomPadding
    boundsBehavior: Flickable.StopAtBounds
    interactive: !dragging
    clip: true
    ScrollBar.vertical: ScrollBar {}

    FollowFocus {
        flickable: list
    }

    ReorderableListModel {
        id: rows
        objectName: "reorderableRows"
        items: list.items
        onReordered: (from, to) => list.reorder(from, to)
    }

    // The row that had focus keeps it when the owner's new list rebuilds the rows.
    property int focusedRow: -1
    Connections {
        target: rows
        function onModelAboutToBeReset() {
            list.focusedRow = -1
            for (let i = 0; i < repeater.count; ++i) {
                const slot = repeater.itemAt(i)
                if (slot && slot.rowItem && slot.rowItem.activeFocus)
                    list.focusedRow = i
            }
        }
        // Once the repeater has made the new rows.
        function onModelReset() {
            if (list.focusedRow >= 0)
                Qt.callLater(list.refocusRow)
        }
    }

    function refocusRow() {
        const row = Math.min(focusedRow, repeater.count - 1)
        const slot = row >= 0 ? repeater.itemAt(row) : null
        if (slot && slot.rowItem)
            slot.rowItem.forceActiveFocus(Qt.TabFocusReason)
        focusedRow = -1
    }

    QtObject {
        id: drag
        property int index: -1
        property int gap: -1
        property real startY: 0
        property real offset: 0
        property point windowPos
    }

    // The gap the dragged row's centre is over, counted with the row still in place.
    function gapAt(center) {
        let gap = 0
        for (let i = 0; i < repeater.count; ++i) {
            const r = repeater.itemAt(i)
            if (r && r.y + r.height / 2 < center)
                ++gap
        }
        return gap
    }

    function follow() {
        const slot = repeater.itemAt(drag.index)
        if (!slot)
            return
        const y = rowsArea.mapFromItem(null, drag.windowPos.x, drag.windowPos.y).y
        drag.offset = Math.max(-slot.y, Math.min(rowsArea.height - slot.y - slot.height, y - drag.startY))
        drag.gap = gapAt(slot.y + slot.height / 2 + drag.offset)
    }

    // Near an edge while dragging, the list scrolls on.
    Timer {
        interval: 16
        repeat: true
        running: list.dragging
        onTriggered: {
            const y = list.mapFromItem(null, drag.windowPos.x, drag.windowPos.y).y
            const most = Math.max(0, list.contentHeight - list.height)
            if (y < 48)
                list.contentY = Math.max(0, list.contentY - 8)
            else if (y > list.height - 48)
                list.contentY = Math.min(most, list.contentY + 8)
            list.follow()
        }
    }

    Column {
        id: column
        x: list.leftPadding
        y: list.topPadding
        width: list.width - list.leftPadding - list.rightPadding

        Loader {
            width: parent.width
            active: list.header !== null
            sourceComponent: list.header
        }

        Column {
            id: rowsArea
            width: parent.width

            Repeater {
                id: repeater
                model: rows
                delegate: Item {
                    id: slot
                    required property var item
                    required property int index
                    readonly property bool dragging: drag.index === index
                    property real lift: dragging ? 1 : 0
                    // Rows between the dragged row's place and its gap make room for it.
                    readonly property real shift: {
                        if (drag.index < 0 || dragging)
                            return 0
                        const target = rows.finalIndex(drag.index, drag.gap)
                        const dragged = repeater.itemAt(drag.index)
                        const h = dragged ? dragged.height : 0
                        if (index > drag.index && index <= target)
                            return -h
                        if (index < drag.index && index >= target)
                            return h
                        return 0
                    }
                    property real shown: shift

                    readonly property Item rowItem: content.item
                    readonly property int rowCount: repeater.count

                    width: rowsArea.width
                    height: content.height
                    z: dragging ? 2 : 0

                    Behavior on lift {
                        NumberAnimation {
                            duration: 200
                            easing.type: Easing.Bezier
                            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                        }
                    }
                    Behavior on shown {
                        enabled: list.dragging
                        NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
                    }
                    transform: Translate {
                        y: slot.dragging ? drag.offset : slot.shown
                    }

                    function beginDrag(windowPos) {
                        drag.windowPos = windowPos
                        drag.startY = rowsArea.mapFromItem(null, windowPos.x, windowPos.y).y
                        drag.offset = 0
                        drag.gap = index
                        drag.index = index
                    }
                    function dragTo(windowPos) {
                        if (!dragging)
                            return
                        drag.windowPos = windowPos
                        list.follow()
                    }
                    // The keyboard's way: one place up (-1) or down (1), reported like a drop.
                    function moveBy(delta) {
                        const to = index + delta
                        if (drag.index >= 0 || to < 0 || to >= rows.count)
                            return false
                        rows.drop(index, delta < 0 ? to : to + 1)
                        return true
                    }
                    // The move happens after the pointer's event: the row may be rebuilt by it.
                    function endDrag(accepted) {
                        if (!dragging)
                            return
                        const from = drag.index
                        const gap = drag.gap
                        Qt.callLater(() => {
                            drag.index = -1
                            drag.offset = 0
                            if (accepted)
                                rows.drop(from, gap)
                        })
                    }

                    Loader {
                        anchors.fill: content
                        active: list.proxyDecorator !== null && slot.lift > 0
                        sourceComponent: list.proxyDecorator
                        onLoaded: item.progress = Qt.binding(() => slot.lift)
                    }
                    Loader {
                        id: content
                        width: parent.width
                        sourceComponent: list.itemDelegate
                        onLoaded: item.listSlot = slot
                    }
                }
            }
        }
    }
}
