import QtQuick
import QtQuick.Controls
import Velvane

// The welcome pages over the home shell on a first run; the slides come with their page.
Item {
    PageBackground {
        anchors.fill: parent
    }
    MouseArea {
        anchors.fill: parent
    }
    Column {
        anchors.centerIn: parent
        spacing: 32
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        FilledButton {
            objectName: "welcomeDone"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u2192"
            onClicked: Root.completeWelcome()
        }
    }
}
