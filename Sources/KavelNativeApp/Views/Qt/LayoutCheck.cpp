#include "KavelNativeApp/Views/Qt/LayoutCheck.h"

#include <QFont>
#include <QMetaObject>
#include <QQuickItem>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace kavel::views {
namespace {

bool isCard(const QQuickItem* item) {
    if (item->objectName() == QLatin1String("dayGroup") || item->objectName() == QLatin1String("tile")) return true;
    for (const QMetaObject* type = item->metaObject(); type; type = type->superClass())
        if (std::strncmp(type->className(), "Card_QMLTYPE", 12) == 0) return true;
    return false;
}

// What the item paints, in its own coordinates: a text's content may reach past its box.
QRectF paintedRect(const QQuickItem* item) {
    QRectF box(0, 0, item->width(), item->height());
    if (!item->inherits("QQuickText")) return box;
    const qreal width = item->property("contentWidth").toReal();
    const qreal height = item->property("contentHeight").toReal();
    const int hAlign = item->property("effectiveHorizontalAlignment").toInt();
    const int vAlign = item->property("verticalAlignment").toInt();
    qreal x = 0, y = 0;
    if (hAlign & Qt::AlignRight) x = box.width() - width;
    if (hAlign & Qt::AlignHCenter) x = (box.width() - width) / 2;
    if (vAlign & Qt::AlignBottom) y = box.height() - height;
    if (vAlign & Qt::AlignVCenter) y = (box.height() - height) / 2;
    return QRectF(x, y, width, height);
}

bool within(const QRectF& inner, const QRectF& outer) {
    constexpr qreal slack = 0.5;
    return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack &&
           inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

std::string describe(const QRectF& r) {
    return std::to_string(int(r.x())) + "," + std::to_string(int(r.y())) + " " + std::to_string(int(r.width())) + "x" +
           std::to_string(int(r.height()));
}

std::string label(const QQuickItem* item) {
    const QString text = item->property("text").toString();
    const char* kind = item->inherits("QQuickText") ? "text" : item->inherits("QQuickImage") ? "image" : "control";
    std::string name = kind;
    if (!item->objectName().isEmpty()) name += " " + item->objectName().toStdString();
    if (!text.isEmpty()) name += " '" + text.toStdString() + "'";
    return name;
}

// Inside a scroll area the bound is the area's width and its content's height: what is scrolled
// out of view is still on the page.
QRectF scrolledBounds(const QQuickItem* flickable, const QRectF& outer) {
    const auto* content = flickable->property("contentItem").value<QQuickItem*>();
    if (!content) return outer;
    const QRectF area = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
    const QRectF inner = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
    return QRectF(area.left(), std::min(area.top(), inner.top()), area.width(),
                  std::max(area.bottom(), inner.bottom()) - std::min(area.top(), inner.top()));
}

// A button (or a menu's face) narrower or lower than what it shows cuts its text: "Change" drawn
// as "C".
std::optional<std::string> clipped(const QQuickItem* item) {
    if (!item->inherits("QQuickAbstractButton") && !item->inherits("QQuickComboBox")) return std::nullopt;
    const auto* content = item->property("contentItem").value<QQuickItem*>();
    if (!content || !content->isVisible()) return std::nullopt;
    constexpr qreal slack = 0.5;
    const qreal width = item->property("availableWidth").toReal();
    const qreal height = item->property("availableHeight").toReal();
    if (content->implicitWidth() <= width + slack && content->implicitHeight() <= height + slack) return std::nullopt;
    return label(item) + " shows " + std::to_string(int(width)) + "x" + std::to_string(int(height)) + " of its " +
           std::to_string(int(content->implicitWidth())) + "x" + std::to_string(int(content->implicitHeight())) +
           " content";
}

// A spacer of a row: a bare item that draws nothing and only takes up room.
bool isSpacer(const QQuickItem* item) {
    return std::strcmp(item->metaObject()->className(), "QQuickItem") == 0 && item->childItems().isEmpty();
}

// The width a text could have where it sits. In a row: its own and what the row leaves free (its
// spacers, and the row's width beyond its items). Elsewhere: its holder's width less the same inset
// on both sides (a column's text may span the column).
qreal roomFor(const QQuickItem* text) {
    const QQuickItem* holder = text->parentItem();
    if (!holder) return text->width();
    if (holder->inherits("QQuickRowLayout") || holder->inherits("QQuickRow")) {
        qreal free = 0, left = holder->width(), right = 0;
        for (const QQuickItem* sibling : holder->childItems()) {
            if (!sibling->isVisible()) continue;
            if (isSpacer(sibling)) free += sibling->width();
            left = std::min(left, sibling->x());
            right = std::max(right, sibling->x() + sibling->width());
        }
        return text->width() + free + std::max<qreal>(0, left) + std::max<qreal>(0, holder->width() - right);
    }
    const qreal inset = std::max<qreal>(0, std::min(text->x(), holder->width() - text->x() - text->width()));
    return std::max(text->width(), holder->width() - 2 * inset);
}

// Whether the text, laid out `width` wide in its own font and wrapping, keeps to its line limit.
bool fitsIn(const QQuickItem* text, qreal width) {
    width -= text->property("leftPadding").toReal() + text->property("rightPadding").toReal();
    QString content = text->property("text").toString();
    content.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(content, text->property("font").value<QFont>());
    QTextOption option;
    option.setWrapMode(static_cast<QTextOption::WrapMode>(text->property("wrapMode").toInt()));
    layout.setTextOption(option);
    int lines = 0;
    bool fits = true;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        fits = fits && line.naturalTextWidth() <= width;
        ++lines;
    }
    layout.endLayout();
    return fits && lines <= text->property("maximumLineCount").toInt();
}

// A text cut short with an ellipsis: a name or a title squeezed to "H…" or to nothing is not
// shown. A text that keeps a set number of lines on purpose (a preview of a dictation, a one-line
// state) may end in an ellipsis only where it has no more room: "Rea…" with free room beside it
// is a layout that left the word no room.
bool cutShort(const QQuickItem* item) {
    if (!item->inherits("QQuickText") || !item->property("truncated").toBool()) return false;
    if (item->property("maximumLineCount").toInt() == INT_MAX) return true;
    constexpr qreal slack = 0.5;
    const qreal room = roomFor(item);
    return room > item->width() + slack && fitsIn(item, room);
}

void walk(const QQuickItem* item, const QRectF& window, const QQuickItem* card, std::vector<std::string>& problems) {
    if (!item->isVisible()) return;
    const bool text = item->inherits("QQuickText");
    const bool checked = text || item->inherits("QQuickImage") || item->inherits("QQuickControl");
    // A text squeezed to no width still paints its content, so it counts by what it shows.
    const bool drawn = text ? !item->property("text").toString().isEmpty() : item->width() > 0 && item->height() > 0;
    if (checked && drawn) {
        const QRectF painted = item->mapRectToScene(paintedRect(item));
        if (!within(painted, window))
            problems.push_back(label(item) + " " + describe(painted) + " outside the window or its scroll area " +
                               describe(window));
        else if (card) {
            const QRectF frame = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
            if (!within(painted, frame))
                problems.push_back(label(item) + " " + describe(painted) + " outside its card " + describe(frame));
        }
        if (cutShort(item)) problems.push_back(label(item) + " " + describe(painted) + " cut short");
        if (auto fault = clipped(item)) problems.push_back(*fault);
    }
    const QQuickItem* inner = isCard(item) ? item : card;
    const QRectF bounds = item->inherits("QQuickFlickable") ? scrolledBounds(item, window) : window;
    for (const QQuickItem* child : item->childItems()) walk(child, bounds, inner, problems);
}

void collect(const QQuickItem* item, std::vector<std::string>& texts) {
    if (!item->isVisible()) return;
    if (item->inherits("QQuickText")) texts.push_back(item->property("text").toString().toStdString());
    for (const QQuickItem* child : item->childItems()) collect(child, texts);
}

}  // namespace

std::vector<std::string> layoutProblems(QQuickItem* root, const QSizeF& window) {
    std::vector<std::string> problems;
    if (root) walk(root, QRectF(QPointF(0, 0), window), nullptr, problems);
    return problems;
}

std::vector<std::string> shownTexts(QQuickItem* root) {
    std::vector<std::string> texts;
    if (root) collect(root, texts);
    return texts;
}

}  // namespace kavel::views
