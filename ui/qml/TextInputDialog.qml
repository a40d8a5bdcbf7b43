import QtQuick
import QtQuick.Controls
import Velvane

// One line of text: "OK" or Enter answers the text (the caller trims it), "Cancel" nothing. The
// numeric form admits only the digits 0 to 9, typed or pasted.
DialogLayout {
    id: dialog
    property string initialValue: ""
    property bool numeric: false

    function submit() {
        if (dialog.route)
            dialog.route.close(field.text)
    }

    TextField {
        id: field
        objectName: "textInputField"
        width: parent.width
        text: dialog.initialValue
        focus: true
        selectByMouse: true
        inputMethodHints: dialog.numeric ? Qt.ImhDigitsOnly : Qt.ImhNone
        Accessible.name: dialog.title
        onTextEdited: {
            if (!dialog.numeric)
                return
            const digits = text.replace(/[^0-9]/g, "")
            if (digits !== text)
                text = digits
        }
        onAccepted: dialog.submit()
        Component.onCompleted: forceActiveFocus()
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close()
        },
        FilledButton {
            objectName: "okButton"
            text: Tr.texts.common.ok
            Accessible.name: text
            onClicked: dialog.submit()
        }
    ]
}
