import QtQuick

// Stands in for `target` while an open route covers it. A hidden item leaves the Tab chain and the
// accessibility tree, so the target is hidden; the scrim of a dialog or sheet shows a still image
// of it, taken while it was still shown (its own layers, such as elevation shadows, render only
// then). Bind the target's visibility to !hideTarget.
ShaderEffectSource {
    id: still
    property Item target: null
    property bool covered: false
    // The cover hides all of the target: no image is needed.
    property bool opaqueCover: false
    readonly property alias hideTarget: state.hidden

    QtObject {
        id: state
        property bool hidden: false
        // Frames to wait for: two with the image rendering live, one after it froze.
        property int framesLeft: 0
    }

    sourceItem: covered || state.hidden ? target : null
    live: state.framesLeft > 1
    visible: state.hidden && !opaqueCover

    onCoveredChanged: {
        if (covered) {
            state.framesLeft = 3
        } else {
            state.framesLeft = 0
            state.hidden = false
        }
    }

    Connections {
        target: state.framesLeft > 0 ? still.Window.window : null
        function onFrameSwapped() {
            if (state.framesLeft > 0 && --state.framesLeft === 0 && still.covered)
                state.hidden = true
        }
    }
}
