import QtQuick
import Velvane

// Remembers the control last focused inside `scope` while no route is open, and gives the focus
// back to it once the last route (a sheet, a dialog, a page) has closed, unless the focus has
// found a place of its own by then.
Item {
    id: keeper
    property Item scope: parent
    property Item lastFocus: null
    // How it came there: a control focused by a click gets it back without its ring.
    property int lastFocusReason: Qt.TabFocusReason

    function holds(item) {
        for (let p = item; p; p = p.parent) {
            if (p === scope)
                return true
        }
        return false
    }
    // No control has the focus: nothing, the window's root, or a route on its way out.
    function lost(item) {
        const window = keeper.Window.window
        return !item || (!!window && item === window.contentItem) || !item.enabled || !item.visible
    }
    function restore() {
        if (Navigator.depth === 0 && lost(keeper.Window.activeFocusItem) && lastFocus && holds(lastFocus)
                && lastFocus.visible && lastFocus.enabled)
            lastFocus.forceActiveFocus(lastFocusReason)
    }

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() {
            const focused = keeper.Window.activeFocusItem
            if (focused && keeper.holds(focused)) {
                keeper.lastFocus = focused
                keeper.lastFocusReason = focused.focusReason !== undefined ? focused.focusReason : Qt.TabFocusReason
            } else if (!keeper.lost(focused) && Navigator.depth === 0) {
                // Moved on elsewhere below the routes: that place is the one to come back to.
                keeper.lastFocus = null
            }
        }
    }
    Connections {
        target: Navigator
        function onStackChanged() {
            if (Navigator.depth === 0)
                Qt.callLater(keeper.restore)
        }
    }
}
