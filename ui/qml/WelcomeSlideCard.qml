import QtQuick
import Velvane

// One welcome slide: its icon in a rounded square, a flexible gap, the title and the body, on a
// rounded card with a thin primary border and a soft shadow below.
Item {
    id: card
    property string icon: ""
    property string title: ""
    property string body: ""
    property font titleFont: Theme.titleLarge

    Accessible.role: Accessible.StaticText
    Accessible.name: title

    // The shadow: 12 down and about 24 of blur, 20 % dark and 10 % light.
    SoftShadow {
        anchors.fill: parent
        always: true
        radius: 28
        offset: 12
        blur: 12
        strength: Theme.dark ? 0.2 : 0.1
    }

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Theme.surfaceContainerLow
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 24
        anchors.bottomMargin: 20

        Rectangle {
            id: iconBox
            anchors.left: parent.left
            width: 56
            height: 56
            radius: 20
            color: Theme.primaryContainer
            Icon {
                anchors.centerIn: parent
                name: card.icon
                size: 28
                color: Theme.onPrimaryContainer
            }
        }
        Text {
            id: bodyText
            anchors.bottom: parent.bottom
            width: parent.width
            text: card.body
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            lineHeight: 1.45
            color: Theme.onSurfaceVariant
        }
        Text {
            anchors.bottom: bodyText.top
            anchors.bottomMargin: 12
            width: parent.width
            text: card.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            font: card.titleFont
            color: Theme.onSurface
        }
    }
}
