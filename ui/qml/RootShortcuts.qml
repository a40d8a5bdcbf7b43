import QtQuick
import Velvane

// The root view's keys: Escape pops the top route when there is one; Control + Q exits on Linux.
Item {
    Shortcut {
        sequence: "Escape"
        enabled: Navigator.canPop
        onActivated: Navigator.maybePop()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        enabled: Root.exitShortcutEnabled
        onActivated: Root.exitApp()
    }
}
