import QtQuick
import QtQuick.Controls
import Velvane

// Every open route of the navigator, bottom to top.
Item {
    id: view
    objectName: "navigatorView"

    Repeater {
        model: Navigator
        delegate: RouteHost {
            width: view.width
            height: view.height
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
