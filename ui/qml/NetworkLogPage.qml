import QtQuick
import Velvane

// The network log and info screen; its tabs come with it.
Item {
    property var route
}
