#pragma once
// Hands every key press and release of a page window to the view model's shortcut recorders, by
// the X keysym the platform reports, before any item of the page sees it. The page's own key
// handlers would hear only the item that has the focus, and the QML key event carries no native
// key on every Qt version. A window that loses the keyboard or is hidden ends a recording, so the
// hotkey monitor, paused while a shortcut is recorded, never stays paused behind it.
//
//   auto window = std::make_unique<QQuickView>();
//   new ShortcutKeyFilter(*window, model);   // owned by the window
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Views/Qt/ViewModel.h"

#include <QObject>
#include <QWindow>

namespace kavel::views {

class ShortcutKeyFilter final : public QObject {
public:
    ShortcutKeyFilter(QWindow& window, ViewModel& model);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ViewModel& model_;
};

}  // namespace kavel::views
