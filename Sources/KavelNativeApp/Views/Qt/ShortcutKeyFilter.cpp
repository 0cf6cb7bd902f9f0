#include "KavelNativeApp/Views/Qt/ShortcutKeyFilter.h"

#include <QKeyEvent>

namespace kavel::views {

ShortcutKeyFilter::ShortcutKeyFilter(QWindow& window, ViewModel& model) : QObject(&window), model_(model) {
    window.installEventFilter(this);
}

bool ShortcutKeyFilter::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            // On X11 the native virtual key is the keysym, which the hotkey monitor's table maps.
            if (!key->isAutoRepeat() && key->nativeVirtualKey() != 0)
                model_.keyChanged(key->nativeVirtualKey(), event->type() == QEvent::KeyPress);
            break;
        }
        case QEvent::FocusOut:
        case QEvent::Hide:
            model_.stopShortcutRecording();
            break;
        default:
            break;
    }
    return false;  // the page still gets every event
}

}  // namespace kavel::views
