import QtQuick
import Velvane

// The quick options of the power tab; its content comes with the settings page.
BottomSheetPanel {
}
