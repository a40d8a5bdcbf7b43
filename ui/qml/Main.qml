import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane

// The root view: themed window, home shell with the welcome pages cross-faded above it, the route
// stack of the global navigator and the snack bar above everything.
ApplicationWindow {
    id: window
    width: 1000
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    // The window shell shows the window once its geometry is restored, unless started hidden.
    visible: false
    // The product name reads the same in every language.
    title: "Velvane"
    color: Theme.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true

    RootShortcuts {}

    Item {
        id: rootPage
        anchors.fill: parent
        clip: true
        // Under an open route it takes no focus and leaves the accessibility tree.
        visible: !belowImage.hideTarget

        // The pages read the services: they are built once start-up has attached the container.
        Loader {
            anchors.fill: parent
            active: Ui.ready
            // Running but hidden while the welcome pages cover it.
            visible: !Root.showWelcome
            sourceComponent: HomeShell {}
        }
        Loader {
            id: welcome
            anchors.fill: parent
            active: Ui.ready && (Root.showWelcome || opacity > 0)
            opacity: Root.showWelcome ? 1 : 0
            visible: opacity > 0
            enabled: Root.showWelcome
            sourceComponent: WelcomePage {}
            // Only the way out fades; a first start shows the welcome pages at once.
            Behavior on opacity {
                enabled: !Root.showWelcome
                NumberAnimation {
                    duration: 500
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                }
            }
        }
    }

    CoverImage {
        id: belowImage
        anchors.fill: rootPage
        target: rootPage
        covered: navigator.covering
        opaqueCover: navigator.coveringOpaque
    }

    NavigatorView {
        id: navigator
        anchors.fill: parent
    }

    SnackBarHost {
        anchors.fill: parent
    }

    onVisibleChanged: Ui.setWindowShown(visible)
    Component.onCompleted: {
        Navigator.setHasView(true)
        Ui.setWindowShown(visible)
    }
    Component.onDestruction: Navigator.setHasView(false)
}
