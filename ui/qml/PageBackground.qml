import QtQuick
import Velvane

// The page gradient over the surface colour, tilted the other way for right-to-left text.
PageBackdrop {
    primary: Theme.primary
    surface: Theme.surface
    secondary: Theme.secondary
    dark: Theme.dark
    rightToLeft: Tr.rightToLeft
}
