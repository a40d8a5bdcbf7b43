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

    // Read so a change of language redraws the formatted texts.
    readonly property string deleteName: Tr.texts && Tr.format("devices.deleteNamed", [device.name || ""])
    readonly property string positionText: Tr.texts && listSlot
                                           ? Tr.format("devices.position", [listSlot.index + 1, listSlot.rowCount]) : ""

    implicitHeight: 56
    objectName: "favoriteRow"
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: device.name || ""
    // Changes with a move, so a screen reader tells the row's new place.
    Accessible.description: positionText
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: row.edit()

    // Enter, Return or Space opens the edit panel; Ctrl+Up and Ctrl+Down move the row.
    Keys.onPressed: (event) => {
        const ctrl = event.modifiers & Qt.ControlModifier
        if (ctrl && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)) {
            if (listSlot)
                listSlot.moveBy(event.key === Qt.Key_Up ? -1 : 1)
            event.accepted = true
        } else if (!ctrl && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                             || event.key === Qt.Key_Space || event.key === Qt.Key_Select)) {
            row.edit()
            event.accepted = true
        }
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: row.cardStyle ? 16 : 0
        color: Theme.onSurface
        opacity: tap.pressed ? 0.10 : row.activeFocus ? 0.08 : tap.containsMouse ? 0.05 : 0
    }
    // Inside the row: the list clips what lies beyond its edges.
    FocusRing {
        control: row
        shape: surface
        gap: -4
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
        Accessible.name: row.deleteName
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
