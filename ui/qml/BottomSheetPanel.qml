import QtQuick
import QtQuick.Controls
import Velvane

// The frame of every bottom sheet: a tap outside the panel, a downward swipe or Escape closes it
// without a result. The panel is at most maxWidth wide, rounded 24 at the top.
Item {
    id: sheet

    property var route
    property real appear: 1
    property string title: ""
    property string description: ""
    property bool hasDescription: description !== ""
    property real maxWidth: 440
    property bool destructive: false
    property real paddingLeft: 16
    property real paddingTop: 16
    property real paddingRight: 16
    property real paddingBottom: 16
    // The part of the window the sheet may take; above it a tap still closes the sheet.
    property real maxHeightFraction: 1
    default property alias content: contentHolder.data

    readonly property bool hasHeader: title !== "" || hasDescription
    readonly property color textColor: destructive ? Theme.onErrorContainer : Theme.onSurface
    readonly property alias panelItem: panel
    property real dragOffset: 0

    function dismiss() {
        if (route)
            route.close()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
        opacity: 0.32 * sheet.appear
    }

    MouseArea {
        anchors.fill: parent
        visible: sheet.maxHeightFraction < 1
        onClicked: sheet.dismiss()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: parent.height * (1 - Math.max(0, Math.min(1, sheet.maxHeightFraction)))
        contentWidth: width
        contentHeight: Math.max(height, panel.height)
        boundsBehavior: Flickable.StopAtBounds
        interactive: panel.height > height
        contentY: Math.max(0, contentHeight - height)

        MouseArea {
            objectName: "outsideArea"
            width: scroller.width
            height: scroller.contentHeight
            onClicked: sheet.dismiss()
        }

        Rectangle {
            id: panel
            objectName: "sheetPanel"
            width: Math.min(scroller.width, sheet.maxWidth)
            height: column.implicitHeight
            x: (scroller.width - width) / 2
            y: scroller.contentHeight - height + (1 - sheet.appear) * height + sheet.dragOffset
            radius: 24
            color: sheet.destructive ? Theme.errorContainer : Theme.surfaceContainerLow
            Behavior on height {
                NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
            }

            // Square bottom corners.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(parent.height, parent.radius)
                color: parent.color
            }

            MouseArea {
                anchors.fill: parent
            }

            DragHandler {
                id: swipe
                target: null
                xAxis.enabled: false
                onTranslationChanged: sheet.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (!active) {
                        if (sheet.dragOffset > Math.min(120, panel.height / 3))
                            sheet.dismiss()
                        else
                            sheet.dragOffset = 0
                    }
                }
            }

            Column {
                id: column
                width: parent.width

                Column {
                    visible: sheet.hasHeader
                    width: parent.width
                    leftPadding: sheet.paddingLeft
                    rightPadding: sheet.paddingRight
                    topPadding: sheet.paddingTop

                    Text {
                        visible: sheet.title !== ""
                        width: parent.width - parent.leftPadding - parent.rightPadding
                        text: sheet.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.family: Theme.headlineSmall.family
                        font.pixelSize: Theme.headlineSmall.pixelSize
                        font.weight: Font.Bold
                        color: sheet.textColor
                    }
                    Item {
                        visible: sheet.hasDescription
                        width: parent.width - parent.leftPadding - parent.rightPadding
                        height: visible ? descriptionText.implicitHeight + 36 : 0
                        Text {
                            id: descriptionText
                            x: 10
                            y: 16
                            width: parent.width - 20
                            text: sheet.description
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font: Theme.bodyLarge
                            color: sheet.textColor
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: contentHolder.childrenRect.height + contentHolder.y + sheet.paddingBottom
                    Item {
                        id: contentHolder
                        x: sheet.paddingLeft
                        y: sheet.hasHeader ? 0 : sheet.paddingTop
                        width: parent.width - sheet.paddingLeft - sheet.paddingRight
                        height: childrenRect.height
                    }
                }
            }
        }
    }
}
