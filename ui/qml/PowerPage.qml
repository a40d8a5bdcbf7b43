import QtQuick
import Velvane

// A tab of the home shell; its content comes with its page.
Item {
}
