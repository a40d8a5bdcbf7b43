import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velvane

// The network log and info screen: the in-app log with copy and clear, and the diagnostic summary
// with copy as a report and the reset of every setting.
Item {
    id: page
    property var route

    NetworkLogPageController {
        id: controller
        route: page.route ?? null
        mediaText: "{size: {width: " + page.Window.width + ", height: " + page.Window.height
                   + "}, devicePixelRatio: " + Screen.devicePixelRatio + "}"
        onLogChanged: controller.renderLog(logText.textDocument)
    }

    PageBackground {
        anchors.fill: parent
    }

    InfoAppBar {
        id: bar
        width: parent.width
        route: page.route ?? null
        title: Tr.texts.networkLog.title
    }

    TabBar {
        id: tabs
        anchors.top: bar.bottom
        width: parent.width
        // A divider, and a bar under the current tab.
        background: Item {
            implicitHeight: 48
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }
            Rectangle {
                readonly property real tabWidth: tabs.width / Math.max(1, tabs.count)
                anchors.bottom: parent.bottom
                width: tabWidth
                height: 3
                x: tabs.LayoutMirroring.enabled ? tabs.width - (tabs.currentIndex + 1) * tabWidth
                                                : tabs.currentIndex * tabWidth
                color: Theme.primary
                Behavior on x {
                    NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                }
            }
        }
        component IconTab: TabButton {
            id: tab
            property string iconName
            property string name
            Accessible.name: name
            ToolTip.visible: hovered
            ToolTip.text: name
            ToolTip.delay: 500
            background: Rectangle {
                implicitHeight: 48
                color: Theme.onSurface
                opacity: tab.down ? 0.12 : tab.hovered || tab.visualFocus ? 0.08 : 0
            }
            contentItem: Item {
                implicitHeight: 24
                Icon {
                    anchors.centerIn: parent
                    name: tab.iconName
                    color: tab.checked ? Theme.primary : Theme.onSurfaceVariant
                }
            }
        }
        IconTab {
            objectName: "logTab"
            iconName: "history"
            name: Tr.texts.networkLog.logTab
        }
        IconTab {
            objectName: "infoTab"
            iconName: "info"
            name: Tr.texts.networkLog.systemInfo
        }
    }

    StackLayout {
        anchors.top: tabs.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        currentIndex: tabs.currentIndex

        InfoPageBody {
            Item { width: 1; height: 20 }
            TextEdit {
                id: logText
                objectName: "logText"
                width: parent.width
                visible: !controller.logEmpty
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                // Filled by the controller as characters, never parsed as markup.
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: controller.monospaceFamily
                font.pixelSize: Theme.bodySmall.pixelSize
                color: Theme.onSurface
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.onPrimaryContainer
                Component.onCompleted: controller.renderLog(textDocument)
            }
            Item {
                width: parent.width
                height: empty.implicitHeight + 40
                visible: controller.logEmpty
                Text {
                    id: empty
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    text: Tr.texts.networkLog.empty
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceMuted
                }
            }
            Item { width: 1; height: 20 }
            Flow {
                width: parent.width
                spacing: 10
                FilledButton {
                    objectName: "copyLog"
                    text: Tr.texts.networkLog.copyLog
                    enabled: !controller.logEmpty
                    onClicked: controller.copyLogLines()
                }
                FilledButton {
                    objectName: "clearLog"
                    text: Tr.texts.networkLog.clear
                    enabled: !controller.logEmpty
                    onClicked: controller.clearLog()
                }
            }
            Item { width: 1; height: 10 }
        }

        InfoPageBody {
            Repeater {
                model: controller.infoRows
                Column {
                    required property var modelData
                    width: parent.width
                    Item { width: 1; height: 20 }
                    Text {
                        width: parent.width
                        text: parent.modelData.title
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        font.family: Theme.bodyMedium.family
                        font.pixelSize: Theme.bodyMedium.pixelSize
                        font.weight: Font.Bold
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    TextEdit {
                        width: parent.width
                        visible: parent.modelData.entries.length === 0
                        text: parent.modelData.value
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        // Lines break between words; a word longer than the line breaks anywhere.
                        wrapMode: TextEdit.Wrap
                        font.family: controller.monospaceFamily
                        font.pixelSize: Theme.bodySmall.pixelSize
                        color: Theme.onSurfaceVariant
                        selectionColor: Theme.primaryContainer
                        selectedTextColor: Theme.onPrimaryContainer
                    }
                    // Named values one per row: the name, then its value wrapping in its column.
                    GridLayout {
                        id: entryGrid
                        width: parent.width
                        visible: parent.modelData.entries.length > 0
                        columns: 2
                        columnSpacing: 16
                        rowSpacing: 4
                        Repeater {
                            model: entryGrid.parent.modelData.entries.length * 2
                            TextEdit {
                                required property int index
                                readonly property var entry: entryGrid.parent.modelData.entries[Math.floor(index / 2)]
                                readonly property bool isLabel: index % 2 === 0
                                objectName: isLabel ? "infoEntryLabel" : "infoEntryValue"
                                Layout.alignment: Qt.AlignTop
                                Layout.fillWidth: !isLabel
                                Layout.preferredWidth: isLabel ? Math.min(implicitWidth, entryGrid.width * 0.4) : 0
                                Layout.maximumWidth: isLabel ? entryGrid.width * 0.4 : Number.POSITIVE_INFINITY
                                text: isLabel ? entry.label : entry.value
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                horizontalAlignment: TextEdit.AlignLeft
                                font.family: controller.monospaceFamily
                                font.pixelSize: Theme.bodySmall.pixelSize
                                font.weight: isLabel ? Font.DemiBold : Font.Normal
                                color: isLabel ? Theme.onSurface : Theme.onSurfaceVariant
                                selectionColor: Theme.primaryContainer
                                selectedTextColor: Theme.onPrimaryContainer
                            }
                        }
                    }
                    Text {
                        width: parent.width
                        visible: text !== ""
                        topPadding: 4
                        text: parent.modelData.note
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: Theme.onSurfaceMuted
                    }
                }
            }
            Item { width: 1; height: 20 }
            Flow {
                width: parent.width
                spacing: 10
                FilledButton {
                    objectName: "copyReport"
                    text: Tr.texts.networkLog.copyReport
                    onClicked: controller.copyReport()
                }
                FilledButton {
                    objectName: "resetSettings"
                    text: Tr.texts.networkLog.reset
                    onClicked: controller.confirmReset()
                }
            }
            Item { width: 1; height: 10 }
        }
    }
}
