import QtQuick
import Velvane

// The power sheet of one device; its tiles come with the sheet.
BottomSheetPanel {
    id: sheet
    property var favorite
    property var device
    property bool isThisDevice: false
}
