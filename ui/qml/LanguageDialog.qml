import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// "System" and the 22 languages by their own names, the stored choice marked; a choice switches
// every page at once and closes the dialog (one that cannot be stored leaves it open). On a
// desktop the title row also exports the stored language's translation file for editing.
DialogLayout {
    id: dialog
    title: controller.desktop ? "" : Tr.texts.settings.language

    LanguageDialogController {
        id: controller
        route: dialog.route
    }

    // Outside the scrolling content, so the title stays while the list scrolls.
    titleContent: RowLayout {
        visible: controller.desktop
        width: parent ? parent.width : 0
        height: visible ? implicitHeight : 0
        spacing: 8
        Text {
            Layout.fillWidth: true
            text: Tr.texts.settings.language
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.headlineSmall
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        AbstractButton {
            id: exportButton
            objectName: "exportTranslation"
            implicitWidth: 40
            implicitHeight: 40
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: Tr.texts.languageDialog.editTranslation
            Accessible.onPressAction: exportButton.clicked()
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: Tr.texts.languageDialog.editTranslation
            onClicked: controller.exportTranslation()
            background: Rectangle {
                radius: width / 2
                color: Theme.onSurface
                opacity: exportButton.down ? 0.12 : exportButton.hovered ? 0.08 : 0
            }
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "edit_note"
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }

    Column {
        width: parent.width

        Repeater {
            model: controller.entries
            delegate: RadioButton {
                id: entry
                required property var modelData
                objectName: "language" + modelData.locale
                width: parent.width
                // The stored choice decides which entry is checked, also when a choice is not
                // stored: a tap leaves the other entries alone.
                autoExclusive: false
                checked: modelData.selected
                text: modelData.name
                Accessible.name: modelData.name
                onClicked: {
                    checked = Qt.binding(() => entry.modelData.selected)
                    controller.choose(modelData.locale)
                }
                font: Theme.bodyLarge
                contentItem: Text {
                    leftPadding: entry.indicator && !entry.mirrored ? entry.indicator.width + entry.spacing : 0
                    rightPadding: entry.indicator && entry.mirrored ? entry.indicator.width + entry.spacing : 0
                    text: entry.text
                    textFormat: Text.PlainText
                    font: entry.font
                    color: Theme.onSurface
                    // Set, not implicit: every name starts on the layout's start side, whatever
                    // its script ("العربية" would otherwise sit at the far end of the row).
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }

    actions: [
        TextButton {
            objectName: "cancelButton"
            text: Tr.texts.common.cancel
            Accessible.name: text
            onClicked: dialog.route.close()
        }
    ]
}
