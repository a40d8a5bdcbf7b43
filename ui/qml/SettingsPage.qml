import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// The settings page: five cards in the centred content column, every change stored at once. A tab
// of the home shell (the shell paints the background), or a page of its own over the shell
// (standalone) with the page gradient and an app bar with the way back.
Item {
    id: page
    property bool standalone: false
    property var route: null

    SettingsPageController {
        id: controller
        route: page.route
    }

    PageBackground {
        anchors.fill: parent
        visible: page.standalone
    }

    Item {
        id: appBar
        visible: page.standalone
        width: parent.width
        height: page.standalone ? 64 : 0

        AbstractButton {
            id: back
            objectName: "settingsBack"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 48
            implicitHeight: 48
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: Tr.texts.common.back
            Accessible.onPressAction: back.clicked()
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: Accessible.name
            onClicked: if (page.route) page.route.close()
            background: Rectangle {
                radius: width / 2
                color: Theme.onSurface
                opacity: back.down ? 0.12 : back.hovered ? 0.08 : 0
            }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "arrow_back"
                    color: Theme.onSurface
                    // The arrow points to the start side.
                    transform: Scale {
                        origin.x: 12
                        xScale: back.LayoutMirroring.enabled ? -1 : 1
                    }
                }
            }
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: Tr.texts.settings.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: cards.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property var column: UiLayout.contentColumn(width, 16, 16)

        FollowFocus {
            flickable: scroller
        }

        Column {
            id: cards
            x: scroller.column.left
            y: page.standalone ? 8 : 16
            width: scroller.column.width
            spacing: 16

            SettingsSection {
                objectName: "powerSection"
                width: parent.width
                title: Tr.texts.settings.section.power

                SettingsTile {
                    objectName: "confirmPowerActionsTile"
                    title: Tr.texts.settings.confirmPowerActions
                    subtitle: Tr.texts.settings.confirmPowerActionsHint
                    iconName: "gpp_maybe"
                    hasSwitch: true
                    value: controller.confirmPowerActions
                    onSwitched: on => controller.setConfirmPowerActions(on)
                }
                SettingsTile {
                    objectName: "wakeOnLanTile"
                    visible: controller.desktop
                    title: Tr.texts.settings.enableWakeOnLan
                    subtitle: Tr.texts.settings.enableWakeOnLanHint
                    iconName: "settings_ethernet"
                    hasSwitch: true
                    value: controller.allowWakeOnLan
                    onSwitched: on => controller.setAllowWakeOnLan(on)
                }
                WakeOnLanStatusTile {
                    objectName: "wakeOnLanStatus"
                    visible: controller.desktop
                    stateKey: controller.wakeOnLanState
                    checking: controller.wakeOnLanChecking
                    title: controller.wakeOnLanTitle
                    message: controller.wakeOnLanMessage
                    iconName: controller.wakeOnLanIcon
                    tone: controller.wakeOnLanTone
                    onRecheck: controller.recheckWakeOnLan()
                }
            }

            SettingsSection {
                objectName: "historySection"
                width: parent.width
                title: Tr.texts.settings.section.history

                SettingsTile {
                    objectName: "saveHistoryTile"
                    title: Tr.texts.settings.saveHistory
                    iconName: "history"
                    hasSwitch: true
                    value: controller.saveHistory
                    onSwitched: on => controller.setSaveHistory(on)
                }
                SettingsTile {
                    objectName: "historyDepthTile"
                    title: Tr.texts.settings.historyDepth
                    subtitle: controller.historyDepthText
                    subtitleLines: 1
                    iconName: "format_list_numbered"
                    onClicked: controller.openHistoryDepth()
                }
                SettingsTile {
                    objectName: "clearHistoryTile"
                    title: Tr.texts.settings.clearNow
                    iconName: "delete_sweep"
                    enabled: !controller.historyEmpty
                    contentColor: enabled ? Theme.error : Theme.onSurfaceMuted
                    onClicked: controller.clearHistory()
                }
            }

            SettingsSection {
                objectName: "networkSection"
                width: parent.width
                title: Tr.texts.settings.section.network

                SettingsTile {
                    objectName: "deviceNameTile"
                    title: Tr.texts.settings.deviceName
                    subtitle: controller.deviceName
                    subtitleLines: 1
                    iconName: "badge"
                    onClicked: controller.openDeviceName()
                }
                SettingsTile {
                    objectName: "portDiscoveryTile"
                    title: Tr.texts.settings.portDiscovery
                    subtitle: controller.portText
                    subtitleLines: 1
                    iconName: "lan"
                    onClicked: controller.openPortAndDiscovery()
                }
                SettingsTile {
                    objectName: "hideUnpairedTile"
                    title: Tr.texts.settings.hideUnpaired
                    iconName: "visibility_off"
                    hasSwitch: true
                    value: controller.hideUnpaired
                    onSwitched: on => controller.setHideUnpaired(on)
                }
                SettingsTile {
                    objectName: "blockPairingTile"
                    title: Tr.texts.settings.blockPairing
                    iconName: "block"
                    hasSwitch: true
                    value: controller.blockUnpaired
                    onSwitched: on => controller.setBlockUnpaired(on)
                }
                SettingsTile {
                    objectName: "networkLogTile"
                    title: Tr.texts.settings.networkLog
                    iconName: "receipt_long"
                    onClicked: controller.openNetworkLog()
                }
            }

            SettingsSection {
                objectName: "colorsSection"
                width: parent.width
                title: Tr.texts.settings.section.colorsUi

                SettingsTile {
                    objectName: "languageTile"
                    title: Tr.texts.settings.language
                    subtitle: controller.languageSubtitle
                    subtitleLines: 1
                    iconName: "translate"
                    onClicked: controller.openLanguageDialog()
                }
                SettingsTile {
                    objectName: "themeTile"
                    title: Tr.texts.settings.theme
                    subtitle: controller.themeModeLabel
                    subtitleLines: 1
                    iconName: "contrast"
                    onClicked: controller.cycleThemeMode()
                    ThemeModeSelector {
                        mode: controller.themeMode
                        onChosen: mode => controller.setThemeMode(mode)
                    }
                }
                SettingsTile {
                    objectName: "accentColorTile"
                    title: Tr.texts.settings.accentColorTile
                    subtitle: controller.accentSubtitle
                    subtitleLines: 1
                    iconName: "palette"
                    onClicked: controller.openAccentColorDialog()
                    Rectangle {
                        objectName: "accentSwatch"
                        implicitWidth: 48
                        implicitHeight: 48
                        radius: 24
                        color: controller.accentColor
                        border.width: 1
                        border.color: Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.2)
                    }
                }
            }

            SettingsSection {
                objectName: "applicationSection"
                width: parent.width
                title: Tr.texts.settings.section.application

                SettingsTile {
                    objectName: "autostartTile"
                    visible: controller.desktop
                    title: Tr.texts.settings.autostart
                    iconName: "rocket_launch"
                    hasSwitch: true
                    value: controller.autostart
                    onSwitched: on => controller.setAutostart(on)
                }
                SettingsTile {
                    objectName: "closeToTrayTile"
                    visible: controller.desktop
                    title: Tr.texts.settings.runInBackground
                    iconName: "vertical_align_bottom"
                    hasSwitch: true
                    value: controller.closeToTray
                    onSwitched: on => controller.setCloseToTray(on)
                }
                SettingsTile {
                    objectName: "showWelcomeTile"
                    title: Tr.texts.settings.showWelcome
                    iconName: "waving_hand"
                    onClicked: controller.openWelcome()
                }
                SettingsTile {
                    objectName: "feedbackTile"
                    title: Tr.texts.settings.feedback
                    iconName: "feedback"
                    onClicked: controller.openFeedback()
                }
                SettingsTile {
                    objectName: "homepageTile"
                    title: Tr.texts.settings.homepage
                    iconName: "home"
                    onClicked: controller.openHomepage()
                }
            }
        }
    }
}
