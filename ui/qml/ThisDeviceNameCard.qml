import QtQuick
import QtQuick.Controls.Material.impl
import Velvane

// The name other devices see this computer under, with its edit button.
Item {
    id: card
    property string deviceName: ""
    property bool cardStyle: true
    signal edit()

    implicitHeight: surface.implicitHeight + surface.anchors.topMargin + surface.anchors.bottomMargin

    CoverWatch {
        id: cover
        item: card
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        anchors.leftMargin: card.cardStyle ? 0 : 16
        anchors.rightMargin: card.cardStyle ? 0 : 16
        anchors.topMargin: card.cardStyle ? 0 : 8
        anchors.bottomMargin: 8
        implicitHeight: content.implicitHeight + 16 + 4
        radius: 16
        color: Theme.surface
        border.width: 2
        border.color: Qt.rgba(Theme.outline.r, Theme.outline.g, Theme.outline.b, Theme.dark ? 0.45 : 0.55)
        layer.enabled: !cover.covered && !shadow.software
        layer.effect: ElevationEffect {
            elevation: 4
        }
        SoftShadow {
            id: shadow
            z: -1
            anchors.fill: parent
            radius: 16
            offset: 2
            blur: 4
            strength: Theme.dark ? 0.54 : 0.12
        }

        Column {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 16

            Text {
                width: parent.width
                text: Tr.texts.devices.seenAs
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
            Item {
                width: parent.width
                height: Math.max(nameText.implicitHeight, editButton.implicitHeight)
                Text {
                    id: nameText
                    objectName: "thisDeviceName"
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.right: editButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.deviceName
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                }
                IconButton {
                    id: editButton
                    objectName: "editThisDeviceName"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "edit"
                    iconSize: 18
                    iconColor: Theme.onSurface
                    tooltip: Tr.texts.devices.editDeviceName
                    onClicked: card.edit()
                }
            }
        }
    }
}
