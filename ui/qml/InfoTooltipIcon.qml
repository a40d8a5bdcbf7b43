import QtQuick
import QtQuick.Controls
import Velvane

// An information icon whose tooltip shows the text, preferably below it.
Item {
    id: icon
    property string text: ""

    width: 20
    height: 20
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Icon {
        anchors.fill: parent
        name: "info"
        size: 20
        color: Theme.onSurfaceVariant
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        id: tap
    }

    ToolTip {
        id: tip
        objectName: "infoTip"
        // The overlay holds it above every route: shown only while no route covers the icon.
        visible: (hover.hovered || tap.pressed) && Navigator.top === Navigator.routeOf(icon)
        // Gone at once, not faded out over a route that covers it.
        exit: null
        y: icon.height + 30 - icon.height / 2
        x: (icon.width - width) / 2
        padding: 10
        width: Math.min(contentItem.implicitWidth, 300) + leftPadding + rightPadding
        contentItem: Text {
            text: icon.text
            textFormat: Text.PlainText
            // Set, not implicit, so it turns to the start side in right-to-left layouts.
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.onInverseSurface
        }
        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
    }
}
