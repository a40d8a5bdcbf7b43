import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Velvane

// One favourite on the devices page: its type's icon, its name, a delete button and the drag
// handle. A tap opens its edit panel.
Item {
    id: row
    // Set by the ReorderableItemList.
    property var listSlot: null
    readonly property var device: listSlot ? listSlot.item : ({})
    property bool cardStyle: false

    signal edit()
    signal remove()

    implicitHeight: 56
    objectName: "favoriteRow"
    Accessible.role: Accessible.ListItem
    Accessible.name: device.name || ""
    Accessible.onPressAction: row.edit()

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: row.cardStyle ? 16 : 0
        color: Theme.onSurface
        opacity: tap.pressed ? 0.10 : tap.containsMouse ? 0.05 : 0
    }
    Ripple {
        anchors.fill: parent
        clipRadius: surface.radius
        pressed: tap.pressed
        anchor: row
        active: tap.pressed
        color: Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.10)
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.edit()
    }

    Icon {
        id: typeIcon
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        name: ""
        text: Icons.deviceType(row.device.deviceType === undefined ? 5 : row.device.deviceType)
        size: 40
        color: Theme.onSurfaceVariant
    }
    Text {
        objectName: "favoriteName"
        anchors.left: typeIcon.right
        anchors.leftMargin: 16
        anchors.right: deleteButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.device.name || ""
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignLeft
        maximumLineCount: 1
        elide: Text.ElideRight
        font: Theme.bodyLarge
        color: Theme.onSurface
    }
    IconButton {
        id: deleteButton
        objectName: "deleteFavorite"
        anchors.right: handle.left
        anchors.verticalCenter: parent.verticalCenter
        iconName: "delete"
        iconColor: Theme.error
        tooltip: Tr.texts.selection.remove
        onClicked: row.remove()
    }
    DragHandle {
        id: handle
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        slot: row.listSlot
    }
}
