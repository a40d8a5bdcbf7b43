import QtQuick
import QtQuick.Controls
import Velvane

// Looking a device up by its address ("IP[:port]"); a device found there is paired after the
// confirmation sheet, an unusable address or a failed look-up is said under the field.
DialogLayout {
    id: dialog
    title: Tr.texts.addByAddress.title

    ManualAddDeviceController {
        id: controller
        route: dialog.route
    }

    Column {
        width: parent.width

        Text {
            width: parent.width
            text: controller.portHint
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        Item {
            width: 1
            height: 10
        }
        TextField {
            id: field
            objectName: "addressField"
            width: parent.width
            enabled: !controller.busy
            placeholderText: Tr.texts.addByAddress.addressHint
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhUrlCharactersOnly
            selectByMouse: true
            focus: true
            Accessible.name: Tr.texts.addByAddress.title
            Accessible.description: placeholderText
            onAccepted: controller.submit(text)
            Component.onCompleted: forceActiveFocus()
        }
        Row {
            objectName: "addressError"
            visible: controller.errorText !== ""
            width: parent.width
            topPadding: 10
            spacing: 5
            Icon {
                id: errorIcon
                name: "error"
                size: 24
                color: Theme.error
            }
            Text {
                objectName: "addressErrorText"
                width: parent.width - errorIcon.width - parent.spacing
                anchors.verticalCenter: errorIcon.verticalCenter
                text: controller.errorText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.error
            }
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close()
        },
        FilledButton {
            objectName: "submitButton"
            text: Tr.texts.common.submit
            enabled: !controller.busy
            Accessible.name: text
            onClicked: controller.submit(field.text)
        }
    ]
}
