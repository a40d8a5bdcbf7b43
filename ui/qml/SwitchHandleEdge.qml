import QtQuick
import Velvane

// An outline for a switch's handle drawn without its shadow, so that a light handle stays
// visible on a light row.
QtObject {
    property Rectangle handle: null
    property bool shown: false

    property Binding width: Binding {
        target: handle
        property: "border.width"
        value: 1
        when: shown && handle
    }
    property Binding color: Binding {
        target: handle
        property: "border.color"
        value: Theme.outline
        when: shown && handle
    }
}
