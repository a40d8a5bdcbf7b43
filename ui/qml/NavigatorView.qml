import QtQuick
import QtQuick.Controls
import Velvane

// Every open route of the navigator, bottom to top. A route hides what lies below it from focus
// and from the accessibility tree while it is open.
Item {
    id: view
    objectName: "navigatorView"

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

    // The tooltip controls share floats in the window's overlay, above every route. It is only for
    // the topmost route (or the home shell while none is open): a route opened after it closes it,
    // and one due after its delay for a control that a route now covers stays shut.
    readonly property ToolTip sharedTip: ToolTip.toolTip
    function dropCoveredTip() {
        if (!sharedTip || !sharedTip.visible || Navigator.routeOf(sharedTip.parent) === Navigator.top)
            return
        // At once: its fade would still be drawn over the route.
        const fade = sharedTip.exit
        sharedTip.exit = null
        sharedTip.close()
        sharedTip.exit = fade
    }
    Connections {
        target: Navigator
        function onStackChanged() { view.dropCoveredTip() }
    }
    Connections {
        target: view.sharedTip
        function onOpened() { view.dropCoveredTip() }
        function onAboutToShow() { Qt.callLater(view.dropCoveredTip) }
    }

    // The style draws it in its dark tooltip grey with the page's text colour, too faint to read
    // in the light theme: the inverse surface colours read in both.
    Component {
        id: tipText
        Text {
            text: ToolTip.toolTip.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.onInverseSurface
        }
    }
    Component {
        id: tipBackground
        Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
    }
    Component.onCompleted: {
        if (sharedTip.contentItem && sharedTip.contentItem.objectName === "themedTipText")
            return
        const holder = sharedTip.contentItem ? sharedTip.contentItem.parent : null
        sharedTip.contentItem = tipText.createObject(holder, {objectName: "themedTipText"})
        sharedTip.background = tipBackground.createObject(holder)
    }
}
