import QtQuick
import Velvane

// The first element of the power page's list; its card comes with the keep-awake banner.
Item {
    implicitHeight: 0
}
