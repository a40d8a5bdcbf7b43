import QtQuick
import Velvane

// Whether an open route lies above `item`. The still image shown of what a route covers leaves out
// layer effects, so an item with one (an elevation shadow) turns it off while covered.
QtObject {
    property Item item: null
    readonly property bool covered: {
        const open = Navigator.depth > 0
        for (let p = item; p; p = p.parent) {
            if (p.objectName === "routeHost" && "covered" in p)
                return p.covered
        }
        return open
    }
}
