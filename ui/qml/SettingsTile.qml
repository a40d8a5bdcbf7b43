import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velvane

// A row of the settings page: leading icon, title, optional subtitle and trailing controls. A tap
// anywhere on the row acts; with a switch the row toggles exactly as the switch does.
AbstractButton {
    id: tile

    property string title: ""
    property string subtitle: ""
    // 0: as many lines as the text needs; a hint that explains a switch is read whole.
    property int subtitleLines: 0
    property string iconName: ""
    property bool iconFlipped: false
    property bool hasSwitch: false
    property bool value: false
    property color contentColor: enabled ? Theme.onSurface : Theme.onSurfaceMuted
    property color subtitleColor: enabled ? Theme.onSurfaceVariant : Theme.onSurfaceMuted
    default property alias trailing: trailingRow.data

    // The switch's new value, from a tap on the row or on the switch.
    signal switched(bool on)

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(subtitle !== "" ? 64 : 52, row.implicitHeight + 16)
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    // A switch row is checkable, so assistive tools announce it as a check box with its state
    // (a control reports its type's role, whatever Accessible.role says). The stored value
    // decides what it shows: a click only asks for the other value.
    checkable: hasSwitch
    checked: hasSwitch && value
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.onPressAction: tile.clicked()
    Accessible.onToggleAction: tile.clicked()
    // Enter, Return and Select act on the row too, not only Space.
    Keys.onReturnPressed: tile.clicked()
    Keys.onEnterPressed: tile.clicked()
    Keys.onSelectPressed: tile.clicked()

    onClicked: {
        if (!hasSwitch)
            return
        checked = Qt.binding(() => tile.hasSwitch && tile.value)
        switched(!value)
    }

    // Not in the background, which is transparent at rest; inside the row, which the card clips.
    FocusRing {
        control: tile
        shapeRadius: 12
        gap: -3
    }

    background: Rectangle {
        radius: 12
        color: tile.contentColor
        opacity: !tile.enabled ? 0 : tile.down ? 0.12 : tile.hovered ? 0.06 : 0
    }

    contentItem: RowLayout {
        id: row
        spacing: 16

        Icon {
            visible: tile.iconName !== ""
            name: tile.iconName
            color: tile.contentColor
            Layout.alignment: Qt.AlignVCenter
            transform: Scale {
                origin.y: 12
                yScale: tile.iconFlipped ? -1 : 1
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Text {
                objectName: "tileTitle"
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: tile.contentColor
            }
            Text {
                objectName: "tileSubtitle"
                Layout.fillWidth: true
                visible: tile.subtitle !== ""
                text: tile.subtitle
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignLeft
                wrapMode: tile.subtitleLines === 1 ? Text.NoWrap : Text.Wrap
                maximumLineCount: tile.subtitleLines > 0 ? tile.subtitleLines : 1000
                elide: Text.ElideRight
                font: Theme.bodyMedium
                color: tile.subtitleColor
            }
        }

        RowLayout {
            id: trailingRow
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
            visible: children.length > 0
        }

        Switch {
            id: control
            objectName: "tileSwitch"
            visible: tile.hasSwitch
            Layout.alignment: Qt.AlignVCenter
            checked: tile.value
            enabled: tile.enabled
            focusPolicy: Qt.NoFocus
            // The handle's shadow is a layer effect, which would take the handle with it in the
            // software scene graph; there the handle goes flat, with an edge of its own.
            indicator.Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 1
            SwitchHandleEdge {
                handle: control.indicator.handle
                shown: control.GraphicsInfo.api === GraphicsInfo.Software
            }
            // The row is the accessible control.
            Accessible.ignored: true
            onToggled: {
                tile.switched(checked)
                // The stored value decides what the switch shows.
                checked = Qt.binding(() => tile.value)
            }
        }
    }
}
