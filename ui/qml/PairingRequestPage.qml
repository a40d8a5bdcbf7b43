import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// An incoming pairing request over the whole window: the requester, "Advanced" for its name and
// permissions, "Approve" and "Decline". Leaving the page any other way declines.
Item {
    id: page
    property var route
    property var request

    PairingRequestPageController {
        id: controller
        route: page.route
        request: page.request
    }

    readonly property bool compact: height - 56 < 550
    readonly property real gap: compact ? 8 : 16

    PageBackground {
        anchors.fill: parent
    }

    // Taps reach nothing below the page.
    MouseArea {
        anchors.fill: parent
    }

    Item {
        id: appBar
        width: parent.width
        height: 56
        z: 1
        IconButton {
            objectName: "closePairingPage"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "close"
            iconColor: Theme.onSurface
            tooltip: Tr.texts.common.close
            onClicked: controller.decline()
        }
    }

    // The answers stay pinned above the bottom edge; what is above them scrolls when the window is
    // too short for all of it.
    Flickable {
        id: body
        objectName: "pairingBody"
        anchors.top: parent.top
        anchors.topMargin: appBar.height
        anchors.bottom: answers.top
        width: parent.width
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        FollowFocus {
            flickable: body
        }

        // Items spread from top to bottom: the free height goes to the spacers between them.
        ColumnLayout {
            id: content
            width: Math.min(500, body.width - 32)
            x: (body.width - width) / 2
            height: Math.max(body.height, implicitHeight)
            spacing: 0

            Text {
                objectName: "pairingQuestion"
                Layout.fillWidth: true
                topPadding: page.gap
                text: Tr.texts.pairingPage.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: page.compact ? Theme.titleMedium : Theme.titleLarge
                color: Theme.onSurface
            }
            Item { Layout.fillHeight: true; Layout.minimumHeight: page.gap }
            Icon {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: page.gap
                name: ""
                text: Icons.deviceType(controller.deviceType)
                size: page.compact ? 80 : 140
                color: Theme.primary
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "requesterName"
                    width: parent.width
                    text: controller.name
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: page.compact ? Theme.headlineMedium : Theme.headlineLarge
                    color: Theme.onSurface
                }
                Text {
                    objectName: "requesterAddress"
                    width: parent.width
                    text: controller.address
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font: page.compact ? Theme.bodyMedium : Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }
                Text {
                    objectName: "requesterModel"
                    width: parent.width
                    visible: controller.model !== ""
                    text: controller.model
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }
            Item { Layout.fillHeight: true; Layout.minimumHeight: page.gap }
            TextButton {
                objectName: "advancedButton"
                Layout.alignment: Qt.AlignHCenter
                enabled: !controller.busy
                text: Tr.texts.pairingPage.advanced
                Accessible.name: text
                leftPadding: 44
                Icon {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "settings"
                    size: 20
                    color: Theme.primary
                }
                onClicked: controller.advanced()
            }
            Item { Layout.fillHeight: true }
        }
    }

    Column {
        id: answers
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: page.gap
        bottomPadding: page.gap
        spacing: page.gap

        PairingAnswerButton {
            objectName: "approveButton"
            width: Math.min(implicitWidth, page.width - 32)
            compact: page.compact
            enabled: !controller.busy
            iconName: "check"
            fillColor: "#2e7d32"
            text: Tr.texts.pairingPage.approve
            onClicked: controller.approve()
        }
        PairingAnswerButton {
            objectName: "declineButton"
            width: Math.min(implicitWidth, page.width - 32)
            compact: page.compact
            enabled: !controller.busy
            iconName: "close"
            fillColor: "#c62828"
            text: Tr.texts.pairingPage.decline
            onClicked: controller.decline()
        }
    }
}
