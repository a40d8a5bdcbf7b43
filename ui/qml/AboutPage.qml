import QtQuick
import Velvane

// A tab of the home shell, or a page of its own over the shell (standalone); its content comes
// with its page.
Item {
    property bool standalone: false
    property var route
}
