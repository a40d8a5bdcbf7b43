import QtQuick
import QtQuick.Window
import QtTest
import Velvane

// Open routes hold the keyboard focus: it moves into a dialog, Tab cycles inside it, what lies
// below is hidden from focus and from the accessibility tree, and Escape closes the route and
// gives the focus back to the control that opened it. Laid out like the root view.
Item {
    id: root
    width: 1000
    height: 700

    RootShortcuts {}

    Item {
        id: below
        anchors.fill: parent
        visible: !cover.hideTarget
        HomeShell {
            id: shell
            anchors.fill: parent
        }
    }
    CoverImage {
        id: cover
        anchors.fill: below
        target: below
        covered: navigator.covering
        opaqueCover: navigator.coveringOpaque
    }
    NavigatorView {
        id: navigator
        anchors.fill: parent
    }

    function findChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function inside(item, ancestor) {
        for (let p = item; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }

    TestCase {
        name: "ModalFocus"
        when: windowShown

        function hosts() {
            const list = []
            for (let i = 0; i < navigator.children.length; ++i) {
                if ("closing" in navigator.children[i])
                    list.push(navigator.children[i])
            }
            return list
        }

        function topHost() {
            const list = hosts()
            return list.length > 0 ? list[list.length - 1] : null
        }

        function openAndFocus(file, properties) {
            const rail = findChild(shell, "railTab4")
            rail.forceActiveFocus(Qt.TabFocusReason)
            verify(rail.activeFocus)
            Navigator.showDialog("qrc:/Velvane/" + file, properties || {})
            tryVerify(() => topHost() !== null && topHost().progress === 1)
            return rail
        }

        function init() {
            shell.controller.selectHomeTab(0)
        }

        function cleanup() {
            while (Navigator.maybePop()) {}
            tryCompare(Navigator, "count", 0, 2000)
        }

        function test_dialogHoldsFocus_data() {
            return [
                { tag: "confirm", file: "ConfirmDialog.qml", properties: { title: "Delete Büro?", message: "Gone for good." } },
                { tag: "text input", file: "TextInputDialog.qml", properties: { title: "Name" } },
                { tag: "keep awake", file: "KeepAwakeDurationDialog.qml" },
                { tag: "language", file: "LanguageDialog.qml" },
                { tag: "accent colour", file: "AccentColorDialog.qml" },
                { tag: "network", file: "NetworkSettingsDialog.qml" },
                { tag: "add device", file: "AddDeviceDialog.qml" },
                { tag: "manual add", file: "ManualAddDeviceDialog.qml" },
            ]
        }

        function test_dialogHoldsFocus(data) {
            const rail = openAndFocus(data.file, data.properties)
            const host = topHost()
            verify(inside(root.Window.activeFocusItem, host), "focus moved into the dialog")
            // Nothing below is shown to the keyboard or to a screen reader.
            tryVerify(() => !rail.visible)
            verify(!findChild(shell, "homePages").visible)

            const seen = []
            for (let i = 0; i < 40; ++i) {
                keyClick(Qt.Key_Tab)
                const item = root.Window.activeFocusItem
                verify(inside(item, host), "Tab " + (i + 1) + " stayed in the dialog: " + item)
                if (seen.indexOf(item) < 0)
                    seen.push(item)
            }
            verify(seen.length > 0)
            for (let i = 0; i < 40; ++i) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                verify(inside(root.Window.activeFocusItem, host), "Shift+Tab stayed in the dialog")
            }

            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "count", 0, 2000)
            verify(rail.visible)
            tryVerify(() => rail.activeFocus, 1000, "focus went back to the opener")
        }

        function test_dialogOverDialogReturnsStepByStep() {
            const rail = openAndFocus("AddDeviceDialog.qml")
            const first = root.Window.activeFocusItem
            verify(inside(first, topHost()))
            Navigator.showDialog("qrc:/Velvane/ConfirmDialog.qml", { title: "Sure?" })
            tryVerify(() => hosts().length === 2 && topHost().progress === 1)
            verify(inside(root.Window.activeFocusItem, topHost()))
            // The dialog below is covered as well.
            tryVerify(() => !first.visible)
            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "depth", 1)
            tryVerify(() => first.activeFocus, 1000, "back on the first dialog's control")
            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => rail.activeFocus, 1000, "back on the rail")
        }
    }
}
