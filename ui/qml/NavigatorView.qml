import QtQuick
import Velvane

// Every open route of the navigator, bottom to top. A route hides what lies below it from focus
// and from the accessibility tree while it is open.
Item {
    id: view

    // The route hosts in stack order.
    property var hosts: []
    // An open route lies above what is below the view; it is a page that hides all of it.
    readonly property bool covering: openFrom(0, hosts)
    readonly property bool coveringOpaque: opaqueFrom(0, hosts)

    // Whether a route at start or above is open, or a page of them hides what is below.
    function openFrom(start, list) {
        for (let i = start; i < list.length; ++i) {
            if (!list[i].closing)
                return true
        }
        return false
    }

    function opaqueFrom(start, list) {
        for (let i = start; i < list.length; ++i) {
            if (list[i].opaque)
                return true
        }
        return false
    }

    Repeater {
        id: repeater
        model: Navigator
        delegate: RouteHost {
            id: routeHost
            width: view.width
            height: view.height
            focusWindow: view.Window.window
            // A host not yet in the list is the newest: nothing covers it.
            readonly property int position: view.hosts.indexOf(routeHost)
            covered: position >= 0 && view.openFrom(position + 1, view.hosts)
            coveredOpaque: position >= 0 && view.opaqueFrom(position + 1, view.hosts)
        }
        onItemAdded: (index, item) => {
            const list = view.hosts.slice()
            list.splice(index, 0, item)
            view.hosts = list
        }
        onItemRemoved: (index, item) => {
            view.hosts = view.hosts.filter(h => h !== item)
        }
    }
}
