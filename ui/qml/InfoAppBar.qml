import QtQuick
import Velvane

// The app bar of a page of its own: a back button that closes the route, and the title.
Item {
    id: bar
    property var route
    property string title: ""

    height: 56

    InfoIconButton {
        id: back
        objectName: "backButton"
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        iconName: "arrow_back"
        mirrorIcon: true
        tooltip: Tr.texts.common.back
        onClicked: if (bar.route) bar.route.close()
    }
    Text {
        anchors.left: back.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        textFormat: Text.PlainText
        // Set, not implicit, so it turns to the start side in right-to-left layouts.
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        maximumLineCount: 1
        font: Theme.titleLarge
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
        // A bar without a title (the about page's) has no heading to offer.
        Accessible.ignored: text === ""
    }
}
