import QtQuick
import Velvane

// Adding a device from the nearby list or by address; its content comes with the devices page.
DialogLayout {
}
