import QtQuick
import QtQuick.Controls.Material.impl
import Velvane

// The panel behind a drawer or a menu. The style's own casts its shadow with a layer effect, and
// in the software scene graph such an item draws nothing at all, so this one casts a plain shadow
// there instead.
Rectangle {
    id: panel
    property real elevation: 8
    // The shadow of a panel that spans the window's height falls only to the side.
    property bool fullHeight: false

    layer.enabled: elevation > 0 && !shadow.software
    layer.effect: ElevationEffect {
        elevation: panel.elevation
        fullHeight: panel.fullHeight
    }
    SoftShadow {
        id: shadow
        z: -1
        anchors.fill: parent
        radius: panel.radius
        offset: panel.fullHeight ? 0 : panel.elevation / 4
        blur: panel.elevation / 2
    }
}
