/*
 * Walks a window's accessibility tree depth first and gathers either the controls without a usable
 * name or the objects that match a role and a name. Both public functions fetch the window's root
 * interface and pass it with an empty list to a recursive helper, which appends matches with
 * parents ahead of their children.
 */
#include "support/accessibility.h"

#include <QAccessible>
#include <QQuickWindow>

namespace vv::test {

namespace {

bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

void collect(QAccessibleInterface *node, QStringList &found, int depth)
{
    // An invisible node ends the walk for its whole subtree. The root has depth 0, and the limit
    // stops the recursion below level 64 even if the tree loops back on itself.
    if (!node || !node->isValid() || depth > 64 || node->state().invisible)
        return;
    // Trimming makes a name of spaces alone count as empty.
    if (isControl(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty()) {
        const QObject *object = node->object();
        // The role is printed as its enum number. A node without a QObject is still reported, with
        // nothing after the colon.
        found.append(QStringLiteral("%1: %2")
                         .arg(int(node->role()))
                         .arg(object ? object->objectName() + QLatin1Char(' ')
                                           + QString::fromLatin1(object->metaObject()->className())
                                     : QString()));
    }
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), found, depth + 1);
}

void collectNamed(QAccessibleInterface *node, QAccessible::Role role, const QString &name, QList<QObject *> &found,
                  int depth)
{
    if (!node || !node->isValid() || depth > 64 || node->state().invisible)
        return;
    // The name must match exactly, including case and spaces. A match without a QObject is skipped
    // because there is no pointer to return.
    if (node->role() == role && node->text(QAccessible::Name) == name && node->object())
        found.append(node->object());
    for (int i = 0; i < node->childCount(); ++i)
        collectNamed(node->child(i), role, name, found, depth + 1);
}

} // namespace

QList<QObject *> accessibleControls(QQuickWindow *window, QAccessible::Role role, const QString &name)
{
    QList<QObject *> found;
    collectNamed(QAccessible::queryAccessibleInterface(window), role, name, found, 0);
    return found;
}

QStringList unnamedControls(QQuickWindow *window)
{
    QStringList found;
    collect(QAccessible::queryAccessibleInterface(window), found, 0);
    return found;
}

} // namespace vv::test
