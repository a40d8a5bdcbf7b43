import QtQuick
import QtQuick.Controls
import Velvane

// The history tab: device chips over the entries, newest first, with a menu per row and a
// selection mode for deleting many entries. What is shown and what a tap does is decided by the
// controller; this view only lays it out.
Item {
    id: page
    objectName: "historyPage"

    // The selection mode started (true) or ended (false): the home shell hides its clear button
    // meanwhile.
    signal selectionModeChanged(bool active)

    readonly property real screenWidth: Window.width > 0 ? Window.width : width
    readonly property bool wide: screenWidth >= 700
    readonly property var column: UiLayout.contentColumn(width)
    // Rounded rows inside the content column; otherwise the list runs full width.
    readonly property bool cardStyle: wide || column.width >= 500
    readonly property real sideInset: cardStyle ? Math.max(column.left, 16) : 0

    HistoryPageController {
        id: controller
        pageVisible: page.visible
        onSelectionActiveChanged: active => page.selectionModeChanged(active)
    }
    // A page that goes away while selecting gives the shell its button back.
    Component.onDestruction: {
        if (controller.selectionMode)
            page.selectionModeChanged(false)
    }

    HistoryRowMenu {
        id: rowMenu
        objectName: "historyRowMenu"
        property string entryId: ""
        onRepeatRequested: controller.repeat(entryId)
        onDetailsRequested: controller.showDetails(entryId)
        onDeleteRequested: controller.deleteEntry(entryId)
    }

    ListView {
        id: list
        objectName: "historyList"
        anchors.fill: parent
        anchors.leftMargin: page.sideInset
        anchors.rightMargin: page.sideInset
        model: controller.entries
        spacing: page.cardStyle ? 6 : 0
        bottomMargin: Math.max(page.wide ? 16 : 0, controller.selectionMode ? 88 : 0)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        header: Item {
            width: list.width
            height: chipRow.y + chipRow.height + 8
            // A chip on two lines makes the row taller after the list is placed: a list that was
            // at its top stays there, with the whole row in view.
            property real placedHeight: 0
            onHeightChanged: {
                const grew = height - placedHeight
                if (placedHeight > 0 && Math.abs(list.contentY - list.originY) <= Math.abs(grew) + 1)
                    list.positionViewAtBeginning()
                placedHeight = height
            }

            ListView {
                id: chipRow
                objectName: "historyFilterRow"
                y: page.wide ? 11 : 3
                x: page.cardStyle ? 0 : 16
                width: parent.width - x
                height: contentItem.childrenRect.height > 0 ? Math.max(40, contentItem.childrenRect.height) : 40
                orientation: ListView.Horizontal
                spacing: 6
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: controller.filters

                header: Item {
                    width: allChip.visible ? allChip.width + 6 : 0
                    height: 40
                    HistoryFilterChip {
                        id: allChip
                        objectName: "allFilterChip"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: controller.allChipVisible
                        label: controller.allChipLabel
                        selected: controller.allChipSelected
                        onClicked: controller.selectFilter(-1)
                    }
                }
                delegate: Item {
                    required property var modelData
                    required property int index
                    width: chip.width
                    height: Math.max(40, chip.height)
                    HistoryFilterChip {
                        id: chip
                        objectName: "filterChip" + parent.index
                        anchors.verticalCenter: parent.verticalCenter
                        label: parent.modelData.label
                        fullName: parent.modelData.name
                        iconName: parent.modelData.icon
                        selected: parent.modelData.selected
                        onClicked: controller.selectFilter(parent.index)
                    }
                }
                footer: Item {
                    width: selectButton.width + 6
                    height: 40
                    TextButton {
                        id: selectButton
                        objectName: "selectButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: Tr.texts.selection.select
                        Accessible.name: text
                        enabled: controller.selectButtonVisible
                        opacity: controller.selectButtonVisible ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity {
                            NumberAnimation { duration: 350 }
                        }
                        onClicked: controller.enterSelectionMode()
                    }
                }

                // The wheel scrolls the chips, not the page, while there is somewhere to scroll.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    onWheel: wheel => {
                        const room = chipRow.contentWidth - chipRow.width
                        const delta = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : wheel.angleDelta.x
                        if (room <= 0 || delta === 0) {
                            wheel.accepted = false
                            return
                        }
                        const toEnd = chipRow.effectiveLayoutDirection === Qt.RightToLeft ? delta : -delta
                        const low = chipRow.originX
                        chipRow.contentX = Math.max(low, Math.min(low + room, chipRow.contentX + toEnd))
                        wheel.accepted = true
                    }
                }
            }
        }

        delegate: ItemDelegate {
            id: row
            required property int index
            required property string entryId
            required property string title
            required property string subtitle
            required property string actionIcon
            required property int result
            required property string resultLabel
            required property bool canRepeat
            required property bool selected
            required property string menuName

            objectName: "historyRow" + index
            width: list.width - (page.cardStyle ? 0 : 4)
            padding: 0
            leftPadding: 16
            rightPadding: 4
            topPadding: 10
            bottomPadding: 10
            Accessible.role: Accessible.ListItem
            Accessible.name: title
            Accessible.description: subtitle
            Accessible.selectable: controller.selectionMode
            Accessible.selected: selected

            // A delegate takes no focus by default; a row opens its details from the keyboard too.
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: row.clicked()
            Keys.onEnterPressed: row.clicked()

            onClicked: controller.activate(entryId)
            onPressAndHold: controller.longPress(entryId)
            // A right click is the long press of a mouse.
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: controller.longPress(row.entryId)
            }

            background: Rectangle {
                radius: page.cardStyle ? 16 : 0
                color: row.selected ? Theme.secondaryContainer
                                    : page.cardStyle ? Theme.surfaceContainerLow : "transparent"
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.onSurface
                    opacity: row.down ? 0.12 : row.hovered ? 0.08 : row.visualFocus ? 0.12 : 0
                }
            }

            contentItem: Item {
                implicitHeight: Math.max(48, texts.implicitHeight)

                Icon {
                    id: leading
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.actionIcon
                    size: 24
                    color: Theme.onSurfaceVariant
                }

                Column {
                    id: texts
                    anchors.left: leading.right
                    anchors.leftMargin: 16
                    anchors.right: trailing.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Item {
                        width: parent.width
                        height: Math.max(titleText.implicitHeight, badge.implicitHeight)
                        Text {
                            id: titleText
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, parent.width - badge.width - 8)
                            text: row.title
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.titleMedium
                            color: Theme.onSurface
                        }
                        HistoryResultBadge {
                            id: badge
                            anchors.left: titleText.right
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            result: row.result
                            label: row.resultLabel
                        }
                    }
                    Text {
                        width: parent.width
                        text: row.subtitle
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }

                // The row menu, or in selection mode the selection button, cross-faded.
                Item {
                    id: trailing
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 48
                    height: 48

                    ToolButton {
                        id: menuButton
                        objectName: "rowMenuButton"
                        anchors.fill: parent
                        opacity: controller.selectionMode ? 0 : 1
                        visible: opacity > 0
                        enabled: !controller.selectionMode
                        Behavior on opacity {
                            NumberAnimation { duration: 350 }
                        }
                        contentItem: Icon { name: "more_vert"; color: Theme.onSurfaceVariant }
                        Accessible.name: row.menuName
                        ToolTip.visible: hovered && !rowMenu.visible
                        ToolTip.text: Tr.texts.common.menu
                        onClicked: {
                            rowMenu.entryId = row.entryId
                            rowMenu.canRepeat = row.canRepeat
                            rowMenu.popup(menuButton, 0, menuButton.height)
                        }
                    }
                    ToolButton {
                        objectName: "rowSelectButton"
                        anchors.fill: parent
                        opacity: controller.selectionMode ? 1 : 0
                        visible: opacity > 0
                        enabled: controller.selectionMode
                        Behavior on opacity {
                            NumberAnimation { duration: 350 }
                        }
                        contentItem: Icon {
                            name: row.selected ? "check_circle" : "radio_button_unchecked"
                            color: row.selected ? Theme.primary : Theme.onSurfaceVariant
                        }
                        // Checkable, so it is announced as a check box with the row's state.
                        checkable: true
                        checked: row.selected
                        Accessible.name: Tr.texts.selection.select
                        onClicked: {
                            checked = Qt.binding(() => row.selected)
                            controller.toggleSelection(row.entryId)
                        }
                    }
                }
            }
        }

        footer: Item {
            width: list.width
            height: controller.empty ? Math.max(0, list.height - (list.headerItem ? list.headerItem.height : 0)) : 0
            visible: controller.empty
            Column {
                objectName: "historyEmptyState"
                anchors.centerIn: parent
                spacing: 8
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "history"
                    size: 128
                    color: Theme.onSurfaceVariant
                    opacity: 0.6
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Tr.texts.history.noHistory
                    textFormat: Text.PlainText
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }

    HistorySelectionBar {
        id: selectionBar
        objectName: "historySelectionBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        shown: controller.selectionMode
        selectedCount: controller.barSelectedCount
        canDelete: controller.canDeleteSelection
        canSelectAll: controller.canSelectAll
        onCloseRequested: controller.exitSelectionMode()
        onDeleteRequested: controller.deleteSelected()
        onSelectAllRequested: controller.selectAllShown()
        onInvertRequested: controller.invertSelection()
    }
}
