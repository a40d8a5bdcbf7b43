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

    LayoutMirroring.enabled: Root.rightToLeft
    LayoutMirroring.childrenInherit: true

    RootShortcuts {}

    Item {
        id: rootPage
        anchors.fill: parent
        clip: true

        HomeShell {
            anchors.fill: parent
        }
        WelcomePlaceholder {
            id: welcome
            anchors.fill: parent
            opacity: Root.showWelcome ? 1 : 0
            visible: opacity > 0
            enabled: Root.showWelcome
            Behavior on opacity {
                NumberAnimation {
                    duration: 500
                    easing.type: Root.showWelcome ? Easing.Linear : Easing.Bezier
                    easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                }
            }
        }
    }

    NavigatorView {
        anchors.fill: parent
    }

    SnackBarHost {
        anchors.fill: parent
    }

    Component.onCompleted: Navigator.setHasView(true)
    Component.onDestruction: Navigator.setHasView(false)
}
