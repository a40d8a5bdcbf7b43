import QtQuick
import Velvane

// One glyph of the icon font by name ("settings"); decorative unless its control names it.
Text {
    property string name: ""
    property real size: 24
    width: size
    height: size
    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    color: Theme.onSurface
    Accessible.ignored: true
}
