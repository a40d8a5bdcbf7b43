/*
 * Drives a shown view with simulated input and inspects its item tree for faults a user would
 * notice. The three checks report in text, and an empty result means nothing was found.
 * unnamedControls() and cutTexts() walk down from a root and skip whatever is not shown, while
 * outOfView() walks up from a single item. Positions in the reports are scene coordinates, the
 * same as the window's.
 */
#include "support/view_checks.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace vv::test {

void addActivationKeyRows()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Return") << Qt::Key_Return;
    QTest::newRow("Enter") << Qt::Key_Enter;
    QTest::newRow("Space") << Qt::Key_Space;
    QTest::newRow("Select") << Qt::Key_Select;
}

void clickItem(QQuickWindow *window, QQuickItem *item)
{
    // An 80 by 30 item at 100,50 in the scene is clicked at 140,65. Mapping the centre also takes
    // in scaling and scrolling by the items above.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

namespace {
bool shown(const QQuickItem *item)
{
    // isVisible() already reflects the parents, but opacity() is the item's own value. An opaque
    // item inside a fully transparent parent is caught only by walking up.
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    return true;
}

void collect(QQuickItem *item, QStringList &out)
{
    // Returning here skips the whole subtree, as nothing below a hidden item can be seen.
    if (!shown(item))
        return;
    // A control marked ignored is left out of the tree on purpose (its row speaks for it).
    const bool ignored = QQmlProperty(item, QStringLiteral("Accessible.ignored"), qmlContext(item)).read().toBool();
    // An ignored control is not reported itself, but its children are still visited below. Items
    // without an accessible interface are passed over the same way.
    if (QAccessibleInterface *a = ignored ? nullptr : QAccessible::queryAccessibleInterface(item)) {
        static const QList<QAccessible::Role> controls{QAccessible::Button, QAccessible::CheckBox,
                                                       QAccessible::EditableText, QAccessible::ListItem,
                                                       QAccessible::RadioButton};
        // A name of nothing but spaces counts as empty.
        if (controls.contains(a->role()) && a->text(QAccessible::Name).trimmed().isEmpty()) {
            const QPointF at = item->mapToScene(QPointF(0, 0));
            out << QStringLiteral("role %1 at %2,%3 (%4)")
                       .arg(int(a->role()))
                       .arg(at.x())
                       .arg(at.y())
                       .arg(item->objectName());
        }
    }
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}
} // namespace

QStringList unnamedControls(QQuickItem *root)
{
    QStringList out;
    if (root)
        collect(root, out);
    return out;
}

namespace {
void collectCut(QQuickItem *item, QStringList &out)
{
    if (!shown(item))
        return;
    // Matched by class name because the class is private to Qt; inherits() also accepts types
    // derived from it, such as Label. A text without width is left out.
    if (item->inherits("QQuickText") && item->width() > 0) {
        const QString text = item->property("text").toString();
        QString why;
        // "truncated" covers eliding and the line limit. The other case needs wrapMode 0, which is
        // no wrapping, and allows one pixel for rounding: in a box 120 wide, content of 120.5
        // passes and 122 is reported.
        if (item->property("truncated").toBool())
            why = QStringLiteral("elided");
        else if (item->property("wrapMode").toInt() == 0 && item->property("contentWidth").toReal() > item->width() + 1)
            why = QStringLiteral("wider than its box");
        // Blank text loses nothing by being cut, so it is not listed.
        if (!why.isEmpty() && !text.trimmed().isEmpty()) {
            const QPointF at = item->mapToScene(QPointF(0, 0));
            out << QStringLiteral("%1 (%2) at %3,%4").arg(text, why).arg(at.x()).arg(at.y());
        }
    }
    for (QQuickItem *child : item->childItems())
        collectCut(child, out);
}
} // namespace

QStringList cutTexts(QQuickItem *root)
{
    QStringList out;
    if (root)
        collectCut(root, out);
    return out;
}

namespace {
QString describeRect(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

QString outOfView(QQuickItem *item)
{
    if (!item || !item->window())
        return QStringLiteral("not shown in a window");
    // Compared in scene coordinates, so that the item, the window and each clipping ancestor share
    // one system.
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Half a pixel of rounding either way.
    auto holds = [&](const QRectF &outer) { return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect); };
    // With the half pixel allowed, a right edge at 1000.4 fits a window 1000 wide and one at
    // 1000.6 does not.
    const QRectF window(QPointF(0, 0), QSizeF(item->window()->size()));
    if (!holds(window))
        return item->objectName() + QStringLiteral(" at ") + describeRect(rect) + QStringLiteral(" leaves the window ")
               + describeRect(window);
    // An item may reach beyond an ancestor that does not clip, so those are skipped. The nearest
    // clipping ancestor that cuts the item is the one reported.
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (!above->clip())
            continue;
        const QRectF box = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
        if (!holds(box))
            return item->objectName() + QStringLiteral(" at ") + describeRect(rect) + QStringLiteral(" is cut by ")
                   + QString::fromLatin1(above->metaObject()->className()) + QLatin1Char(' ') + describeRect(box);
    }
    return {};
}

} // namespace vv::test
