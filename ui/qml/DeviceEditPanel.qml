import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velvane

// Edits one favourite: its name, the actions this computer lets it send (the display and the
// keep-awake actions in pairs) and whether it is hidden. "OK" answers the edits, "Cancel" nothing.
DialogLayout {
    id: panel
    property var favorite
    insetHorizontal: 16
    insetVertical: 16

    DeviceEditPanelController {
        id: controller
        route: panel.route
        favorite: panel.favorite
    }

    titleContent: Item {
        width: parent ? parent.width : 0
        implicitHeight: Math.max(controller.editing ? nameField.implicitHeight : nameText.implicitHeight,
                                 titleButton.implicitHeight)
        Text {
            id: nameText
            objectName: "editName"
            visible: !controller.editing
            anchors.left: parent.left
            anchors.right: titleButton.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: controller.name
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        TextField {
            id: nameField
            objectName: "nameField"
            visible: controller.editing
            anchors.left: parent.left
            anchors.right: titleButton.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            selectByMouse: true
            Accessible.name: Tr.texts.deviceEdit.editName
            onAccepted: controller.finishEditing(text)
            onVisibleChanged: {
                if (visible) {
                    text = controller.fieldText
                    forceActiveFocus()
                }
            }
        }
        IconButton {
            id: titleButton
            objectName: controller.editing ? "doneButton" : "editNameButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: controller.editing ? "check" : "edit"
            tooltip: controller.editing ? Tr.texts.deviceEdit.done : Tr.texts.deviceEdit.editName
            onClicked: controller.editing ? controller.finishEditing(nameField.text) : controller.startEditing()
        }
    }

    Column {
        width: parent.width

        Text {
            width: parent.width
            bottomPadding: 4
            text: Tr.texts.deviceEdit.permissions
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            font: Theme.titleSmall
            color: Theme.onSurface
        }
        Repeater {
            model: controller.rows
            delegate: CheckDelegate {
                id: permission
                required property var modelData
                required property int index
                objectName: "permission" + modelData.action
                width: parent.width
                height: 44
                leftPadding: 0
                rightPadding: 12
                enabled: controller.rowsAvailable
                checked: controller.checkedRows[index] === true
                text: modelData.label
                Accessible.name: modelData.label
                // At the start, as a leading check box.
                indicator: CheckIndicator {
                    x: permission.mirrored ? permission.width - width - permission.leftPadding : permission.leftPadding
                    y: (permission.height - height) / 2
                    control: permission
                }
                contentItem: Item {
                    Icon {
                        id: actionIcon
                        x: permission.mirrored ? parent.width - width - 40 : 40
                        anchors.verticalCenter: parent.verticalCenter
                        text: Icons.action(permission.modelData.action)
                        color: permission.checked ? Theme.onSurfaceVariant
                                                  : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.5)
                    }
                    Text {
                        x: permission.mirrored ? 0 : actionIcon.x + actionIcon.width + 12
                        width: parent.width - actionIcon.width - 52
                        anchors.verticalCenter: parent.verticalCenter
                        text: permission.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                        font: Theme.bodyLarge
                        color: permission.enabled ? Theme.onSurface : Theme.disabled
                    }
                }
                onToggled: controller.setRowChecked(modelData.action, checked)
            }
        }
        Text {
            visible: controller.footnote !== ""
            width: parent.width
            leftPadding: 16
            text: controller.footnote
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.disabled
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.outlineVariant
        }
        SwitchDelegate {
            id: hideSwitch
            objectName: "hideFromList"
            width: parent.width
            height: 48
            leftPadding: 16
            rightPadding: 0
            text: Tr.texts.deviceEdit.hideFromList
            checked: controller.hideDevice
            // Without it the software scene graph drops the handle with its shadow.
            indicator.Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 1
            SwitchHandleEdge {
                handle: hideSwitch.indicator.handle
                shown: hideSwitch.GraphicsInfo.api === GraphicsInfo.Software
            }
            Accessible.name: text
            contentItem: Text {
                text: hideSwitch.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                rightPadding: hideSwitch.indicator.width + 8
                font: Theme.bodyLarge
                color: Theme.onSurface
            }
            onToggled: controller.setHideDevice(checked)
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: panel.route.close()
        },
        FilledButton {
            objectName: "okButton"
            text: Tr.texts.common.ok
            Accessible.name: text
            onClicked: controller.confirm(nameField.text)
        }
    ]
}
