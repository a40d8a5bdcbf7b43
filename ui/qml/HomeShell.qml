import QtQuick
import Velvane

// The home shell; its tabs and navigation come with their pages.
Item {
    PageBackground {
        anchors.fill: parent
    }
}
