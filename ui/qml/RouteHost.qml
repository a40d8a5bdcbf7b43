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
        // Views that close themselves declare `property var route`; those that animate their own
        // scrim and panel declare `property real appear`.
        Component.onCompleted: setSource(host.source, host.properties)
        onLoaded: {
            if ("route" in item)
                item.route = host.route
            if ("appear" in item)
                item.appear = Qt.binding(() => host.progress)
        }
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
