import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Velvane

// The card of a device: the type icon, the title (with the status at the end of its row) and the
// subtitle, over a large faint icon. With a tap it is raised, bordered and splashes when pressed.
Item {
    id: card
    property string iconName: ""
    property string backgroundIconName: iconName
    property color cardColor: Theme.surfaceContainer
    property color iconColor: Theme.onSurfaceVariant
    property bool tappable: true
    // A round bar in place of the icon (the placeholder card).
    property bool roundIcon: false
    property alias titleItem: titleHolder.data
    property alias subtitleItem: subtitleHolder.data
    property alias statusItem: statusHolder.data
    // Whether the status item shows. Its own `visible` also turns false while an open route hides
    // the card, and the still image of the card would then show the status outside it.
    property bool hasStatus: true
    property alias overlay: overlayHolder.data
    readonly property bool pressed: tap.pressed

    signal tapped()

    CoverWatch {
        id: cover
        item: card
    }

    implicitHeight: Math.max(content.implicitHeight, 40) + 32

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 16
        color: card.cardColor
        border.width: card.tappable ? 1 : 0
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.22 : 0.14)
        layer.enabled: card.tappable && !cover.covered && !shadow.software
        layer.effect: ElevationEffect {
            elevation: 8
        }
        SoftShadow {
            id: shadow
            z: -1
            anchors.fill: parent
            visible: software && card.tappable
            radius: 16
            offset: 4
            blur: 8
        }
    }
    Item {
        // The faint icon stands 5 pixels beyond the bottom end corner, cut by the card.
        anchors.fill: parent
        clip: true
        Icon {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: -5
            anchors.bottomMargin: -5
            name: card.backgroundIconName
            size: 200
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, Theme.dark ? 0.08 : 0.045)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            visible: card.tappable
            color: Theme.primary
            opacity: tap.pressed ? 0.07 : tap.containsMouse ? 0.04 : 0
        }
        Ripple {
            anchors.fill: parent
            clipRadius: 16
            visible: card.tappable
            pressed: tap.pressed
            anchor: card
            active: tap.pressed
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.07)
        }
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: card.tappable
        hoverEnabled: true
        cursorShape: card.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.tapped()
    }
    Row {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16
        Item {
            width: 40
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                visible: !card.roundIcon
                name: card.iconName
                size: 40
                color: card.iconColor
            }
            Rectangle {
                anchors.fill: parent
                visible: card.roundIcon
                radius: 20
                color: card.iconColor
            }
        }
        Column {
            id: texts
            width: content.width - 40 - content.spacing
            anchors.verticalCenter: parent.verticalCenter
            Item {
                width: parent.width
                height: Math.max(titleHolder.childrenRect.height, statusHolder.childrenRect.height)
                Item {
                    id: titleHolder
                    anchors.left: parent.left
                    anchors.right: statusHolder.left
                    anchors.rightMargin: statusHolder.width > 0 ? 8 : 0
                    height: childrenRect.height
                }
                Item {
                    id: statusHolder
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: card.hasStatus && children.length > 0 ? childrenRect.width : 0
                    height: width > 0 ? childrenRect.height : 0
                }
            }
            Item {
                width: parent.width
                height: Math.max(60, subtitleHolder.childrenRect.height)
                Item {
                    id: subtitleHolder
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    height: childrenRect.height
                }
            }
        }
    }
    Item {
        id: overlayHolder
        anchors.fill: parent
    }
}
