#pragma once
// What a screen reader finds in a window: the controls it could not name, and a control by its
// role and name.
#include <QAccessible>
#include <QList>
#include <QStringList>

class QQuickWindow;

namespace vv::test {

// Every visible interactive element (button, check box, radio button, text field, slider, dial,
// tab, list item) of the window's accessibility tree whose name is empty, as "role: object name".
QStringList unnamedControls(QQuickWindow *window);

// Every visible element of the window's accessibility tree with that role and name, as a screen
// reader would find it by what it announces.
QList<QObject *> accessibleControls(QQuickWindow *window, QAccessible::Role role, const QString &name);

} // namespace vv::test
