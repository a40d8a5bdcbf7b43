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
        route: sheet.route
        favorite: sheet.favorite
        device: sheet.device
        isThisDevice: sheet.isThisDevice
    }

    PowerActionGrid {
        objectName: "powerActionGrid"
        visible: controller.online
        width: parent.width
        height: visible ? implicitHeight : 0
        model: controller.tiles
        onTapped: action => controller.tap(action)
    }

    OfflineWakePanel {
        objectName: "offlineWakePanel"
        visible: !controller.online
        width: parent.width
        height: visible ? implicitHeight : 0
        model: controller.tiles
        onTapped: action => controller.tap(action)
        onHelpRequested: controller.openWakeOnLanHelp()
    }
}
