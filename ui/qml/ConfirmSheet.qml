import QtQuick
import Velvane

// One confirm button: true; a tap outside, a swipe down or Escape: nothing.
BottomSheetPanel {
    id: sheet
    property string message: ""
    property string confirmLabel: ""

    description: message
    maxWidth: 440
    paddingLeft: 16
    paddingTop: 16
    paddingRight: 16
    // 26 less the window's bottom view padding (none on a desktop), at least 10.
    paddingBottom: 26

    FilledButton {
        objectName: "confirmButton"
        width: parent.width
        text: sheet.confirmLabel
        padding: 16
        topPadding: 16
        bottomPadding: 16
        fontPixelSize: Theme.bodyLarge.pixelSize
        fillColor: sheet.destructive ? Theme.error : Theme.primary
        labelColor: sheet.destructive ? Theme.onError : Theme.onPrimary
        onClicked: sheet.route.close(true)
    }
}
