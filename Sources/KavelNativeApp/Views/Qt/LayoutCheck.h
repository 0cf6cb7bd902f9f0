#pragma once
// A check of a laid-out page: every text, picture and control must be drawn inside its window and
// inside the card (or history day group, or home figure tile) that holds it, no button may be
// narrower or lower than its content, and no text may be cut short with an ellipsis unless it keeps
// a set number of lines on purpose and has no room for more where it sits. The screenshots and the
// view tests run it.
//
//   for (const std::string& problem : kavel::views::layoutProblems(view.rootObject(), view.size()))
//       report(problem);   // "text 'Open System Settings' 512,300 158x16 outside its card 24,280 480x120"
//                          // "control changeShortcut 'Change' shows 10x17 of its 52x17 content"
//
// A text counts with the size of what it paints (its content), so a text wider than its item is
// caught too. Inside a scroll area the whole scrolled content counts as on the page. Thread-safety: GUI thread only.
#include <QSizeF>

#include <string>
#include <vector>

class QQuickItem;

namespace kavel::views {

std::vector<std::string> layoutProblems(QQuickItem* root, const QSizeF& window);
/// The texts of every visible text item under `root`, in tree order.
std::vector<std::string> shownTexts(QQuickItem* root);

}  // namespace kavel::views
