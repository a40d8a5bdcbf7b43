import QtQuick
import QtQuick.Controls
import Velvane

// The power tab: the keep-awake banner, the header with the scan button and the type filter, the
// placeholder card of an empty list or a running scan, the listed computers, this computer, and
// the hidden section behind its toggle. Pulling the list down runs a manual scan.
Item {
    id: page
    objectName: "powerPage"

    PowerPageController {
        id: controller
        onScrollToEndRequested: scrollToEnd.restart()
    }

    readonly property real screenWidth: Window.window ? Window.window.width : width
    readonly property bool wide: screenWidth >= 700
    readonly property var contentColumn: UiLayout.contentColumn(width, 0, 0)
    readonly property real sideInset: Math.max(0, contentColumn.left - 16)
    readonly property real verticalPadding: wide ? 8 : 0
    // How far the list must be pulled past its top to scan.
    readonly property real pullThreshold: 64

    // The tile whose sheet closes has the focus again.
    FocusKeeper {}

    // The device tiles in reading order, the hidden section's included while it is open.
    function deviceTiles() {
        const found = []
        const walk = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (!child.visible)
                    continue
                if (child.isDeviceTile === true)
                    found.push(child)
                else
                    walk(child)
            }
        }
        walk(column)
        return found.sort((a, b) => a.mapToItem(column, 0, 0).y - b.mapToItem(column, 0, 0).y)
    }

    // Up and Down move between the tiles and stop at either end.
    function moveTileFocus(from, step) {
        const tiles = deviceTiles()
        const next = tiles[tiles.indexOf(from) + step]
        if (next)
            next.forceActiveFocus(Qt.TabFocusReason)
    }

    // Whatever takes the keyboard focus in the list is scrolled into view.
    function revealFocus(item) {
        if (!item || list.dragging || list.flicking)
            return
        let inList = false
        for (let p = item.parent; p; p = p.parent) {
            if (p === list.contentItem) {
                inList = true
                break
            }
        }
        if (!inList)
            return
        const top = item.mapToItem(list.contentItem, 0, 0).y - 8
        const bottom = top + item.height + 16
        if (top < list.contentY)
            list.contentY = Math.max(0, top)
        else if (bottom > list.contentY + list.height)
            list.contentY = Math.min(Math.max(0, list.contentHeight - list.height), bottom - list.height)
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            page.revealFocus(page.Window.window.activeFocusItem)
        }
    }

    Flickable {
        id: list
        objectName: "powerList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * page.verticalPadding
        boundsBehavior: Flickable.DragOverBounds
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar {}
        property bool pulledFar: false
        onContentYChanged: if (dragging && contentY < -page.pullThreshold) pulledFar = true
        onDraggingChanged: {
            if (!dragging && pulledFar)
                controller.runManualScan()
            if (!dragging)
                pulledFar = false
        }

        NumberAnimation {
            id: scrollToEnd
            target: list
            property: "contentY"
            to: Math.max(0, list.contentHeight - list.height)
            duration: 700
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }

        Column {
            id: column
            x: page.sideInset
            y: page.verticalPadding
            width: list.width - 2 * page.sideInset

            KeepAwakeBanner {
                width: parent.width
            }

            Item {
                // The header: title, scan button and type filter.
                objectName: "powerListHeader"
                width: parent.width
                height: 56
                Text {
                    objectName: "powerListTitle"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: scanButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: Tr.texts.power.nearbyDevices
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                ScanButton {
                    id: scanButton
                    anchors.right: filterButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    scanning: controller.scanning
                    onClicked: controller.runManualScan()
                }
                DeviceTypeFilterMenu {
                    id: filterButton
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    items: controller.filterItems
                    onToggled: type => controller.toggleFilter(type)
                }
            }

            Item {
                // The placeholder switcher: collapses at once unless both builds listed something.
                id: placeholderSlot
                width: parent.width
                clip: true
                readonly property int duration: controller.animatePlaceholder ? 350 : 0
                height: controller.showPlaceholder ? placeholder.implicitHeight : 0
                opacity: controller.showPlaceholder ? 1 : 0
                visible: height > 0
                Behavior on height { NumberAnimation { duration: placeholderSlot.duration; easing.type: Easing.Linear } }
                Behavior on opacity { NumberAnimation { duration: placeholderSlot.duration; easing.type: Easing.Linear } }
                DevicePlaceholderCard {
                    id: placeholder
                    width: parent.width
                    shining: controller.scanning
                }
            }

            Repeater {
                model: controller.entries
                delegate: DeviceTile {
                    id: listedTile
                    required property var modelData
                    width: column.width
                    row: modelData
                    onTapped: controller.tap(modelData.key)
                    onArrowPressed: step => page.moveTileFocus(listedTile, step)
                }
            }

            DeviceTile {
                id: thisTile
                objectName: "thisDeviceTile"
                visible: controller.showThisDevice
                width: parent.width
                row: controller.thisDevice
                onTapped: controller.tap(row.key)
                onArrowPressed: step => page.moveTileFocus(thisTile, step)
            }

            ShowHiddenDevicesToggle {
                width: parent.width
                expanded: controller.showHidden
                onToggled: controller.toggleShowHidden()
            }

            Item { width: 1; height: 10 }

            Item {
                // The hidden section, faded in and out.
                id: hiddenSlot
                width: parent.width
                height: controller.showHidden ? hiddenColumn.implicitHeight : 0
                opacity: controller.showHidden ? 1 : 0
                // Built as soon as it opens, then faded in.
                visible: controller.showHidden || opacity > 0
                Behavior on opacity { NumberAnimation { duration: 500 } }

                Column {
                    id: hiddenColumn
                    objectName: "hiddenSection"
                    width: parent.width
                    // Built only while open, so a closed section stays out of the accessibility tree.
                    Loader {
                        width: parent.width
                        active: hiddenSlot.visible
                        sourceComponent: Column {
                            width: hiddenColumn.width
                            Repeater {
                                model: controller.hiddenEntries
                                delegate: DeviceTile {
                                    id: hiddenTile
                                    required property var modelData
                                    width: hiddenColumn.width
                                    row: modelData
                                    onTapped: controller.tap(modelData.key)
                                    onArrowPressed: step => page.moveTileFocus(hiddenTile, step)
                                }
                            }
                            DeviceTile {
                                id: hiddenThisTile
                                objectName: "hiddenThisDeviceTile"
                                visible: controller.thisDeviceInHiddenSection
                                width: hiddenColumn.width
                                row: controller.thisDevice
                                onTapped: controller.tap(row.key)
                                onArrowPressed: step => page.moveTileFocus(hiddenThisTile, step)
                            }
                            Text {
                                objectName: "powerListHint"
                                width: parent.width
                                leftPadding: 20
                                rightPadding: 20
                                topPadding: 5
                                bottomPadding: 5
                                text: Tr.texts.power.listHint
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                lineHeight: 1.6
                                font: Theme.bodySmall
                                color: Theme.disabled
                            }
                            Item { width: 1; height: 10 }
                            TextButton {
                                objectName: "needHelpButton"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: Tr.texts.power.needHelp
                                onClicked: controller.openGuide()
                            }
                        }
                    }
                }
            }
        }
    }

    Item {
        // The pull indicator, 40 pixels below the edge once the list is pulled.
        objectName: "pullIndicator"
        visible: list.contentY < 0
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(40, -list.contentY / 2)
        width: 36
        height: 36
        opacity: Math.min(1, -list.contentY / page.pullThreshold)
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: Theme.surfaceContainerHigh
        }
        Icon {
            anchors.centerIn: parent
            name: "refresh"
            size: 24
            rotation: -list.contentY * 3
            color: Theme.primary
        }
    }
}
