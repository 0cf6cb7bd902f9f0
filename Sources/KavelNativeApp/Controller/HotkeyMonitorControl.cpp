/*
 * Adapts the hotkey monitor to the controller's port by forwarding each monitor callback to the
 * handler of the same name on this object.
 */
#include "KavelNativeApp/Controller/HotkeyMonitorControl.h"

namespace kavel::app {

HotkeyMonitorControl::HotkeyMonitorControl(platform::MainExecutor& main, std::shared_ptr<platform::KeyEventSource> keys)
    : monitor_(main, std::move(keys)) {
    // The monitor calls the controller's handlers, which the controller installs on this port.
    monitor_.onPrepare = [this] {
        // The handler is looked up when the event comes, so the controller may install or replace
        // it after construction.
        if (onPrepare) onPrepare();
    };
    monitor_.onStart = [this] {
        if (onStart) onStart();
    };
    monitor_.onStop = [this] {
        if (onStop) onStop();
    };
    monitor_.onCancel = [this] {
        if (onCancel) onCancel();
    };
    // Without a handler the answer is false, which makes the monitor leave hands-free mode at
    // once.
    monitor_.onToggleStart = [this] { return onToggleStart ? onToggleStart() : false; };
    monitor_.onToggleStop = [this] {
        if (onToggleStop) onToggleStop();
    };
    monitor_.onEscapePressed = [this] {
        if (onEscapePressed) onEscapePressed();
    };
    monitor_.onKeyUpAfterEndedHold = [this] {
        if (onKeyUpAfterEndedHold) onKeyUpAfterEndedHold();
    };
    monitor_.onEndedHoldKeyUnwatched = [this] {
        if (onEndedHoldKeyUnwatched) onEndedHoldKeyUnwatched();
    };
}

}  // namespace kavel::app
