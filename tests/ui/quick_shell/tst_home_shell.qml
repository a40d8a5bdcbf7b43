import QtQuick
import QtQuick.Window
import QtTest
import Velvane

Item {
    id: root
    width: 1000
    height: 700

    HomeShell {
        id: shell
        anchors.fill: parent
    }
    NavigatorView {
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

    TestCase {
        name: "HomeShell"
        when: windowShown

        function setWindowWidth(width) {
            root.Window.window.width = width
            tryCompare(root.Window.window, "width", width)
            // The shell reads the width the window reports after its resize event.
            tryCompare(shell, "compact", width < 700)
        }

        function init() {
            setWindowWidth(1000)
            shell.controller.selectHomeTab(0)
        }

        function cleanup() {
            while (Navigator.maybePop()) {}
            tryCompare(Navigator, "count", 0, 2000)
        }

        function test_widthPicksTheLayout_data() {
            return [
                { tag: "699", width: 699, compact: true },
                { tag: "700", width: 700, compact: false },
            ]
        }

        function test_widthPicksTheLayout(data) {
            setWindowWidth(data.width)
            tryCompare(shell, "compact", data.compact)
            compare(findChild(shell, "homeRail").visible, !data.compact)
            compare(findChild(shell, "homeBottomBar").visible, data.compact)
            compare(findChild(shell, "homeAppBar").visible, data.compact)
            const pages = findChild(shell, "homePages")
            // The pages start beside the rail, or between the app bar and the bottom bar.
            compare(pages.x, data.compact ? 0 : 220)
            compare(pages.y, data.compact ? 56 : 0)
            compare(pages.height, root.height - (data.compact ? 56 + 80 : 0))
        }

        function test_narrowingOnSettingsLandsOnPower() {
            setWindowWidth(1000)
            mouseClick(findChild(shell, "railTab3"))
            compare(shell.controller.currentTab, 3)
            compare(findChild(shell, "homePages").currentIndex, 3)
            setWindowWidth(699)
            tryCompare(shell, "compact", true)
            compare(shell.controller.currentTab, 0)
            compare(findChild(shell, "homePages").currentIndex, 0)
            verify(findChild(shell, "barTab0").selected)
            verify(!findChild(shell, "barTab1").selected)
            compare(shell.controller.title, Tr.texts.power.title)
            // Widening again keeps power.
            setWindowWidth(1000)
            tryCompare(shell, "compact", false)
            compare(shell.controller.currentTab, 0)
        }

        function test_keysSelectTabs_data() {
            return [{tag: "rail Return", width: 1000, entry: "railTab2", key: Qt.Key_Return},
                    {tag: "rail Space", width: 1000, entry: "railTab2", key: Qt.Key_Space},
                    {tag: "bottom bar Enter", width: 500, entry: "barTab2", key: Qt.Key_Enter}]
        }

        function test_keysSelectTabs(data) {
            setWindowWidth(data.width)
            const entry = findChild(shell, data.entry)
            const ring = findChild(entry, "focusRing")
            verify(ring)
            entry.forceActiveFocus(Qt.TabFocusReason)
            verify(ring.visible)
            compare(ring.border.color, Theme.focusRing)
            keyClick(data.key)
            compare(shell.controller.currentTab, 2)
        }

        function test_shellBehindARouteTakesNoKeys() {
            const tab = findChild(shell, "railTab1")
            tab.forceActiveFocus(Qt.TabFocusReason)
            verify(shell.enabled)
            const route = Navigator.pushBottomSheet(Qt.resolvedUrl("qrc:/Velvane/ConfirmSheet.qml"),
                                                    {title: "t", message: "m", confirmLabel: "c"})
            verify(!shell.enabled)
            verify(!tab.activeFocus)
            // The sheet has the focus; Tab stays with its one button.
            const confirm = findChild(root, "confirmButton")
            tryVerify(() => confirm.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(confirm.activeFocus)
            keyClick(Qt.Key_Escape)
            verify(!route.mounted)
            tryVerify(() => tab.activeFocus)
            verify(shell.enabled)
        }

        function test_bottomBarSelectsTabs() {
            setWindowWidth(500)
            mouseClick(findChild(shell, "barTab2"))
            compare(shell.controller.currentTab, 2)
            compare(findChild(shell, "homePages").currentIndex, 2)
            compare(findChild(shell, "floatingButton").Accessible.name, Tr.texts.devices.add)
        }
    }
}
