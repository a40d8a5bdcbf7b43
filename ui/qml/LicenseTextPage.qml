import QtQuick
import QtQuick.Controls
import Velvane

// One component's copyright and licence texts, in blocks so that long texts scroll smoothly.
Item {
    id: page
    property var route
    property int componentIndex: -1

    LicenseTextController {
        id: controller
        route: page.route ?? null
        componentIndex: page.componentIndex
    }

    PageBackground {
        anchors.fill: parent
    }

    InfoAppBar {
        id: bar
        width: parent.width
        route: page.route ?? null
        title: controller.title
    }

    Text {
        id: subtitle
        anchors.top: bar.bottom
        x: (parent.width - list.columnWidth) / 2
        width: list.columnWidth
        bottomPadding: 12
        text: controller.subtitle
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    ListView {
        id: list
        objectName: "licenseText"
        anchors.top: subtitle.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        readonly property real columnWidth: Math.max(0, Math.min(width - 32, 720))
        model: controller.blocks
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        bottomMargin: 16
        ScrollBar.vertical: ScrollBar {}

        delegate: TextEdit {
            required property string modelData
            x: (list.width - list.columnWidth) / 2
            width: list.columnWidth
            text: modelData
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.family: controller.monospaceFamily
            font.pixelSize: Theme.bodySmall.pixelSize
            color: Theme.onSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.onPrimaryContainer
        }
    }
}
