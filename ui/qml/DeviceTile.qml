import QtQuick
import Velvane

// One computer of the power page, from a row of the page controller: title (" *" when not paired),
// model or type and address, the online or offline label of a listed favourite, and the card
// colour. Named for screen readers by its title; the rest is its description.
Item {
    id: tile
    property var row: ({})
    signal tapped()

    objectName: "deviceTile"
    implicitHeight: card.implicitHeight + 10
    Accessible.role: Accessible.Button
    Accessible.name: row.title || ""
    Accessible.description: [row.model, row.ip, row.statusText].filter(t => !!t).join(", ")
    Accessible.onPressAction: tile.tapped()

    // Keyboard: Tab reaches it, Enter, Space and Select open it; the page moves between tiles with
    // the arrow keys.
    readonly property bool isDeviceTile: true
    signal arrowPressed(int step)
    activeFocusOnTab: true
    Keys.onReturnPressed: tile.tapped()
    Keys.onEnterPressed: tile.tapped()
    Keys.onSelectPressed: tile.tapped()
    Keys.onSpacePressed: event => {
        if (!event.isAutoRepeat)
            tile.tapped()
    }
    Keys.onUpPressed: tile.arrowPressed(-1)
    Keys.onDownPressed: tile.arrowPressed(1)

    readonly property color tint: Theme.surfaceTint
    function blended(base) {
        // Elevation 3 of the surface tint.
        return Qt.tint(base, Qt.rgba(tint.r, tint.g, tint.b, 0.11))
    }

    DeviceCardLayout {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        iconName: tile.row.icon || ""
        cardColor: tile.blended(tile.row.highlighted ? Theme.secondaryContainer : Theme.surfaceContainer)
        iconColor: tile.row.highlighted ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        onTapped: tile.tapped()
        titleItem: Text {
            objectName: "deviceTileTitle"
            width: parent ? parent.width : 0
            text: tile.row.title || ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.bodyLarge.family
            font.pixelSize: 28
            color: Theme.onSurface
        }
        hasStatus: !!tile.row.status
        statusItem: DeviceStatusLabel {
            objectName: "deviceTileStatus"
            visible: !!tile.row.status
            online: tile.row.status === "online"
            text: tile.row.statusText || ""
        }
        subtitleItem: Flow {
            width: parent ? parent.width : 0
            spacing: 10
            Text {
                objectName: "deviceTileModel"
                width: Math.min(implicitWidth, parent.width)
                text: tile.row.model || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
            Text {
                objectName: "deviceTileAddress"
                width: Math.min(implicitWidth, parent.width)
                text: tile.row.ip || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
    }

    FocusRing {
        control: tile
        shape: card
        shapeRadius: 16
    }
}
