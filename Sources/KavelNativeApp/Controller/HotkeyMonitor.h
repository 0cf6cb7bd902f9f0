#pragma once
// Turns presses of one modifier key, seen anywhere on the desktop, into dictation commands:
// hold to talk (prepare after 0.15 s, start after 0.25 s, stop on release), a double tap for
// hands-free recording, Escape to cancel, and a silent cancel when another key joins the hold (so
// shortcuts that use the modifier never dictate).
//
//   kavel::app::HotkeyMonitor monitor(mainExecutor, keySource);
//   monitor.onStart = [&] { recorder.start(); };
//   monitor.onToggleStart = [&] { return startHandsFree(); };   // false: nothing started
//   monitor.targetKeyCode = 63;
//   monitor.start();
//
// Events arrive on the key source's thread and are handled on the main executor. `onToggleStart`
// reports whether hands-free recording really started; when it did not, hands-free mode is left
// again at once, so the next press starts an ordinary hold instead of being taken for a stop.
// Events still queued when the monitor stops (or restarts for a new key) are dropped: a key press
// that a shortcut recorder took while the old session ran never reaches the new one.
// Thread-safety: construct, configure and drive on the main executor's thread; callbacks run there.
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/KeyEventSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kavel::app {

class HotkeyMonitor {
public:
    HotkeyMonitor(platform::MainExecutor& main, std::shared_ptr<platform::KeyEventSource> keys);
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    std::function<void()> onPrepare;
    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onCancel;
    std::function<bool()> onToggleStart;
    std::function<void()> onToggleStop;
    std::function<void()> onEscapePressed;
    /// The key of a hold that `releaseHold` ended went up.
    std::function<void()> onKeyUpAfterEndedHold;
    /// The monitor stopped while that key was down: its release will not be seen.
    std::function<void()> onEndedHoldKeyUnwatched;
    uint16_t targetKeyCode = 55;
    bool doubleTapEnabled = true;

    static constexpr double prepareDelay = 0.15;
    static constexpr double startDelay = 0.25;
    static constexpr double doubleTapWindow = 0.35;

    void start();
    void stop();
    bool isRunning() const { return monitoring_; }
    /// Hands-free mode; the floating indicator's stop and cancel end it from outside.
    bool toggleActive() const { return toggleActive_; }
    void setToggleActive(bool active) { toggleActive_ = active; }
    /// Ends a hold that records as if its key were released (`onStop`); the rest of that press,
    /// up to its real release, counts for nothing. False when no hold records.
    bool releaseHold();
    /// The key of a hold that `releaseHold` ended is still down.
    bool keyDownAfterEndedHold() const { return keyDownAfterEndedHold_; }
    /// The monitor stopped while that key was down, and the dictation key has not been pressed since:
    /// whether it is still held is not known.
    bool endedHoldKeyUnwatched() const { return endedHoldKeyUnwatched_; }

    /// Whether the flags hold the modifier of `keyCode` (Caps Lock and unknown codes: never).
    static bool isModifierDown(uint16_t keyCode, uint64_t flags);

    /// Handles one event on the main thread (the source's events come through here).
    void handle(const platform::KeyEvent& event);

private:
    void handleFlagsChanged(uint16_t keyCode, uint64_t flags);
    void handleKeyDown(uint16_t keyCode);
    void scheduleTimers();
    void cancelTimers();
    void endHold();
    void keyUpAfterEndedHold();
    static void call(const std::function<void()>& callback) {
        if (callback) callback();
    }

    platform::MainExecutor& main_;
    std::shared_ptr<platform::KeyEventSource> keys_;
    std::shared_ptr<HotkeyMonitor*> self_;  // jobs and handlers hold it weakly
    bool monitoring_ = false;
    std::shared_ptr<platform::ScheduledTask> prepareWorkItem_;
    std::shared_ptr<platform::ScheduledTask> startWorkItem_;
    bool targetKeyDown_ = false;
    bool otherKeyPressed_ = false;
    bool prepared_ = false;
    bool active_ = false;
    std::optional<platform::MainExecutor::Clock::time_point> lastTapUpTime_;
    bool lastTapWasShort_ = false;
    bool toggleActive_ = false;
    uint64_t session_ = 0;  // one per start and stop: events queued by an earlier session are dropped
    bool keyDownAfterEndedHold_ = false;
    bool endedHoldKeyUnwatched_ = false;
};

}  // namespace kavel::app
