import QtQuick
import Velvane

// Every open route of the navigator, bottom to top.
Item {
    id: view

    Repeater {
        model: Navigator
        delegate: RouteHost {
            width: view.width
            height: view.height
        }
    }
}
