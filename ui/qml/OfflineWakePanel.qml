import QtQuick
import Velvane

// An offline device: the wake tile at full width, and why Wake-on-LAN may not wake it, with a
// link to the help page.
Column {
    id: panel
    property var model
    signal tapped(int action)
    signal helpRequested()

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    topPadding: 16
    bottomPadding: 8
    spacing: 12

    Repeater {
        model: panel.model
        delegate: PowerSheetTile {
            width: panel.width
            height: 112
            onTapped: action => panel.tapped(action)
        }
    }

    Text {
        objectName: "wakeOnLanHelpLink"
        x: 16
        width: panel.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: Theme.disabled
        linkColor: Theme.primary
        textFormat: Text.StyledText
        text: panel.escaped(Tr.texts.power.wakeOnLanHint) + " <a href=\"help\">"
              + panel.escaped(Tr.texts.power.learnMore) + "</a>"
        onLinkActivated: panel.helpRequested()

        Accessible.role: Accessible.Link
        Accessible.name: Tr.texts.power.learnMore
        Accessible.description: Tr.texts.power.wakeOnLanHint
        Accessible.onPressAction: panel.helpRequested()
        activeFocusOnTab: true
        Keys.onReturnPressed: panel.helpRequested()
        Keys.onEnterPressed: panel.helpRequested()
        Keys.onSelectPressed: panel.helpRequested()
        Keys.onSpacePressed: panel.helpRequested()

        FocusRing {
            control: parent
            shapeRadius: 4
        }

        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
