import QtQuick
import QtQuick.Controls
import Velvane

// The about page: icon, product name, the installed version, the two paragraphs and the ways to
// the licences, the terms of use, the privacy statement and the maker's page. A tab of the home
// shell, or a page of its own over the shell (standalone) with its own frame and back button.
Item {
    id: page
    property bool standalone: false
    property var route

    AboutPageController {
        id: controller
        route: page.route ?? null
    }

    PageBackground {
        anchors.fill: parent
        visible: page.standalone
    }

    InfoAppBar {
        id: bar
        width: parent.width
        height: page.standalone ? 56 : 0
        visible: page.standalone
        route: page.route ?? null
    }

    component Paragraph: Text {
        width: parent.width
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        lineHeight: 1.45
        color: Theme.onSurfaceVariant
    }

    InfoPageBody {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        maxWidth: 500

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.ignored: true
        }
        Item { width: 1; height: 16 }
        Text {
            width: parent.width
            // The product name reads the same in every language.
            text: "Velvane"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font: Theme.headlineLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 16 }
        Text {
            objectName: "aboutVersion"
            width: parent.width
            visible: text !== ""
            text: controller.versionLine
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        TextButton {
            objectName: "makerSite"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Tr.texts.settings.homepage
            onClicked: controller.openMakerSite()
        }
        Item { width: 1; height: 8 }
        Paragraph {
            text: Tr.texts.about.description
        }
        Item { width: 1; height: 12 }
        Paragraph {
            text: Tr.texts.about.supportedPlatforms
        }
        Item { width: 1; height: 16 }
        Flow {
            id: links
            // Centred: as wide as its buttons need, within the column.
            readonly property real rowWidth: licenses.width + terms.width + privacy.width + 2 * spacing
            width: Math.min(parent.width, rowWidth)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            TextButton {
                id: licenses
                objectName: "openLicenses"
                text: Tr.texts.about.licenses
                onClicked: controller.openLicenses()
            }
            TextButton {
                id: terms
                objectName: "openTerms"
                text: Tr.texts.about.termsOfUse
                onClicked: controller.openTerms()
            }
            TextButton {
                id: privacy
                objectName: "openPrivacy"
                text: Tr.texts.about.privacyPolicy
                onClicked: controller.openPrivacy()
            }
        }
        Item { width: 1; height: 16 }
    }
}
