import QtQuick
import QtQuick.Controls
import Velvane

// An information icon whose tooltip shows the text, preferably below it.
KitIcon {
    id: icon
    property string text: ""

    name: "info"
    color: Theme.onSurfaceVariant
    width: 20
    height: 20

    HoverHandler {
        id: hover
    }
    TapHandler {
        id: tap
    }

    ToolTip {
        id: tip
        visible: hover.hovered || tap.pressed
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
