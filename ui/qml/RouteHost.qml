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

    enabled: !closing
    focus: !closing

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
        Component.onCompleted: {
            const props = Object.assign({}, host.properties)
            props.route = host.route
            setSource(host.source, props)
        }
    }

    Binding {
        target: loader.item
        property: "appear"
        value: host.progress
        when: loader.item !== null && loader.item.appear !== undefined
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
        }
    }
    Component.onCompleted: if (enterMs > 0) enter.start()
}
