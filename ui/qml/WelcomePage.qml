import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velvane

// The welcome pages: the header, three slides in a pager with its indicator, "Next" then
// "Get started", the close button and the language selector. Over the shell on a first start it
// completes through the root view; pushed as a route it closes that route with true.
FocusScope {
    id: page
    property var route

    WelcomePageController {
        id: controller
        route: page.route ?? null
        pagerAttached: pager.visible
        hovering: pagerHover.hovered
    }

    readonly property var column: UiLayout.contentColumn(width)
    readonly property real slideWidth: 0.88 * column.width
    readonly property real slideTextWidth: Math.max(0, Math.max(0, slideWidth - 12) - 48)
    readonly property real buttonHeight: Math.max(48, Math.ceil(buttonMetrics.height) + 32)
    readonly property real bottomSpacing: 16
    // The content keeps clear of the floating button.
    readonly property real bottomReserve: buttonHeight + bottomSpacing + 8
    readonly property real pagerHeight: Math.ceil(Math.max(measure0.needed, measure1.needed, measure2.needed))
    readonly property font titleFont: Qt.font({family: Theme.titleLarge.family, pixelSize: Theme.titleLarge.pixelSize,
                                               weight: Font.Bold})

    focus: true
    Keys.onPressed: (event) => { if (controller.key(event.key)) event.accepted = true }
    // Focus starts on the first control; the page's keys still see what the controls leave.
    Component.onCompleted: {
        const first = nextItemInFocusChain(true)
        let inside = false
        for (let p = first; p && !inside; p = p.parent)
            inside = p === page
        if (inside)
            first.forceActiveFocus(Qt.TabFocusReason)
        else
            forceActiveFocus()
    }

    FontMetrics {
        id: buttonMetrics
        font: Theme.titleLarge
    }

    // The height one slide needs at the slide width: margins, spacing, icon box, title and body.
    component SlideMeasure: Item {
        property int slide: 0
        readonly property var slideData: controller.slides[slide]
        readonly property real needed: 48 + 44 + 56 + 16 + title.height + 12 + body.height
        visible: false
        Text {
            id: title
            width: page.slideTextWidth
            text: parent.slideData.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: page.titleFont
        }
        Text {
            id: body
            width: page.slideTextWidth
            text: parent.slideData.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            lineHeight: 1.45
        }
    }
    SlideMeasure { id: measure0; slide: 0 }
    SlideMeasure { id: measure1; slide: 1 }
    SlideMeasure { id: measure2; slide: 2 }

    PageBackground {
        anchors.fill: parent
    }

    Flickable {
        id: scroller
        objectName: "welcomeScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        FollowFocus {
            flickable: scroller
        }

        NumberAnimation {
            id: scrollToTop
            target: scroller
            property: "contentY"
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        }

        Item {
            id: body
            width: scroller.width
            height: Math.max(scroller.height, appBar.height + content.implicitHeight + page.bottomReserve)

            Item {
                id: appBar
                width: parent.width
                height: 56

                LanguageSelector {
                    objectName: "languageSelector"
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    maxWidth: appBar.width - closeButton.width - 4 - 8 - 16
                }
                InfoIconButton {
                    id: closeButton
                    objectName: "welcomeClose"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "close"
                    tooltip: Tr.texts.common.close
                    enabled: !controller.finishing
                    onClicked: controller.close()
                }
            }

            // Header, sub-header, pager and indicator, spread evenly over what the viewport leaves.
            ColumnLayout {
                id: content
                anchors.top: appBar.bottom
                width: parent.width
                height: parent.height - appBar.height - page.bottomReserve
                spacing: 0

                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: page.column.width - 32
                    text: Tr.texts.welcome.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.family: Theme.displaySmall.family
                    font.pixelSize: Theme.displaySmall.pixelSize
                    font.weight: Font.Bold
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: page.column.width - 32
                    text: Tr.texts.welcome.body
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    lineHeight: 1.45
                    color: Theme.onSurfaceVariant
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }

                ListView {
                    id: pager
                    objectName: "welcomePager"
                    Layout.fillWidth: true
                    Layout.preferredHeight: page.pagerHeight
                    orientation: ListView.Horizontal
                    model: controller.slides
                    snapMode: ListView.SnapOneItem
                    highlightRangeMode: ListView.StrictlyEnforceRange
                    preferredHighlightBegin: (width - page.slideWidth) / 2
                    preferredHighlightEnd: preferredHighlightBegin + page.slideWidth
                    // Moves to another slide take as long as the controller says.
                    highlightMoveDuration: 700
                    highlightMoveVelocity: -1
                    boundsBehavior: Flickable.StopAtBounds
                    cacheBuffer: 3 * page.slideWidth
                    currentIndex: 0
                    onCurrentIndexChanged: controller.settle(currentIndex)
                    // Built again after the tray: it opens on the slide it showed, without a move.
                    Component.onCompleted: {
                        if (controller.currentPage > 0) {
                            highlightMoveDuration = 0
                            currentIndex = controller.currentPage
                        }
                    }
                    Accessible.ignored: true

                    HoverHandler {
                        id: pagerHover
                    }

                    delegate: Item {
                        required property var modelData
                        required property int index
                        width: page.slideWidth
                        height: pager.height
                        WelcomeSlideCard {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            anchors.topMargin: 12
                            anchors.bottomMargin: 36
                            icon: parent.modelData.icon
                            title: parent.modelData.title
                            body: parent.modelData.body
                            titleFont: page.titleFont
                        }
                    }
                }

                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
                Row {
                    objectName: "pageIndicator"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    Repeater {
                        model: controller.pageCount
                        Rectangle {
                            required property int index
                            readonly property bool current: index === controller.currentPage
                            height: 8
                            width: current ? 24 : 8
                            radius: 4
                            color: current ? Theme.primary
                                           : Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.28)
                            Behavior on width {
                                NumberAnimation { duration: 250 }
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
            }

            // Wheel and trackpad scrolls turn slides where the page itself cannot use them.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                onWheel: (wheel) => {
                    const dx = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x
                    const dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y
                    wheel.accepted = controller.wheel(dx, dy, scroller.contentHeight > scroller.height)
                }
            }
        }
    }

    Connections {
        target: controller
        function onSlideAnimationStarted(target, toTop, durationMs) {
            pager.highlightMoveDuration = durationMs
            pager.currentIndex = target
            if (toTop) {
                scrollToTop.from = scroller.contentY
                scrollToTop.to = scroller.originY
                scrollToTop.duration = durationMs
                scrollToTop.restart()
            }
        }
    }

    // The bottom button on a backdrop fading from the surface colour to transparent at its top.
    Item {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 8 + page.buttonHeight + page.bottomSpacing
        readonly property color solid: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b,
                                               Theme.dark ? 234 / 255 : 243 / 255)

        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0) }
                GradientStop { position: 0.5; color: bottomBar.solid }
                GradientStop { position: 1; color: bottomBar.solid }
            }
        }

        FilledButton {
            id: primary
            objectName: "welcomeDone"
            x: page.column.left + 16
            y: 8
            width: page.column.width - 32
            height: page.buttonHeight
            fontPixelSize: Theme.titleLarge.pixelSize
            enabled: !(controller.lastPage && controller.finishing)
            text: controller.lastPage ? Tr.texts.welcome.getStarted : Tr.texts.welcome.next
            Accessible.name: text
            onClicked: controller.primaryAction(scroller.contentY - scroller.originY)

            contentItem: Item {
                implicitHeight: Math.max(nextLabel.implicitHeight, 24)
                component Label: Text {
                    anchors.fill: parent
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: Theme.titleLarge.family
                    font.weight: Font.Medium
                    font.pixelSize: primary.fontPixelSize
                    color: primary.enabled ? primary.labelColor : Theme.disabled
                    Behavior on opacity {
                        NumberAnimation { duration: 250 }
                    }
                }
                Label {
                    id: nextLabel
                    text: Tr.texts.welcome.next
                    opacity: !controller.lastPage && !controller.finishing ? 1 : 0
                }
                Label {
                    text: Tr.texts.welcome.getStarted
                    opacity: controller.lastPage && !controller.finishing ? 1 : 0
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    padding: 0
                    running: controller.finishing
                    visible: running
                    Material.accent: primary.labelColor
                }
            }
        }
    }
}
