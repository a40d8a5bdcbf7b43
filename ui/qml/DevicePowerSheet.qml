import QtQuick
import Velvane

// The power sheet of one device: the grid of its actions while it is online (this computer:
// always), otherwise the wake tile with a word on Wake-on-LAN. At most 90 % of the window high.
BottomSheetPanel {
    id: sheet
    property var favorite
    property var device
    property bool isThisDevice: false

    objectName: "devicePowerSheet"
    title: controller.title
    maxWidth: 440
    maxHeightFraction: 0.9
    paddingLeft: 8
    paddingRight: 8
    paddingTop: 16
    paddingBottom: 8

    DevicePowerSheetController {
        id: controller
        route: sheet.route ? sheet.route : null
        favorite: sheet.favorite
        device: sheet.device
        isThisDevice: sheet.isThisDevice
    }

    // Only the form in use is made, so a hidden one never reaches the accessibility tree.
    Loader {
        width: parent.width
        sourceComponent: controller.online ? grid : wakePanel
    }

    Component {
        id: grid
        PowerActionGrid {
            objectName: "powerActionGrid"
            model: controller.tiles
            onTapped: action => controller.tap(action)
        }
    }

    Component {
        id: wakePanel
        OfflineWakePanel {
            objectName: "offlineWakePanel"
            model: controller.tiles
            onTapped: action => controller.tap(action)
            onHelpRequested: controller.openWakeOnLanHelp()
        }
    }
}
