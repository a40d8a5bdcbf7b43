import QtQuick
import Velvane

// A soft shadow drawn as widening rings of plain rectangles, which every scene graph draws. The
// software scene graph cannot run the shader of a layer effect, and an item with one draws nothing
// there at all, so a surface with an elevation effect turns it off where `software` holds and
// shows this shadow instead. Fill the surface's box and stand below it (a child with z -1).
Item {
    id: shadow
    property real radius: 0
    // How far the shadow falls below the surface, and how far it spreads around it.
    property real offset: 0
    property real blur: 0
    // The opacity where all rings overlap.
    property real strength: Theme.dark ? 0.5 : 0.18
    // Drawn in every scene graph, not only in place of a layer effect.
    property bool always: false
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software

    visible: (always || software) && blur > 0

    Repeater {
        model: shadow.visible ? 6 : 0
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / 6
            x: -spread
            y: shadow.offset - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: "black"
            opacity: shadow.strength / 6
        }
    }
}
