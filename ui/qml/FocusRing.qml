import QtQuick
import Velvane

// The keyboard focus indicator: a ring just outside the shape it follows, shown while the control
// has the keyboard focus. A control with visualFocus shows it only for focus that came from the
// keyboard, not for a click. Place it inside the control: `FocusRing { control: root }`.
Rectangle {
    id: ring
    objectName: "focusRing"
    property Item control: parent
    // The item whose bounds the ring follows: the control itself or one of its children (the
    // control's background when it is smaller than the control).
    property Item shape: control
    // Corner radius of the shape; the ring's own is larger by the gap, so the two stay parallel.
    property real shapeRadius: shape && shape.radius !== undefined ? shape.radius : 0
    property real gap: 2
    readonly property bool shown: !!control && control.activeFocus
                                  && (control.visualFocus === undefined || control.visualFocus)

    readonly property bool shapeIsParent: !shape || shape === parent
    x: (shapeIsParent ? 0 : shape.x) - gap - border.width
    y: (shapeIsParent ? 0 : shape.y) - gap - border.width
    width: (shape ? shape.width : 0) + 2 * (gap + border.width)
    height: (shape ? shape.height : 0) + 2 * (gap + border.width)
    radius: shapeRadius > 0 ? shapeRadius + gap + border.width : 0
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
    z: 1000
    Accessible.ignored: true
}
