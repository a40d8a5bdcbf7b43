import QtQuick
import Velvane

// Yes or no: "OK" answers true, "Cancel" false, dismissal nothing.
DialogLayout {
    id: dialog
    property string message: ""
    description: message

    Text {
        objectName: "dialogMessage"
        width: parent.width
        text: dialog.message
        textFormat: Text.PlainText
        // Set, not implicit, so it turns to the start side in right-to-left layouts.
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close(false)
        },
        FilledButton {
            objectName: "okButton"
            text: Tr.texts.common.ok
            Accessible.name: text
            onClicked: dialog.route.close(true)
        }
    ]
}
