import QtQuick
import QtQuick.Controls
import Velvane

// The quick options of the power tab: the two switches it shares with the settings page, stored
// at once, and "Close".
BottomSheetPanel {
    id: sheet
    title: Tr.texts.power.quickOptions
    maxWidth: 440

    SettingsViewController {
        id: controller
        route: sheet.route
    }

    Column {
        width: parent.width
        spacing: 4

        SettingsTile {
            objectName: "quickConfirmPowerActions"
            title: Tr.texts.settings.confirmPowerActions
            iconName: "gpp_maybe"
            hasSwitch: true
            value: controller.confirmPowerActions
            onSwitched: on => controller.setConfirmPowerActions(on)
        }
        SettingsTile {
            objectName: "quickSaveHistory"
            title: Tr.texts.settings.saveHistory
            iconName: "history"
            hasSwitch: true
            value: controller.saveHistory
            onSwitched: on => controller.setSaveHistory(on)
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.outlineVariant
        }
        Item {
            width: parent.width
            height: 8
        }
        FilledButton {
            objectName: "quickOptionsClose"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Tr.texts.common.close
            Accessible.name: text
            onClicked: sheet.dismiss()
        }
    }
}
