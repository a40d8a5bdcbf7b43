import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Velvane

// The devices tab: the name other devices see this computer under, then the favourites in their
// stored order, reordered by dragging, each opening its edit panel.
Item {
    id: page

    DevicesPageController {
        id: controller
    }

    readonly property real screenWidth: Window.window ? Window.window.width : width
    readonly property bool wide: screenWidth >= 700
    readonly property var contentColumn: UiLayout.contentColumn(width, 0, 0)
    readonly property bool cardStyle: wide || contentColumn.width >= 500
    readonly property real sideLeft: cardStyle ? contentColumn.left : 0
    readonly property real sideRight: cardStyle ? contentColumn.right : 0
    readonly property real verticalPadding: cardStyle ? (wide ? 16 : 8) : 0
    readonly property bool empty: controller.favorites.length === 0

    Component {
        id: nameCard
        ThisDeviceNameCard {
            cardStyle: page.cardStyle
            deviceName: controller.thisDeviceName
            onEdit: controller.rename()
        }
    }

    ReorderableItemList {
        id: favoritesList
        objectName: "favoritesList"
        anchors.fill: parent
        visible: !page.empty
        items: controller.favorites
        header: nameCard
        topPadding: page.verticalPadding
        bottomPadding: page.verticalPadding
        leftPadding: page.sideLeft
        rightPadding: page.sideRight
        onReorder: (from, to) => controller.reorder(from, to)
        itemDelegate: FavoriteDeviceRow {
            cardStyle: page.cardStyle
            onEdit: controller.edit(device.fingerprint)
            onRemove: controller.remove(device.fingerprint)
        }
        proxyDecorator: Rectangle {
            id: lifted
            property real progress: 0
            radius: page.cardStyle ? 16 : 0
            color: Theme.secondaryContainer
            layer.enabled: progress > 0 && !shadow.software
            layer.effect: ElevationEffect {
                elevation: Math.round(6 * lifted.progress)
            }
            SoftShadow {
                id: shadow
                z: -1
                anchors.fill: parent
                radius: lifted.radius
                offset: 3 * lifted.progress
                blur: 6 * lifted.progress
            }
        }
    }

    Flickable {
        id: emptyView
        objectName: "devicesEmptyView"
        anchors.fill: parent
        visible: page.empty
        contentWidth: width
        contentHeight: Math.max(height, emptyColumn.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: emptyColumn
            x: page.sideLeft
            y: page.verticalPadding
            width: emptyView.width - page.sideLeft - page.sideRight

            Loader {
                id: emptyHeader
                width: parent.width
                sourceComponent: nameCard
            }
            Item {
                width: parent.width
                height: Math.max(emptyText.implicitHeight + 8,
                                 emptyView.height - page.verticalPadding - emptyHeader.height)
                Text {
                    id: emptyText
                    objectName: "noPairedDevices"
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: 4
                    width: parent.width
                    text: Tr.texts.devices.noPairedDevices
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceMuted
                }
            }
        }
    }
}
