import QtQuick
import QtQuick.Window
import Velvane

// The application icon, 256 x 256, from the asset that suits the pixel ratio.
Item {
    width: 256
    height: 256
    Image {
        anchors.fill: parent
        source: "qrc:/" + UiLayout.appIconAsset(Screen.devicePixelRatio)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        sourceSize.width: 256 * Screen.devicePixelRatio
        sourceSize.height: 256 * Screen.devicePixelRatio
    }
}
