import QtQuick
import QtQuick.Controls
import Velvane

// The frame of every bottom sheet: a tap outside the panel, a downward swipe or Escape closes it
// without a result. The panel is at most maxWidth wide, rounded 24 at the top. While open it holds
// the keyboard focus: it takes it on opening and Tab and Shift+Tab go round its own controls.
FocusScope {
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

    // The navigator's depth with the sheet on top, and the control last focused in the sheet.
    property int openDepth: 0
    readonly property bool covered: Navigator.depth > openDepth
    readonly property bool closing: !!route && !route.mounted
    property Item lastFocus: null
    // How it came there: a control focused by a click gets it back without its ring.
    property int lastFocusReason: Qt.TabFocusReason

    function holds(item) {
        for (let p = item; p; p = p.parent) {
            if (p === sheet)
                return true
        }
        return false
    }
    // Into the sheet, unless the focus is there already: the control last focused, else the first.
    function takeFocus() {
        if (closing || covered || holds(Window.activeFocusItem))
            return
        if (lastFocus && holds(lastFocus) && lastFocus.visible && lastFocus.enabled) {
            lastFocus.forceActiveFocus(lastFocusReason)
            return
        }
        const first = trap.nextStop(true)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
        else
            sheet.forceActiveFocus(Qt.TabFocusReason)
    }
    // The focused control went away (the content changed its form): the focus stays in the sheet.
    function recoverFocus() {
        const focused = Window.activeFocusItem
        if (!focused || (Window.window && focused === Window.window.contentItem) || !focused.enabled)
            takeFocus()
    }

    Component.onCompleted: {
        openDepth = Navigator.depth
        Qt.callLater(takeFocus)
    }
    // A sheet or dialog opened on top has the focus while it is open.
    onCoveredChanged: if (!covered) Qt.callLater(takeFocus)
    onActiveFocusChanged: if (!activeFocus) Qt.callLater(recoverFocus)
    Connections {
        target: sheet.Window.window
        function onActiveFocusItemChanged() {
            const focused = sheet.Window.activeFocusItem
            if (focused && focused !== sheet && sheet.holds(focused)) {
                sheet.lastFocus = focused
                sheet.lastFocusReason = focused.focusReason !== undefined ? focused.focusReason : Qt.TabFocusReason
            }
        }
    }

    FocusTrap {
        id: trap
        active: !sheet.closing && !sheet.covered
    }
    Keys.onEscapePressed: sheet.dismiss()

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
