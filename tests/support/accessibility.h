#pragma once
// What a screen reader finds in a window: the controls it could not name.
#include <QStringList>

class QQuickWindow;

namespace vv::test {

// Every visible interactive element (button, check box, radio button, text field, slider, dial,
// tab, list item) of the window's accessibility tree whose name is empty, as "role: object name".
QStringList unnamedControls(QQuickWindow *window);

} // namespace vv::test
