import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velvane

// The frame of every dialog: a scrim whose tap dismisses it (no result) and a panel with the title,
// the scrollable content (title and content at most 372 wide) and the actions at the end.
Item {
    id: frame

    property var route
    property real appear: 1
    property string title: ""
    // What a screen reader says of the dialog after its title (a confirmation's message).
    property string description: ""
    // Space kept between the dialog and the window edges.
    property real insetHorizontal: 40
    property real insetVertical: 24
    default property alias content: body.data
    property alias actions: actionRow.data
    // A title made of more than text (a row with a button, a field), in place of `title`.
    property alias titleContent: titleHolder.data
    readonly property real maxContentWidth: 372

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
        opacity: 0.32 * frame.appear
        MouseArea {
            anchors.fill: parent
            onClicked: if (frame.route) frame.route.close()
        }
    }

    Rectangle {
        id: panel
        objectName: "dialogPanel"
        readonly property real padding: 24
        width: Math.min(frame.width - 2 * frame.insetHorizontal, frame.maxContentWidth + 2 * padding)
        height: Math.min(frame.height - 2 * frame.insetVertical, column.implicitHeight + 2 * padding)
        anchors.centerIn: parent
        radius: 28
        color: Theme.surfaceContainerHigh
        opacity: frame.appear
        scale: 0.9 + 0.1 * frame.appear
        Accessible.role: Accessible.Dialog
        Accessible.name: frame.title
        Accessible.description: frame.description

        // Taps on the panel never reach the scrim.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: panel.padding
            spacing: 16

            Text {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                Layout.maximumWidth: frame.maxContentWidth
                visible: frame.title !== ""
                text: frame.title
                textFormat: Text.PlainText
                // Set, not implicit, so it turns to the start side in right-to-left layouts.
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                font: Theme.headlineSmall
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Item {
                id: titleHolder
                Layout.fillWidth: true
                Layout.maximumWidth: frame.maxContentWidth
                visible: children.length > 0
                implicitHeight: childrenRect.height
            }

            Flickable {
                id: scroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.maximumWidth: frame.maxContentWidth
                Layout.preferredHeight: body.childrenRect.height
                implicitHeight: body.childrenRect.height
                contentHeight: body.childrenRect.height
                contentWidth: width
                clip: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height
                ScrollBar.vertical: ScrollBar {
                    policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                }
                FollowFocus {
                    flickable: scroller
                }

                Item {
                    id: body
                    width: scroller.width
                    height: childrenRect.height
                }
            }

            RowLayout {
                id: actionRow
                Layout.alignment: Qt.AlignRight
                // 24 between the content and the actions, 16 between title and content.
                Layout.topMargin: 8
                spacing: 8
            }
        }
    }
}
