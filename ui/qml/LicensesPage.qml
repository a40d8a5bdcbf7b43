import QtQuick
import QtQuick.Controls
import Velvane

// Every third-party component the program links, loads or builds in, with its version and
// licences; a row opens the component's full text.
Item {
    id: page
    property var route

    LicensesPageController {
        id: controller
        route: page.route ?? null
    }

    PageBackground {
        anchors.fill: parent
    }

    InfoAppBar {
        id: bar
        width: parent.width
        route: page.route ?? null
        title: Tr.texts.about.licenses
    }

    ListView {
        id: list
        objectName: "licenseList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        readonly property real columnWidth: Math.max(0, Math.min(width - 32, 540))
        model: controller.rows
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 8
        bottomMargin: 16
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: row
            required property var modelData
            x: (list.width - list.columnWidth) / 2
            width: list.columnWidth
            text: modelData.name
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name
            Accessible.description: modelData.subtitle
            onClicked: controller.openComponent(modelData.index)
            background: Rectangle {
                radius: 12
                color: Theme.onSurface
                opacity: row.down ? 0.12 : row.hovered || row.visualFocus ? 0.08 : 0
            }
            contentItem: Column {
                spacing: 2
                Text {
                    width: parent.width
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    font: Theme.titleMedium
                    color: Theme.onSurface
                }
                Text {
                    width: parent.width
                    text: row.modelData.subtitle
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }
}
