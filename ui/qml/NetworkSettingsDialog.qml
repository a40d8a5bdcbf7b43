import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// "Port & Discovery": the TCP port, the multicast group with an optional port, the three
// discovery switches and the scan range. The switches change only the dialog until OK, which
// stores everything and closes with the port; "Cancel" closes with nothing.
DialogLayout {
    id: dialog
    title: Tr.texts.networkSettings.title

    property int port: 41285
    property string multicastAddress: ""
    property string scanIpRange: ""
    property bool multicastScan: true
    property bool mdnsScan: true
    property bool fullNetScan: true

    NetworkSettingsController {
        id: controller
        route: dialog.route
    }

    // The dialog's own switch values, copied from the settings when it opens.
    property bool multicastOn: multicastScan
    property bool mdnsOn: mdnsScan
    property bool scanOn: fullNetScan

    function save() {
        controller.save(portField.text, multicastField.text, rangeField.text, dialog.multicastOn, dialog.mdnsOn,
                        dialog.scanOn)
    }

    component FieldRow: RowLayout {
        id: fieldRow
        property alias field: input
        property string hint: ""
        property string info: ""
        property bool digitsOnly: false
        width: parent ? parent.width : 0
        spacing: 8
        TextField {
            id: input
            Layout.fillWidth: true
            placeholderText: fieldRow.hint
            selectByMouse: true
            inputMethodHints: fieldRow.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhNone
            Accessible.name: fieldRow.hint
            Accessible.description: fieldRow.info
            onTextEdited: {
                if (!fieldRow.digitsOnly)
                    return
                const digits = text.replace(/[^0-9]/g, "")
                if (digits !== text)
                    text = digits
            }
            onAccepted: dialog.save()
        }
        InfoTooltipIcon {
            Layout.alignment: Qt.AlignVCenter
            text: fieldRow.info
        }
    }

    component SwitchRow: SettingsTile {
        leftPadding: 0
        rightPadding: 0
        hasSwitch: true
    }

    Column {
        width: parent.width
        spacing: 8

        FieldRow {
            id: portRow
            objectName: "portRow"
            digitsOnly: true
            hint: Tr.texts.networkSettings.portHint
            info: Tr.texts.networkSettings.portBody
            field.objectName: "portField"
            field.text: String(dialog.port)
            field.focus: true
        }
        SwitchRow {
            objectName: "multicastSwitch"
            title: Tr.texts.networkSettings.multicastTitle
            value: dialog.multicastOn
            onSwitched: on => dialog.multicastOn = on
        }
        FieldRow {
            id: multicastRow
            hint: Tr.texts.networkSettings.multicastHint
            info: Tr.texts.networkSettings.multicastBody
            field.objectName: "multicastField"
            field.text: dialog.multicastAddress
            field.enabled: dialog.multicastOn
        }
        SwitchRow {
            objectName: "mdnsSwitch"
            title: Tr.texts.networkSettings.mdnsTitle
            subtitle: Tr.texts.networkSettings.mdnsBody
            value: dialog.mdnsOn
            onSwitched: on => dialog.mdnsOn = on
        }
        SwitchRow {
            objectName: "scanSwitch"
            title: Tr.texts.networkSettings.scanTitle
            value: dialog.scanOn
            onSwitched: on => dialog.scanOn = on
        }
        FieldRow {
            id: rangeRow
            hint: Tr.texts.networkSettings.scanHint
            info: Tr.texts.networkSettings.scanBody
            field.objectName: "rangeField"
            field.text: dialog.scanIpRange
            field.enabled: dialog.scanOn
        }
    }

    property alias portField: portRow.field
    property alias multicastField: multicastRow.field
    property alias rangeField: rangeRow.field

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
            enabled: !controller.saving
            onClicked: dialog.save()
        }
    ]
}
