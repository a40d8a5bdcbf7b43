import QtQuick
import Velvane

// One route: loads its view with the route handed over, plays the enter and exit transition and
// tells the navigator when the exit is over.
Item {
    id: host

    required property var route
    required property url source
    required property var properties
    required property int kind
    required property int transition
    required property bool closing

    readonly property bool isPage: kind === RouteKinds.Page
    readonly property int enterMs: kind === RouteKinds.Dialog ? 150
                                 : kind === RouteKinds.Sheet ? 250
                                 : transition === RouteKinds.None ? 0
                                 : transition === RouteKinds.Cupertino ? 400 : 300
    readonly property int exitMs: kind === RouteKinds.Dialog ? 150
                                : kind === RouteKinds.Sheet ? 200
                                : transition === RouteKinds.None ? 0
                                : transition === RouteKinds.Cupertino ? 400 : 300
    property real progress: enterMs > 0 ? 0 : 1
    // Set by the view: an open route lies above this one, and it is a page that hides this one
    // completely. A covered route keeps neither focus nor a place in the accessibility tree; a
    // still image of it shows through the scrim of a dialog or sheet above.
    property bool covered: false
    property bool coveredOpaque: false
    // This route hides everything below it.
    readonly property bool opaque: isPage && progress === 1 && !closing
    // The control that had focus when the route opened; it gets it back when the route closes.
    property var opener: null
    // The window, handed over by the view: the host has none of its own while it is created.
    property var focusWindow: null
    property bool openerHadVisualFocus: false

    objectName: "routeHost"
    // Focus is taken once the opener is known (focusFirstControl), not at creation.
    enabled: !closing

    // Pages carry their transition; dialogs and sheets animate their own scrim and panel.
    opacity: isPage && (transition === RouteKinds.Fade || transition === RouteKinds.Material) ? progress : 1
    scale: isPage && transition === RouteKinds.Material ? 0.92 + 0.08 * progress : 1
    transform: Translate {
        x: host.isPage && host.transition === RouteKinds.Cupertino
           ? (1 - host.progress) * host.width * (host.LayoutMirroring.enabled ? -1 : 1) : 0
    }

    Loader {
        id: loader
        anchors.fill: parent
        visible: !coverImage.hideTarget
        // Every route's view declares `property var route`, handed over with its properties so
        // that its controller knows it is a route before it starts (and keeps its own state, not
        // the home shell's). Those that animate their own scrim and panel declare
        // `property real appear`. The host loads it once it knows its opener.
        onLoaded: {
            if ("appear" in item)
                item.appear = Qt.binding(() => host.progress)
            host.focusFirstControl()
        }
    }

    CoverImage {
        id: coverImage
        anchors.fill: loader
        target: loader
        covered: host.covered
        opaqueCover: host.coveredOpaque
    }

    // Whether item lies inside this route.
    function holds(item) {
        for (let p = item; p; p = p.parent) {
            if (p === host)
                return true
        }
        return false
    }

    // The route hosting item, or null.
    function hostOf(item) {
        for (let p = item; p; p = p.parent) {
            if (p.objectName === "routeHost" && "opener" in p)
                return p
        }
        return null
    }

    // A keyboard user sees the focus ring from the first control on.
    function focusReason() {
        return opener === null || openerHadVisualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason
    }

    // Unless the view already chose its control, focus goes to the first one in tab order.
    function focusFirstControl() {
        const window = host.focusWindow
        if (window && holds(window.activeFocusItem) && window.activeFocusItem !== host)
            return
        const next = host.nextItemInFocusChain(true)
        if (next && holds(next))
            next.forceActiveFocus(focusReason())
        else
            host.forceActiveFocus()
    }

    function restoreFocus() {
        const window = host.focusWindow
        if (!window || !opener || !opener.visible || !opener.enabled)
            return
        // A route opened meanwhile keeps the focus it took.
        const current = hostOf(window.activeFocusItem)
        if (current && current !== host && !current.closing)
            return
        opener.forceActiveFocus(openerHadVisualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    NumberAnimation {
        id: enter
        target: host
        property: "progress"
        to: 1
        duration: host.enterMs
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: exit
        target: host
        property: "progress"
        to: 0
        duration: host.exitMs
        easing.type: Easing.InCubic
        onFinished: Navigator.finishClose(host.route)
    }

    onClosingChanged: {
        if (closing) {
            enter.stop()
            exit.start()
            // Once the routes below are shown again.
            Qt.callLater(host.restoreFocus)
        }
    }
    Component.onCompleted: {
        const window = host.focusWindow
        let from = window ? window.activeFocusItem : null
        // A route opened while another closes returns to where that one came from.
        const previous = hostOf(from)
        if (previous && previous.closing) {
            opener = previous.opener
            openerHadVisualFocus = previous.openerHadVisualFocus
        } else if (from) {
            opener = from
            openerHadVisualFocus = from.visualFocus === true
        }
        loader.setSource(host.source, Object.assign({ route: host.route }, host.properties))
        if (enterMs > 0)
            enter.start()
    }
}
