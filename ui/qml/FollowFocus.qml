import QtQuick

// Scrolls a Flickable so that the control that takes the focus inside it comes into view, as
// Tab walks down a page longer than its window.
Connections {
    id: follow
    property Flickable flickable: null
    readonly property real margin: 8

    target: flickable ? flickable.Window.window : null

    function onActiveFocusItemChanged() {
        const item = target ? target.activeFocusItem : null
        if (!item || !flickable)
            return
        let p = item
        while (p && p !== flickable.contentItem)
            p = p.parent
        if (!p)
            return
        const r = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        let y = flickable.contentY
        if (r.y < y + margin)
            y = r.y - margin
        else if (r.y + r.height > y + flickable.height - margin)
            y = r.y + r.height - flickable.height + margin
        const most = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(0, Math.min(most, y))
    }
}
