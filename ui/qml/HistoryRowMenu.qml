import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane

// The menu of a history row: Repeat (when the entry can be repeated), Details, and Delete in the
// error colour, which deletes at once.
Menu {
    id: menu
    property bool canRepeat: true
    signal repeatRequested()
    signal detailsRequested()
    signal deleteRequested()

    background: RaisedPanel {
        implicitWidth: 200
        implicitHeight: menu.Material.menuItemHeight
        radius: 3
        color: menu.Material.dialogColor
        elevation: menu.Material.elevation
    }

    // A menu row: the icon centred in a 24 by 24 box, the label 12 after it, both in `tint`.
    component RowItem: MenuItem {
        id: item
        property string iconName: ""
        property color tint: Theme.onSurface
        height: visible ? implicitHeight : 0
        Accessible.name: text
        contentItem: Row {
            spacing: 12
            Item {
                width: 24
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    anchors.centerIn: parent
                    name: item.iconName
                    size: 24
                    color: item.tint
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: item.tint
            }
        }
    }

    RowItem {
        objectName: "rowRepeatItem"
        visible: menu.canRepeat
        text: Tr.texts.history.repeat
        iconName: "repeat"
        onTriggered: menu.repeatRequested()
    }
    RowItem {
        objectName: "rowDetailsItem"
        text: Tr.texts.history.details
        iconName: "info"
        onTriggered: menu.detailsRequested()
    }
    MenuSeparator {}
    RowItem {
        objectName: "rowDeleteItem"
        text: Tr.texts.selection.remove
        iconName: "delete"
        tint: Theme.error
        onTriggered: menu.deleteRequested()
    }
}
