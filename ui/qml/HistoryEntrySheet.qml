import QtQuick
import QtQuick.Controls
import Velvane

// The details of one history entry: one line per detail (device, time, status) and "Repeat",
// which closes the sheet with "repeat"; the page repeats the entry itself.
BottomSheetPanel {
    id: sheet
    // [{text, icon, error}] in display order.
    property var details: []
    property bool canRepeat: true

    maxWidth: 440
    paddingBottom: 24

    Column {
        width: parent.width
        spacing: 0

        Repeater {
            model: sheet.details
            delegate: Item {
                objectName: "historyDetail" + index
                width: parent.width
                height: Math.max(48, detailText.implicitHeight + 16)
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.text
                readonly property color ink: modelData.error ? Theme.error : Theme.onSurface

                Icon {
                    id: detailIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.icon
                    size: 28
                    color: parent.ink
                }
                Text {
                    id: detailText
                    anchors.left: detailIcon.right
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: parent.ink
                }
            }
        }

        Item {
            width: parent.width
            height: 16
        }

        FilledButton {
            objectName: "repeatButton"
            visible: sheet.canRepeat
            anchors.horizontalCenter: parent.horizontalCenter
            text: Tr.texts.history.repeat
            Accessible.name: text
            contentItem: Row {
                spacing: 8
                Icon {
                    name: "repeat"
                    size: 18
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.onPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Tr.texts.history.repeat
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: Theme.onPrimary
                }
            }
            onClicked: sheet.route.close("repeat")
        }
    }
}
