import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane

// "Filter devices": a menu of the device types with a tick for each type shown. A tap toggles the
// type and leaves the menu open.
IconButton {
    id: button
    property var items: []
    signal toggled(int deviceType)

    objectName: "deviceFilterButton"
    iconName: "filter_list"
    tooltip: Tr.texts.power.filterDevices
    onClicked: menu.opened ? menu.close() : menu.open()

    Popup {
        id: menu
        objectName: "deviceFilterMenu"
        y: button.height
        x: button.mirrored ? 0 : button.width - width
        padding: 0
        topPadding: 8
        bottomPadding: 8
        modal: false
        // Popups sit in the overlay and do not follow the page's theme by themselves.
        Material.theme: Theme.dark ? Material.Dark : Material.Light
        Material.accent: Theme.primary
        Material.foreground: Theme.onSurface
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            radius: 4
            color: Theme.surfaceContainer
            border.width: 1
            border.color: Theme.outlineVariant
        }
        contentItem: Column {
            width: 220
            // The popup lives in the window's overlay, outside the page's mirroring.
            LayoutMirroring.enabled: Tr.rightToLeft
            LayoutMirroring.childrenInherit: true
            Repeater {
                model: button.items
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: 220
                    Item {
                        // The divider before "This Device".
                        visible: modelData.type === 6
                        width: parent.width
                        height: 16
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width
                            height: 1
                            color: Theme.outlineVariant
                        }
                    }
                    CheckDelegate {
                        objectName: "deviceFilterItem"
                        width: parent.width
                        text: modelData.label
                        font: Theme.bodyLarge
                        checked: modelData.checked
                        // The controller decides: the tick follows its list, not the click.
                        checkable: false
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: text
                        Accessible.checkable: true
                        Accessible.checked: checked
                        onClicked: button.toggled(modelData.type)
                    }
                }
            }
        }
    }
}
