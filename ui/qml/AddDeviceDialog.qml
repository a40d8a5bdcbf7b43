import QtQuick
import QtQuick.Controls
import Velvane

// Adding a device: the nearby devices that are no favourite yet (a tap pairs), and the look-up by
// address. A scan runs when it opens.
DialogLayout {
    id: dialog
    insetHorizontal: 40
    insetVertical: height > 500 ? 80 : 24

    AddDeviceDialogController {
        id: controller
        route: dialog.route
    }

    titleContent: Item {
        width: parent ? parent.width : 0
        implicitHeight: Math.max(titleText.implicitHeight, scanButton.implicitHeight)
        Text {
            id: titleText
            objectName: "dialogTitle"
            anchors.left: parent.left
            anchors.right: scanButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: Tr.texts.addDevice.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.headlineSmall
            color: Theme.onSurface
        }
        IconButton {
            id: scanButton
            objectName: "scanButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: "refresh"
            tooltip: Tr.texts.common.refresh
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                Icon {
                    anchors.centerIn: parent
                    visible: !controller.scanning
                    name: "refresh"
                    color: Theme.onSurfaceVariant
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    padding: 0
                    visible: controller.scanning
                    running: controller.scanning
                }
            }
            onClicked: controller.scan()
        }
    }

    Column {
        width: parent.width

        Text {
            objectName: "noUnpairedDevices"
            width: parent.width
            visible: controller.candidates.length === 0
            topPadding: 14
            bottomPadding: 14
            text: Tr.texts.addDevice.noUnpairedDevices
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: Theme.disabled
        }
        Repeater {
            model: controller.candidates
            delegate: AddDeviceTile {
                required property var modelData
                objectName: "candidate"
                width: parent.width
                glyph: Icons.deviceType(modelData.deviceType)
                label: modelData.alias
                onClicked: controller.pair(modelData.fingerprint)
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.outlineVariant
        }
        AddDeviceTile {
            objectName: "lookUpAddress"
            width: parent.width
            glyph: Icons.glyph("search")
            label: Tr.texts.addDevice.lookUpAddress
            onClicked: controller.lookUpAddress()
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close()
        }
    ]
}
