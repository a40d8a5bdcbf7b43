import QtQuick
import QtQuick.Controls
import Velvane

// A vertically scrolling body whose content column is centred, at most maxWidth wide, padded 16.
Flickable {
    id: body
    property real maxWidth: 540
    readonly property real columnWidth: Math.max(0, Math.min(width - 32, maxWidth))
    default property alias content: column.data

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 32)
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    FollowFocus {
        flickable: body
    }

    Column {
        id: column
        x: (body.width - body.columnWidth) / 2
        y: 16
        width: body.columnWidth
    }
}
