/*
 * Sends simulated mouse clicks to a window and finds Qt Quick items by objectName, searching from
 * the window's content item.
 */
#include "OffscreenApp.h"

#include <QTest>

namespace panels_test {

void click(QWindow& window, QPointF point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(&window, button, modifiers, point.toPoint());
}

namespace {
// Depth first: an item is tested before its children, so the first match in childItems order wins.
QQuickItem* findUnder(QQuickItem* item, const QString& objectName) {
    if (item->objectName() == objectName) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findUnder(child, objectName)) return found;
    return nullptr;
}
}  // namespace

QQuickItem* findItem(QQuickWindow& window, const QString& objectName) {
    return findUnder(window.contentItem(), objectName);
}

}  // namespace panels_test
