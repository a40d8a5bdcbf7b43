import QtQuick
import QtQuick.Controls
import Velvane

// The language drop-down of the welcome pages: each of the 22 languages with its short code and
// its own name; a choice applies at once and is stored.
ComboBox {
    id: combo

    LanguageSelectorController {
        id: controller
    }

    // As wide as its row needs, within what the app bar leaves; the name gets that less the badge,
    // the arrow and their spacing.
    property real maxWidth: 320
    readonly property real nameWidth: Math.max(0, maxWidth - 92)
    width: Math.min(implicitWidth, maxWidth)

    component CodeBadge: Rectangle {
        property string code: ""
        width: 32
        height: 32
        radius: 10
        color: Theme.primary
        Text {
            anchors.centerIn: parent
            width: parent.width - 4
            text: parent.code
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            lineHeight: 1.0
            font.family: Theme.labelLarge.family
            font.pixelSize: 13
            font.weight: Font.Bold
            color: Theme.onPrimary
        }
        Accessible.ignored: true
    }

    model: controller.entries
    currentIndex: controller.shownIndex
    textRole: "name"
    flat: true
    implicitHeight: 48
    // 8 on the start side; the indicator's side keeps the style's room for the arrow, also when
    // mirrored.
    readonly property real indicatorRoom: padding + (indicator && indicator.visible ? indicator.width + spacing : 0)
    leftPadding: mirrored ? indicatorRoom : 8
    rightPadding: mirrored ? 8 : indicatorRoom
    focusPolicy: Qt.TabFocus

    Accessible.role: Accessible.ComboBox
    Accessible.name: Tr.texts.settings.language
    ToolTip.visible: hovered && !popup.visible
    ToolTip.text: Tr.texts.settings.language
    ToolTip.delay: 500

    onActivated: (index) => {
        controller.choose(controller.entries[index].tag)
        // Activation sets the index itself; the stored choice keeps deciding it.
        currentIndex = Qt.binding(() => controller.shownIndex)
    }

    contentItem: Row {
        spacing: 8
        leftPadding: 0
        CodeBadge {
            anchors.verticalCenter: parent.verticalCenter
            code: combo.currentIndex >= 0 ? controller.entries[combo.currentIndex].code : ""
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, combo.nameWidth)
            text: combo.currentIndex >= 0 ? controller.entries[combo.currentIndex].name : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.titleMedium
            color: Theme.onSurface
        }
    }
    background: Rectangle {
        implicitHeight: 48
        radius: 12
        color: Theme.onSurface
        opacity: combo.down ? 0.12 : combo.hovered || combo.visualFocus ? 0.06 : 0
    }

    delegate: ItemDelegate {
        id: row
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: combo.highlightedIndex === index
        background: Rectangle {
            color: Theme.onSurface
            opacity: row.down ? 0.12 : row.highlighted || row.hovered ? 0.08 : 0
        }
        text: modelData.name
        Accessible.name: modelData.name
        Accessible.role: Accessible.ListItem
        // The stored choice is marked; when the device's language is followed no entry is.
        readonly property bool chosen: controller.selectedIndex === index
        contentItem: Row {
            spacing: 8
            CodeBadge {
                anchors.verticalCenter: parent.verticalCenter
                code: row.modelData.code
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, row.availableWidth - 40 - check.width)
                text: row.modelData.name
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.titleMedium
                color: row.chosen ? Theme.primary : Theme.onSurface
            }
            Icon {
                id: check
                anchors.verticalCenter: parent.verticalCenter
                name: "check"
                size: 20
                color: Theme.primary
                visible: row.chosen
            }
        }
    }

    popup.width: Math.max(width, 280)
    popup.background: Rectangle {
        radius: 12
        color: Theme.surfaceContainer
        border.width: 1
        border.color: Theme.outlineVariant
    }
}
