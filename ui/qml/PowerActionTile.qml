import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Velvane

// One power action: icon (or spinner) and label centred, the secondary text (subtitle while
// enabled, hint while disabled) centred in the band below. Without a tap action it ignores taps.
Item {
    id: tile

    property string label: ""
    property string icon: ""
    property bool busy: false
    property string subtitle: ""
    property string hint: ""
    // A function called on tap; null: the tile does not react.
    property var tapAction: null

    readonly property color accent: enabled ? Theme.primary : Theme.disabled
    readonly property string secondaryText: enabled ? subtitle : hint
    readonly property bool hasSecondary: secondaryText !== ""
    readonly property var slots: UiLayout.tileSlots(width, height, primarySlot.implicitWidth,
                                                    primarySlot.implicitHeight, hasSecondary,
                                                    secondarySlot.implicitWidth, secondarySlot.implicitHeight)

    implicitWidth: 140
    implicitHeight: 112
    clip: true

    // Keyboard: a tile with a tap action is a stop of the Tab chain and reacts to Enter, Space and
    // Select; the arrow keys are handed to the grid, which knows the neighbours.
    signal arrowPressed(int key)
    function activate() {
        if (tapAction !== null)
            tapAction()
    }
    activeFocusOnTab: tapAction !== null
    Keys.onReturnPressed: tile.activate()
    Keys.onEnterPressed: tile.activate()
    Keys.onSelectPressed: tile.activate()
    Keys.onSpacePressed: event => {
        if (!event.isAutoRepeat)
            tile.activate()
    }
    Keys.onLeftPressed: tile.arrowPressed(Qt.Key_Left)
    Keys.onRightPressed: tile.arrowPressed(Qt.Key_Right)
    Keys.onUpPressed: tile.arrowPressed(Qt.Key_Up)
    Keys.onDownPressed: tile.arrowPressed(Qt.Key_Down)

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: tile.enabled ? Theme.raisedSurface : Theme.surfaceContainer
        Behavior on color {
            ColorAnimation { duration: 200 }
        }
    }

    Ripple {
        anchors.fill: parent
        clipRadius: 8
        pressed: tap.pressed
        anchor: tile
        active: tap.pressed
        color: Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.12)
        visible: tile.tapAction !== null
    }

    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: tile.tapAction !== null
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.tapAction()
    }

    Column {
        id: primarySlot
        objectName: "primarySlot"
        x: tile.slots.primary.x
        y: tile.slots.primary.y
        width: tile.width
        leftPadding: 8
        rightPadding: 8
        spacing: 8

        Item {
            width: 40
            height: 40
            anchors.horizontalCenter: parent.horizontalCenter
            BusyIndicator {
                anchors.fill: parent
                padding: 4
                visible: tile.busy
                running: tile.busy
                Material.accent: tile.accent
            }
            Icon {
                anchors.fill: parent
                visible: !tile.busy
                name: tile.icon
                size: Math.min(width, height)
                color: tile.accent
            }
        }
        // The label's widest word at full size.
        Text {
            id: widestWord
            visible: false
            text: tile.label.split(" ").join("\n")
            textFormat: Text.PlainText
            font: Theme.labelLarge
        }
        Text {
            width: parent.width - 16
            text: tile.label
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            // A word wider than the tile (a long verb in a narrow column) shrinks the label rather
            // than being split in two; set as a size, so the label's height follows.
            readonly property real fullSize: Theme.labelLarge.pixelSize
            font: Qt.font({
                family: Theme.labelLarge.family,
                weight: Theme.labelLarge.weight,
                letterSpacing: Theme.labelLarge.letterSpacing,
                pixelSize: widestWord.implicitWidth <= width ? fullSize
                    : Math.max(10, Math.floor(fullSize * (width - 1) / widestWord.implicitWidth))
            })
            color: tile.accent
        }
    }

    Item {
        id: secondarySlot
        objectName: "secondarySlot"
        visible: tile.hasSecondary
        x: tile.slots.secondary.x
        y: tile.slots.secondary.y
        implicitWidth: tile.width
        implicitHeight: secondaryLabel.height + 4
        width: implicitWidth
        height: implicitHeight

        // The text at full size; when two lines do not hold it, the label shrinks to fit them.
        Text {
            id: probe
            visible: false
            width: secondaryLabel.width
            text: tile.secondaryText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font: secondaryLabel.font
        }
        Text {
            id: secondaryLabel
            x: 8
            width: parent.width - 16
            height: probe.height
            text: tile.secondaryText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            // Fit shrinks only against the height; a line limit would cut the text first.
            maximumLineCount: probe.truncated ? 1000 : 2
            fontSizeMode: probe.truncated ? Text.Fit : Text.FixedSize
            minimumPixelSize: 6
            font.family: Theme.labelSmall.family
            font.pixelSize: Theme.labelSmall.pixelSize
            font.weight: Font.Normal
            color: tile.enabled ? Theme.onSurfaceMuted : tile.accent
        }
    }

    // Inside the edge: the tile clips its ripple.
    FocusRing {
        control: tile
        shapeRadius: 8
        gap: -border.width
    }
}
