import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Velvane

// The home shell: the five tab pages, with a rail beside them in a wide window, or an app bar, a
// bottom bar and a drawer in a compact one; the floating button of the tab in front and the way
// to restart a server that failed to start. Which of these shows is the controller's decision.
Item {
    id: shell
    objectName: "homeShell"

    readonly property alias controller: controller
    readonly property bool compact: controller.compact
    readonly property real railWidth: 220
    readonly property real appBarHeight: 56
    readonly property real bottomBarHeight: 80
    // Behind an open route (a sheet, a dialog, a page) nothing here takes the keyboard or a click;
    // once the last one closes, the control that had the focus before has it again.
    enabled: Navigator.depth === 0
    FocusKeeper {}

    HomeShellController {
        id: controller
        // The window's width, not the shell's: pages decide their own layout the same way.
        windowWidth: shell.Window.width
        devicePixelRatio: Screen.devicePixelRatio
        onCloseDrawerRequested: drawer.close()
    }

    PageBackground {
        anchors.fill: parent
    }

    // Kept decoded for the whole run, so the about page shows its icon at once.
    Image {
        visible: false
        source: "qrc:/" + controller.appIconAsset
        sourceSize.width: 256 * Screen.devicePixelRatio
        sourceSize.height: 256 * Screen.devicePixelRatio
    }

    // One entry of the navigation list: the drawer's and the rail's.
    component Destination: AbstractButton {
        id: entry
        property string iconName: ""
        property string label: ""
        property bool selected: false
        property bool lighterIcon: false
        property bool errorColors: false
        readonly property color tint: errorColors ? Theme.error
                                     : selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant

        width: parent ? parent.width : 0
        height: 56
        leftPadding: 12
        rightPadding: 12
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.PageTab
        Accessible.name: label
        Accessible.selected: selected
        Accessible.onPressAction: entry.clicked()
        Keys.onReturnPressed: entry.clicked()
        Keys.onEnterPressed: entry.clicked()
        Keys.onSelectPressed: entry.clicked()

        background: Item {
            Rectangle {
                id: pill
                x: entry.leftPadding
                width: parent.width - entry.leftPadding - entry.rightPadding
                height: parent.height
                radius: height / 2
                color: entry.selected ? Theme.secondaryContainer : Theme.onSurface
                opacity: entry.selected ? 1 : entry.down ? 0.12 : entry.hovered || entry.visualFocus ? 0.08 : 0
            }
            // Inside the pill: the entries touch, a ring outside would run under the next one.
            FocusRing {
                control: entry
                shape: pill
                gap: -border.width
            }
        }
        contentItem: Item {
            Icon {
                id: glyph
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                name: entry.iconName
                color: entry.tint
                opacity: entry.lighterIcon ? 0.7 : 1
            }
            Text {
                anchors.left: glyph.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: entry.label
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                font: Theme.labelLarge
                color: entry.errorColors ? Theme.error : entry.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            }
        }
    }

    component NavigationDivider: Item {
        width: parent ? parent.width : 0
        height: 36
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 28
            anchors.rightMargin: 28
            anchors.verticalCenter: parent.verticalCenter
            height: 1
            color: parent.errorColors ? Theme.error : Theme.outlineVariant
        }
        property bool errorColors: false
    }

    component NavigationList: Flickable {
        id: list
        property bool permanent: false
        // Inline components do not see the file's ids: the shell's controller is handed in.
        property HomeShellController home
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: list.width

            // The drawer's header; the rail starts with a small gap instead.
            Item {
                width: parent.width
                height: list.permanent ? 12 : productName.implicitHeight + 48
                Text {
                    id: productName
                    visible: !list.permanent
                    anchors.left: parent.left
                    anchors.leftMargin: 28
                    anchors.right: parent.right
                    y: 32
                    // The product name reads the same in every language.
                    text: "Velvane"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    font: Theme.headlineSmall
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Repeater {
                model: list.home ? list.home.tabs : []
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: column.width
                    NavigationDivider {
                        visible: index === 3
                    }
                    Destination {
                        objectName: (list.permanent ? "rail" : "drawer") + "Tab" + index
                        label: modelData.label
                        selected: !!list.home && index === list.home.currentTab
                        iconName: selected ? modelData.selectedIcon : modelData.icon
                        lighterIcon: !selected && !modelData.outlined
                        onClicked: list.home.onDestinationSelected(index, list.permanent)
                    }
                }
            }
            // The compact layout shows the failure as the app bar's warning button instead.
            NavigationDivider {
                visible: list.permanent && !!list.home && list.home.serverFailed
                errorColors: true
            }
            Destination {
                objectName: "railFailure"
                visible: list.permanent && !!list.home && list.home.serverFailed
                label: Tr.texts.common.error
                iconName: "warning"
                errorColors: true
                onClicked: list.home.onDestinationSelected(5, true)
            }
        }
    }

    // Wide layout: the rail on the start side, its backdrop the slice of the page gradient behind it.
    Item {
        id: rail
        objectName: "homeRail"
        visible: !shell.compact
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: shell.railWidth

        PageBackdrop {
            anchors.fill: parent
            primary: Theme.primary
            surface: Theme.surface
            secondary: Theme.secondary
            dark: Theme.dark
            rightToLeft: Tr.rightToLeft
            bodyWidth: shell.width
            bodyHeight: shell.height
            offsetX: Tr.rightToLeft ? shell.width - rail.width : 0
        }
        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: Theme.outline
            opacity: 0.5
        }
        NavigationList {
            anchors.fill: parent
            anchors.rightMargin: 1
            permanent: true
            home: controller
        }
    }

    // The tab pages; only selectHomeTab moves them.
    StackLayout {
        id: pages
        objectName: "homePages"
        anchors.left: shell.compact ? parent.left : rail.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: shell.compact ? shell.appBarHeight : 0
        anchors.bottomMargin: shell.compact ? shell.bottomBarHeight : 0
        currentIndex: controller.currentTab

        TabPage {
            tab: 0
            sourceComponent: PowerPage {
                objectName: "powerTabPage"
            }
        }
        TabPage {
            tab: 1
            sourceComponent: HistoryPage {
                onSelectionModeChanged: active => controller.setHistorySelectionActive(active)
            }
        }
        TabPage {
            tab: 2
            sourceComponent: DevicesPage {
                objectName: "devicesTabPage"
            }
        }
        TabPage {
            tab: 3
            sourceComponent: SettingsPage {
                objectName: "settingsTabPage"
                standalone: false
            }
        }
        TabPage {
            tab: 4
            sourceComponent: AboutPage {
                objectName: "aboutTabPage"
                standalone: false
            }
        }
    }

    // A tab's page is built when the tab is first selected and kept from then on: the first
    // frame waits only for the page in front.
    component TabPage: Loader {
        required property int tab
        active: false
        Binding on active {
            when: pages.currentIndex === tab
            value: true
            restoreMode: Binding.RestoreNone
        }
    }

    // Compact layout: the app bar over the pages.
    Item {
        id: appBar
        objectName: "homeAppBar"
        visible: shell.compact
        anchors.left: parent.left
        anchors.right: parent.right
        height: shell.appBarHeight

        IconButton {
            id: menuButton
            objectName: "drawerButton"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "menu"
            iconColor: Theme.onSurface
            tooltip: Tr.texts.common.navigationBar
            onClicked: drawer.open()
        }
        Text {
            anchors.left: menuButton.right
            anchors.leftMargin: 8
            anchors.right: action.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: controller.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        IconButton {
            id: action
            objectName: controller.serverFailed ? "failureButton" : "settingsButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: controller.serverFailed ? "warning" : "settings"
            iconColor: controller.serverFailed ? Theme.error : Theme.onSurface
            tooltip: controller.serverFailed ? Tr.texts.common.error : Tr.texts.settings.title
            onClicked: controller.serverFailed ? controller.showServerFailureDialog() : controller.openSettingsPage()
        }
    }

    // Compact layout: the first three tabs; on settings or about it shows power.
    Row {
        id: bottomBar
        objectName: "homeBottomBar"
        visible: shell.compact
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: parent.width
        height: shell.bottomBarHeight
        readonly property int selectedIndex: controller.bottomBarIndex

        Repeater {
            model: 3
            delegate: AbstractButton {
                id: barEntry
                required property int index
                readonly property var tab: controller.tabs[index]
                readonly property bool selected: index === bottomBar.selectedIndex
                objectName: "barTab" + index
                width: bottomBar.width / 3
                height: bottomBar.height
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: tab ? tab.label : ""
                Accessible.selected: selected
                Accessible.onPressAction: barEntry.clicked()
                Keys.onReturnPressed: barEntry.clicked()
                Keys.onEnterPressed: barEntry.clicked()
                Keys.onSelectPressed: barEntry.clicked()
                onClicked: controller.selectHomeTab(index)

                background: null
                contentItem: Item {
                    Rectangle {
                        id: indicator
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        width: 64
                        height: 32
                        radius: 16
                        color: barEntry.selected ? Theme.secondaryContainer : Theme.onSurface
                        opacity: barEntry.selected ? 1 : barEntry.down ? 0.12 : barEntry.hovered ? 0.08 : 0
                    }
                    FocusRing {
                        control: barEntry
                        shape: indicator
                    }
                    Icon {
                        anchors.centerIn: indicator
                        name: barEntry.tab ? (barEntry.selected ? barEntry.tab.selectedIcon : barEntry.tab.icon) : ""
                        color: barEntry.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        opacity: !barEntry.selected && barEntry.tab && !barEntry.tab.outlined ? 0.7 : 1
                    }
                    Text {
                        anchors.top: indicator.bottom
                        anchors.topMargin: 4
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        text: barEntry.tab ? barEntry.tab.label : ""
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        font: Theme.labelMedium
                        color: barEntry.selected ? Theme.onSurface : Theme.onSurfaceVariant
                    }
                }
            }
        }
    }

    // The floating button of the tab in front.
    AbstractButton {
        id: fab
        objectName: "floatingButton"
        visible: controller.floatingButton !== 0
        anchors.right: pages.right
        anchors.bottom: pages.bottom
        anchors.margins: 16
        width: 56
        height: 56
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: controller.floatingTooltip
        Accessible.onPressAction: fab.clicked()
        Keys.onReturnPressed: fab.clicked()
        Keys.onEnterPressed: fab.clicked()
        Keys.onSelectPressed: fab.clicked()
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: controller.floatingTooltip
        onClicked: controller.pressFloatingButton()

        background: Rectangle {
            radius: 16
            color: Theme.primaryContainer
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.onPrimaryContainer
                opacity: fab.down ? 0.12 : fab.hovered || fab.visualFocus ? 0.08 : 0
            }
        }
        FocusRing {
            control: fab
            shape: fab.background
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: controller.floatingIcon
                color: Theme.onPrimaryContainer
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "homeDrawer"
        edge: Tr.rightToLeft ? Qt.RightEdge : Qt.LeftEdge
        width: Math.min(360, shell.width * 0.85)
        height: shell.height
        interactive: shell.compact
        // A drawer left open while the window widens has nothing to show.
        onOpened: if (!shell.compact) close()
        background: RaisedPanel {
            color: drawer.Material.dialogColor
            elevation: drawer.Material.elevation
            fullHeight: true
        }

        NavigationList {
            anchors.fill: parent
            permanent: false
            home: controller
            // The drawer's panel lives in the window's overlay, outside the shell's mirroring.
            LayoutMirroring.enabled: Tr.rightToLeft
            LayoutMirroring.childrenInherit: true
        }
    }
    Connections {
        target: controller
        function onLayoutChanged() {
            if (!shell.compact)
                drawer.close()
        }
    }
}
