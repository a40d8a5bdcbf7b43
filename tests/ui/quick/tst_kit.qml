import QtQuick
import QtTest
import Velvane
import VelvaneTest

Item {
    id: root
    width: 800
    height: 600
    LayoutMirroring.childrenInherit: true

    NavigatorView {
        id: routes
        anchors.fill: parent
    }
    RootShortcuts {}
    SnackBarHost {
        id: snack
        anchors.fill: parent
    }

    SignalSpy {
        id: finished
        signalName: "finished"
    }
    SignalSpy {
        id: clicks
        signalName: "clicked"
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

    function kitUrl(file) {
        return Qt.resolvedUrl("qrc:/Velvane/" + file)
    }

    TestCase {
        name: "Kit"
        when: windowShown

        function init() {
            Navigator.setHasView(true)
            finished.clear()
        }

        function cleanup() {
            SnackBars.dismiss(SnackBars.serial)
            ThemeSwitch.setMode("light")
            root.LayoutMirroring.enabled = false
            while (Navigator.maybePop()) {}
            tryCompare(Navigator, "count", 0, 2000)
        }

        function test_secondSnackBarReplacesTheFirstAtOnce() {
            SnackBars.showInfo("first")
            tryCompare(snack, "hidden", 0)
            SnackBars.showError("second")
            // No exit animation for the first: the bar shows the second one straight away.
            compare(snack.bar.text, "second")
            // A screen reader hears the bar's message.
            compare(snack.bar.Accessible.role, Accessible.AlertMessage)
            compare(snack.bar.Accessible.name, "second")
            verify(snack.bar.visible)
            compare(snack.shownSerial, SnackBars.serial)
            verify(snack.hidden > 0.5, "the new bar slides in")
            tryCompare(snack, "hidden", 0)
            compare(snack.bar.color, Theme.error)
            const close = root.findChild(snack.bar, "snackBarClose")
            mouseClick(close)
            verify(!SnackBars.visible)
            tryCompare(snack.bar, "visible", false)
        }

        function test_darkThemeReachesTheViews() {
            ThemeSwitch.setMode("dark")
            verify(Theme.dark)
            const route = Navigator.pushBottomSheet(kitUrl("ConfirmSheet.qml"),
                                                    {title: "t", message: "m", confirmLabel: "c", destructive: true})
            wait(300)
            compare(root.findChild(routes, "sheetPanel").color, Theme.errorContainer)
            ThemeSwitch.setMode("light")
            compare(root.findChild(routes, "sheetPanel").color, Theme.errorContainer)
            verify(!Theme.dark)
        }

        function test_sheetDismissedByTappingOutsideGivesNone() {
            const route = Navigator.pushBottomSheet(kitUrl("ConfirmSheet.qml"),
                                                    {title: "Restart the server?", message: "m", confirmLabel: "Restart"})
            finished.target = route
            wait(300)
            const panel = root.findChild(routes, "sheetPanel")
            verify(panel)
            verify(panel.height > 0)
            mouseClick(routes, 10, 10)
            compare(finished.count, 1)
            compare(finished.signalArguments[0][1], false)
            verify(!route.mounted)
        }

        function test_sheetConfirmButtonGivesTrue() {
            const route = Navigator.pushBottomSheet(kitUrl("ConfirmSheet.qml"),
                                                    {title: "t", message: "m", confirmLabel: "Restart", destructive: true})
            finished.target = route
            wait(300)
            const button = root.findChild(routes, "confirmButton")
            verify(button)
            mouseClick(button)
            compare(finished.count, 1)
            compare(finished.signalArguments[0][0], true)
            compare(finished.signalArguments[0][1], true)
        }

        function test_confirmDialogButtons_data() {
            return [{tag: "ok", button: "okButton", result: true},
                    {tag: "cancel", button: "cancelButton", result: false}]
        }

        function test_confirmDialogButtons(data) {
            const route = Navigator.showDialog(kitUrl("ConfirmDialog.qml"), {title: "Clear history?", message: "m"})
            finished.target = route
            wait(200)
            mouseClick(root.findChild(routes, data.button))
            compare(finished.count, 1)
            compare(finished.signalArguments[0][0], data.result)
            compare(finished.signalArguments[0][1], true)
        }

        function test_textsStartAtTheLayoutStart_data() {
            return [{tag: "left-to-right", mirrored: false, align: Text.AlignLeft},
                    {tag: "right-to-left", mirrored: true, align: Text.AlignRight}]
        }

        function test_textsStartAtTheLayoutStart(data) {
            root.LayoutMirroring.enabled = data.mirrored
            Navigator.showDialog(kitUrl("ConfirmDialog.qml"), {title: "Office-PC", message: "Forget it?"})
            SnackBars.showError("Office-PC did not answer. ".repeat(12))
            tryCompare(snack, "hidden", 0)
            for (const name of ["dialogTitle", "dialogMessage"])
                compare(root.findChild(routes, name).effectiveHorizontalAlignment, data.align, name)

            const text = root.findChild(snack.bar, "snackBarText")
            const icon = root.findChild(snack.bar, "snackBarIcon")
            const close = root.findChild(snack.bar, "snackBarClose")
            compare(text.effectiveHorizontalAlignment, data.align)
            verify(text.lineCount > 1)
            // The icons sit at either end, level with the middle of the wrapped message.
            const mid = item => item.mapToItem(snack.bar, item.width / 2, item.height / 2)
            for (const side of [icon, close])
                fuzzyCompare(mid(side).y, mid(text).y, 1, side.objectName)
            compare(mid(icon).x < mid(close).x, !data.mirrored)
            const start = data.mirrored ? snack.bar.width - mid(icon).x : mid(icon).x
            compare(start - icon.width / 2, 16)
        }

        function test_sharedButtonsTakeTheKeyboard_data() {
            const files = ["FilledButton.qml", "TextButton.qml", "IconButton.qml", "InfoIconButton.qml",
                           "PairingAnswerButton.qml", "ScanButton.qml"]
            const keys = [{name: "Return", key: Qt.Key_Return}, {name: "Enter", key: Qt.Key_Enter},
                          {name: "Space", key: Qt.Key_Space}, {name: "Select", key: Qt.Key_Select}]
            const rows = []
            for (const file of files)
                for (const k of keys)
                    rows.push({tag: file + " " + k.name, file: file, key: k.key})
            return rows
        }

        function test_sharedButtonsTakeTheKeyboard(data) {
            const component = Qt.createComponent(kitUrl(data.file))
            compare(component.status, Component.Ready, component.errorString())
            const button = createTemporaryObject(component, root, {text: "Wake", x: 40, y: 40})
            if ("tooltip" in button)
                button.tooltip = "Wake"
            clicks.target = button
            clicks.clear()
            const ring = root.findChild(button, "focusRing")
            verify(ring)
            verify(!ring.visible)
            // A click focuses it without the ring: that is for the keyboard.
            mouseClick(button)
            compare(clicks.count, 1)
            if (button.activeFocus)
                verify(!ring.visible)
            root.forceActiveFocus()
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(ring.visible)
            verify(ring.border.width >= 2)
            compare(ring.border.color, Theme.focusRing)
            const shape = button.background
            verify(ring.width >= shape.width + 4 && ring.height >= shape.height + 4)
            keyClick(data.key)
            compare(clicks.count, 2)
        }

        function test_settingsTileTakesTheKeyboard_data() {
            return [{tag: "Return", key: Qt.Key_Return}, {tag: "Enter", key: Qt.Key_Enter},
                    {tag: "Space", key: Qt.Key_Space}, {tag: "Select", key: Qt.Key_Select}]
        }

        function test_settingsTileTakesTheKeyboard(data) {
            const component = Qt.createComponent(kitUrl("SettingsTile.qml"))
            compare(component.status, Component.Ready, component.errorString())
            const tile = createTemporaryObject(component, root, {title: "Language", width: 300})
            clicks.target = tile
            clicks.clear()
            tile.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(clicks.count, 1)
        }

        function test_addDeviceRowIsReachedByTab() {
            const before = createTemporaryObject(Qt.createComponent(kitUrl("TextButton.qml")), root, {text: "Cancel"})
            const tile = createTemporaryObject(Qt.createComponent(kitUrl("AddDeviceTile.qml")), root,
                                               {label: "Look up IP address", y: 60, width: 300})
            clicks.target = tile
            clicks.clear()
            before.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(tile.activeFocus)
            keyClick(Qt.Key_Return)
            compare(clicks.count, 1)
        }

        // The software scene graph (offscreen here, and the program's choice without a GPU) draws
        // nothing of an item with a layer effect: raised surfaces must still show, with a shadow.
        function test_raisedSurfacesDrawInTheSoftwareSceneGraph_data() {
            return [{tag: "device card", file: "DeviceCardLayout.qml", props: {cardColor: "#3366cc", height: 80},
                     colour: "#3366cc"},
                    {tag: "name card", file: "ThisDeviceNameCard.qml", props: {deviceName: "Office"},
                     colour: Theme.surface, gap: 8},
                    {tag: "selection bar", file: "HistorySelectionBar.qml", props: {shown: true, selectedCount: 2},
                     colour: Theme.primary}]
        }

        function test_raisedSurfacesDrawInTheSoftwareSceneGraph(data) {
            compare(GraphicsInfo.api, GraphicsInfo.Software)
            const page = createTemporaryQmlObject("import QtQuick; Rectangle { width: 400; height: 200; color: '#808080' }",
                                                  root)
            const component = Qt.createComponent(kitUrl(data.file))
            compare(component.status, Component.Ready, component.errorString())
            const surface = createTemporaryObject(component, page, Object.assign({x: 40, y: 40, width: 320}, data.props))
            tryVerify(() => surface.height > 0 && (!("progress" in surface) || surface.progress === 1))
            waitForRendering(page)
            const image = grabImage(page)
            // Inside the border at mid-height, away from the text; and the shadow under the middle.
            const bottom = 40 + surface.height - (data.gap || 0)
            const inside = image.pixel(40 + 6, (40 + bottom) / 2)
            verify(Qt.colorEqual(inside, data.colour), `surface drawn as ${inside}`)
            const below = image.pixel(200, bottom + 2)
            verify(below.r < Qt.color("#808080").r, `no shadow below: ${below}`)
        }

        function test_switchHandleDrawsInTheSoftwareSceneGraph() {
            const tile = createTemporaryObject(Qt.createComponent(kitUrl("SettingsTile.qml")), root,
                                               {title: "Save history", hasSwitch: true, value: true, width: 300})
            const handle = root.findChild(tile, "tileSwitch").indicator.handle
            tryVerify(() => handle.width > 0)
            waitForRendering(tile)
            const centre = handle.mapToItem(tile, handle.width / 2, handle.height / 2)
            const seen = grabImage(tile).pixel(centre.x, centre.y)
            verify(Qt.colorEqual(seen, handle.color), `handle drawn as ${seen}, not ${handle.color}`)
        }

        function test_escapePopsTheTopRoute() {
            // Any view will do as the page under the dialog; this one reads no services.
            const page = Navigator.pushPage(kitUrl("PageBackground.qml"), {}, RouteKinds.None)
            const dialog = Navigator.showDialog(kitUrl("ConfirmDialog.qml"), {title: "t", message: "m"})
            finished.target = dialog
            compare(Navigator.depth, 2)
            keyClick(Qt.Key_Escape)
            compare(finished.count, 1)
            compare(finished.signalArguments[0][1], false)
            verify(page.mounted)
            compare(Navigator.depth, 1)
            keyClick(Qt.Key_Escape)
            verify(!page.mounted)
            compare(Navigator.canPop, false)
        }
    }
}
