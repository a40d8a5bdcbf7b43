import QtQuick
import Velvane

// The centred arrow that opens and closes the hidden section: "Show more" / "Show less".
Item {
    id: toggle
    property bool expanded: false
    signal toggled()
    implicitHeight: button.implicitHeight
    IconButton {
        id: button
        objectName: "showHiddenToggle"
        anchors.horizontalCenter: parent.horizontalCenter
        iconName: toggle.expanded ? "expand_less" : "expand_more"
        tooltip: toggle.expanded ? Tr.texts.power.showLess : Tr.texts.power.showMore
        onClicked: toggle.toggled()
    }
}
