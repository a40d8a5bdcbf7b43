#pragma once
// What view tests do to a shown view: click an item as a pointer would, and list the controls
// that an assistive tool would find without a name.
#include <QQuickItem>
#include <QStringList>

class QQuickWindow;
class QWindow;

namespace vv::test {

// A left click at the item's centre.
void clickItem(QQuickWindow *window, QQuickItem *item);

// Types the text key by key into the window's focused item, as a user types it (Latin-1 only).
void typeText(QWindow *window, const QString &text);

// A data column "key" (Qt::Key) with a row for each key that activates a focused control:
// Return, Enter, Space and Select.
void addActivationKeyRows();

// The first object of that type that an item below `root` (or `root` itself) holds, such as the
// controller or the model a view declares.
template <typename T> T *findObject(QQuickItem *root)
{
    if (!root)
        return nullptr;
    if (T *found = root->findChild<T *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    for (QQuickItem *child : root->childItems())
        if (T *found = findObject<T>(child))
            return found;
    return nullptr;
}

// Every visible push button, check box, switch, text field and list item below `root` whose
// accessible name is empty, as "role at x,y (objectName)".
QStringList unnamedControls(QQuickItem *root);

// Every visible text below `root` that does not show all of itself: elided or cut to its line
// count, or a single line running past its own width. As "text (why) at x,y".
QStringList cutTexts(QQuickItem *root);

// Empty when all of the item shows without scrolling: inside its window and inside every clipping
// item above it (a scrolled view's viewport). Else where it lies and what cuts it.
QString outOfView(QQuickItem *item);

} // namespace vv::test
