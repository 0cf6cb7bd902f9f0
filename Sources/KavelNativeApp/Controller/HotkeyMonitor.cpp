/*
 * Runs the state machine that turns raw key events into dictation callbacks. The key source's
 * handler posts each event to the main executor, where handle() splits it into modifier changes
 * and ordinary key presses. Two delayed tasks, armed when the target key goes down, take a hold
 * from pressed to prepared to active; release, another key or Escape cancels them. The flags that
 * record this progress are shared by both event paths and the tasks, which therefore check them
 * again when they run.
 */
#include "KavelNativeApp/Controller/HotkeyMonitor.h"

#include "KavelNativeApp/Controller/AppLog.h"

#include <chrono>
#include <string>

namespace kavel::app {

using platform::KeyEvent;
namespace Flag = platform::ModifierFlag;

HotkeyMonitor::HotkeyMonitor(platform::MainExecutor& main, std::shared_ptr<platform::KeyEventSource> keys)
    : main_(main), keys_(std::move(keys)), self_(std::make_shared<HotkeyMonitor*>(this)) {}

HotkeyMonitor::~HotkeyMonitor() {
    // Reset first: handlers and delayed tasks hold this cell weakly, so whatever is still queued
    // finds it expired instead of reaching a destroyed monitor.
    self_.reset();
    cancelTimers();
    if (monitoring_) keys_->stop();
}

// Left and right keys share one flag, as 54 and 55 do with command, so the result says that one of
// the pair is held, not which.
bool HotkeyMonitor::isModifierDown(uint16_t keyCode, uint64_t flags) {
    switch (keyCode) {
        case 54:
        case 55:
            return flags & Flag::command;
        case 56:
        case 60:
            return flags & Flag::shift;
        case 58:
        case 61:
            return flags & Flag::option;
        case 59:
        case 62:
            return flags & Flag::control;
        case 63:
            return flags & Flag::function;
        default:
            return false;
    }
}

void HotkeyMonitor::start() {
    if (monitoring_) return;
    const bool access = keys_->hasListenAccess();
    appLog(std::string("[hotkey] listen event access: ") + (access ? "true" : "false"));
    std::weak_ptr<HotkeyMonitor*> weak = self_;
    // The source's thread gets the executor by reference and reads no member of the monitor; the
    // monitor is reached only inside the posted job, once the weak pointer locks.
    platform::MainExecutor& main = main_;
    keys_->setDictationKey(targetKeyCode);
    // With a first start at 1, stop makes it 2 and the next start 3, so an event still carrying 1
    // is dropped.
    const uint64_t session = ++session_;
    monitoring_ = keys_->start([weak, &main, session](const KeyEvent& event) {
        main.post([weak, event, session] {
            // Still queued from before a restart: that key press belongs to whoever had the keys
            // then (a shortcut recorder taking the new key), not to this session.
            if (auto self = weak.lock(); self && (*self)->session_ == session) (*self)->handle(event);
        });
    });
    appLog(monitoring_ ? "[hotkey] event monitors started" : "[hotkey] failed to start event monitors");
}

void HotkeyMonitor::stop() {
    ++session_;
    cancelTimers();
    if (monitoring_) keys_->stop();
    monitoring_ = false;
    // A hold or hands-free recording under way ends here without onStop or onCancel, so the caller
    // must finish the dictation itself.
    targetKeyDown_ = otherKeyPressed_ = prepared_ = active_ = toggleActive_ = false;
    // The key of an ended hold may still be down (a quit, a key change, a shortcut recorder): its
    // release is no longer seen, so what waits for it must neither wait for ever nor take it as up.
    if (keyDownAfterEndedHold_) {
        keyDownAfterEndedHold_ = false;
        endedHoldKeyUnwatched_ = true;
        call(onEndedHoldKeyUnwatched);
    }
}

void HotkeyMonitor::handle(const KeyEvent& event) {
    if (event.kind == KeyEvent::Kind::flagsChanged)
        handleFlagsChanged(event.keyCode, event.flags);
    else
        handleKeyDown(event.keyCode);
}

void HotkeyMonitor::cancelTimers() {
    if (prepareWorkItem_) prepareWorkItem_->cancel();
    if (startWorkItem_) startWorkItem_->cancel();
    prepareWorkItem_.reset();
    startWorkItem_.reset();
}

// Both delays count from the key press, so a hold prepares at 0.15 s and starts 0.1 s later. A
// release at 0.20 s therefore ends in onCancel, one at 0.10 s in no callback.
void HotkeyMonitor::scheduleTimers() {
    std::weak_ptr<HotkeyMonitor*> weak = self_;
    prepareWorkItem_ = main_.postAfter(prepareDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        HotkeyMonitor& m = **self;
        if (m.targetKeyDown_ && !m.otherKeyPressed_ && !m.prepared_) {
            m.prepared_ = true;
            m.lastTapWasShort_ = false;
            appLog("[hotkey] prepared");
            call(m.onPrepare);
        }
    });
    startWorkItem_ = main_.postAfter(startDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        HotkeyMonitor& m = **self;
        if (m.targetKeyDown_ && !m.otherKeyPressed_ && !m.active_) {
            m.active_ = true;
            appLog("[hotkey] start");
            call(m.onStart);
        }
    });
}

// A started hold usually has both flags set, so active_ is tested first; the other order would
// cancel a recording that should stop.
void HotkeyMonitor::endHold() {
    if (active_) {
        active_ = false;
        call(onStop);
    } else if (prepared_) {
        prepared_ = false;
        call(onCancel);
    }
}

bool HotkeyMonitor::releaseHold() {
    if (!active_ || toggleActive_) return false;
    appLog("[hotkey] hold released before its key");
    cancelTimers();
    // As after another key: the key's real release then neither stops, cancels nor counts as a tap.
    otherKeyPressed_ = true;
    // Left set, this would make endHold() call onCancel when the key really goes up.
    prepared_ = false;
    lastTapWasShort_ = false;
    // Set before endHold(), so that an onStop handler asking whether the key is still down gets
    // the right answer.
    keyDownAfterEndedHold_ = true;
    endedHoldKeyUnwatched_ = false;
    endHold();
    return true;
}

void HotkeyMonitor::keyUpAfterEndedHold() {
    if (!keyDownAfterEndedHold_) return;
    keyDownAfterEndedHold_ = false;
    call(onKeyUpAfterEndedHold);
}

void HotkeyMonitor::handleFlagsChanged(uint16_t keyCode, uint64_t flags) {
    if (keyCode == targetKeyCode && isModifierDown(keyCode, flags)) {
        if (targetKeyDown_) return;  // repeated flags for a key already held
        targetKeyDown_ = true;
        endedHoldKeyUnwatched_ = false;
        otherKeyPressed_ = false;
        prepared_ = false;
        if (toggleActive_) {
            appLog("[hotkey] toggle stop via keypress");
            toggleActive_ = false;
            cancelTimers();
            call(onToggleStop);
            return;
        }
        const auto now = main_.now();
        // The window runs from the first tap's release to this press: released at 1.00 s and
        // pressed at 1.30 s is a double tap, pressed at 1.40 s is an ordinary hold.
        if (doubleTapEnabled && lastTapWasShort_ && lastTapUpTime_ &&
            std::chrono::duration<double>(now - *lastTapUpTime_).count() < doubleTapWindow) {
            appLog("[hotkey] double-tap → toggle start");
            lastTapWasShort_ = false;
            lastTapUpTime_.reset();
            toggleActive_ = true;
            cancelTimers();
            const bool started = onToggleStart ? onToggleStart() : false;
            // A handler that did not start hands-free recording must not leave the mode on, or the
            // next press would be swallowed as a toggle stop.
            if (!started) toggleActive_ = false;
            return;
        }
        appLog("[hotkey] target key " + std::to_string(keyCode) + " down");
        scheduleTimers();
        return;
    }
    if (keyCode == targetKeyCode) {
        appLog("[hotkey] target key " + std::to_string(keyCode) + " up");
        // Escape during a hold clears targetKeyDown_, so the release that follows is not taken for
        // a short tap.
        const bool wasDown = targetKeyDown_;
        targetKeyDown_ = false;
        cancelTimers();
        keyUpAfterEndedHold();
        // The release of the second tap arrives here and must not end the hands-free mode it has
        // just begun.
        if (toggleActive_) return;
        if (wasDown && !active_ && !prepared_ && !otherKeyPressed_) {
            lastTapWasShort_ = true;
            lastTapUpTime_ = main_.now();
        } else {
            lastTapWasShort_ = false;
        }
        endHold();
        return;
    }
    // Reached for a release as well as a press: Shift held from before and let go during the hold
    // also cancels it.
    if (!targetKeyDown_ || toggleActive_) return;
    appLog("[hotkey] canceled by other modifier key " + std::to_string(keyCode));
    otherKeyPressed_ = true;
    lastTapWasShort_ = false;
    cancelTimers();
    endHold();
}

void HotkeyMonitor::handleKeyDown(uint16_t keyCode) {
    if (keyCode == 53) {
        if (toggleActive_) {
            appLog("[hotkey] escape → cancel toggle");
            toggleActive_ = false;
            cancelTimers();
            call(onCancel);
        } else if (active_) {
            appLog("[hotkey] escape → cancel hold");
            active_ = false;
            targetKeyDown_ = false;
            cancelTimers();
            call(onCancel);
        } else {
            call(onEscapePressed);
        }
        return;
    }
    // Before 0.15 s nothing has been prepared, so a quick shortcut only cancels the timers and
    // calls no handler.
    if (!targetKeyDown_ || toggleActive_ || keyCode == targetKeyCode) return;
    appLog("[hotkey] canceled by other key");
    otherKeyPressed_ = true;
    lastTapWasShort_ = false;
    cancelTimers();
    endHold();
}

}  // namespace kavel::app
