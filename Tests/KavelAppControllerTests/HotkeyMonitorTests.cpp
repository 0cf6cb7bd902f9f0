/*
 * Drives HotkeyMonitor with scripted key events on a virtual clock and compares the callbacks it
 * makes, in order, with an expected string. Harness turns each script token into a key event or a
 * step of the clock, and recorded calls gather in one list that the tests read. An event is handed
 * to the key source's handler and the executor is then drained, so the monitor has reacted before
 * the next token. Time passes only through the number tokens and advance(), which makes the timing
 * thresholds exact and repeatable.
 */
#include "KavelNativeApp/Controller/HotkeyMonitor.h"
#include "TestSupport/Hotkey/RecordedHotkeyCalls.h"
#include "TestSupport/Hotkey/ScriptedKeySource.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gtest/gtest.h>

#include <sstream>

using kavel::app::HotkeyMonitor;
using platform::KeyEvent;
namespace Flag = platform::ModifierFlag;

namespace {

struct Harness {
    // The executor and key source come before the monitor because members are initialised in
    // declaration order and the monitor is built from both.
    testsupport::VirtualClockExecutor main;
    // The real XInput2 source runs in KavelAppDesktopTests.
    std::shared_ptr<testsupport::ScriptedKeySource> keys = std::make_shared<testsupport::ScriptedKeySource>();
    HotkeyMonitor monitor{main, keys};
    std::vector<std::string> calls;
    bool toggleStarts = true;
    // The modifier mask as the keyboard would report it now. It outlives a single event, so a
    // letter sent during a hold still carries the function flag.
    uint64_t flags = 0;

    Harness() {
        monitor.targetKeyCode = 63;
        // The lambda reads toggleStarts when it is called, so a test can still change the answer
        // after construction.
        testsupport::recordHotkeyCalls(monitor, calls, [this] { return toggleStarts; });
        monitor.start();
    }

    void send(KeyEvent event) {
        keys->handler(event);
        // Runs what the event queued for the present moment. Delayed jobs, such as the prepare and
        // start of a hold, stay pending until advance() reaches them.
        main.runUntilIdle();
    }
    void modifier(uint16_t code, uint64_t flag, bool down) {
        // The event carries the whole mask after the change, not just the changed bit. A second
        // "fn+" therefore sends the same mask again, which is how the table produces repeated
        // key-down flags.
        flags = down ? (flags | flag) : (flags & ~flag);
        send({KeyEvent::Kind::flagsChanged, code, flags});
    }

    // Tokens: fn+ fn- (the dictation key), sh+ sh- (Shift), a (a letter), esc, and a number of
    // seconds to let pass.
    std::string run(const std::string& script) {
        std::istringstream in(script);
        for (std::string token; in >> token;) {
            if (token == "fn+")
                modifier(63, Flag::function, true);
            else if (token == "fn-")
                modifier(63, Flag::function, false);
            else if (token == "sh+")
                modifier(56, Flag::shift, true);
            else if (token == "sh-")
                modifier(56, Flag::shift, false);
            else if (token == "a")
                send({KeyEvent::Kind::keyDown, platform::unmappedKeyCode, flags});
            else if (token == "esc")
                send({KeyEvent::Kind::keyDown, 53, flags});
            else
                main.advance(std::stod(token));
        }
        // The list is not emptied between runs: a second run() returns the earlier calls too
        // unless the test clears calls first.
        std::string joined;
        for (const auto& c : calls) joined += (joined.empty() ? "" : " ") + c;
        return joined;
    }
};

}  // namespace

TEST(HotkeyMonitor, StateMachineTable) {
    struct Case {
        const char* name;
        const char* script;
        const char* expected;
        // The default lets a row leave this out, so just the row that disables double taps names
        // it.
        bool doubleTap = true;
    };
    // The rows pin the thresholds from both sides: a release at 0.1 s calls nothing, at 0.2 s it
    // has prepared, at 0.3 s it has started. The double-tap window runs from the release, not the
    // first press: "fn+ 0.1 fn- 0.3 fn+" is 0.4 s from press to press and still counts within 0.35
    // s. In the repeated-flags row the last repeat is 0.1 s before the release, so start is
    // reached only if the hold is timed from the first press.
    const Case cases[] = {
        {"hold records and release stops", "fn+ 0.3 fn-", "prepare start stop"},
        {"release after prepare cancels", "fn+ 0.2 fn-", "prepare cancel"},
        {"short tap alone calls nothing", "fn+ 0.1 fn- 1", ""},
        {"double tap within 0.35 s starts hands-free", "fn+ 0.1 fn- 0.3 fn+ 0.5 fn-", "toggleStart"},
        {"second press after 0.4 s is an ordinary hold", "fn+ 0.1 fn- 0.4 fn+ 0.1 fn-", ""},
        {"a tap that prepared does not count for a double tap", "fn+ 0.2 fn- 0.1 fn+ 0.3 fn-",
         "prepare cancel prepare start stop"},
        {"double tap disabled", "fn+ 0.1 fn- 0.2 fn+ 0.3 fn-", "prepare start stop", false},
        {"press in hands-free mode stops it; its release changes nothing", "fn+ 0.1 fn- 0.2 fn+ 0.1 fn- 2 fn+ 0.5 fn-",
         "toggleStart toggleStop"},
        {"escape in hands-free mode cancels", "fn+ 0.1 fn- 0.2 fn+ 0.1 fn- 1 esc", "toggleStart cancel"},
        {"shift during a recording hold stops, its release cancels", "fn+ 0.3 sh+ sh- fn-",
         "prepare start stop cancel"},
        {"a letter before 0.15 s ends the hold silently", "fn+ 0.1 a 0.5 fn-", ""},
        {"a letter during recording stops (transcribed, not discarded); the release then cancels", "fn+ 0.3 a 0.5 fn-",
         "prepare start stop cancel"},
        {"escape while recording cancels, release cancels again", "fn+ 0.3 esc fn-", "prepare start cancel cancel"},
        {"escape while idle", "esc", "escape"},
        {"escape while only prepared", "fn+ 0.2 esc fn-", "prepare escape cancel"},
        {"repeated key-down flags are ignored", "fn+ 0.1 fn+ 0.1 fn+ 0.1 fn-", "prepare start stop"},
        {"other modifiers while idle are ignored", "sh+ sh- 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per row keeps a hold, a pending tap or hands-free mode from leaking into
        // the next script.
        Harness h;
        h.monitor.doubleTapEnabled = c.doubleTap;
        EXPECT_EQ(h.run(c.script), c.expected);
    }
}

TEST(HotkeyMonitor, ToggleStartThatStartsNothingLeavesHandsFreeMode) {
    Harness h;
    // With a false answer the monitor must drop hands-free mode again; if it kept the mode, the
    // next press would give toggleStop instead of a new hold.
    h.toggleStarts = false;
    EXPECT_EQ(h.run("fn+ 0.1 fn- 0.2 fn+ 0.1 fn-"), "toggleStart");
    h.calls.clear();
    // The 0.5 s wait is longer than the double-tap window, so this press cannot pair with the
    // previous one.
    EXPECT_EQ(h.run("0.5 fn+ 0.3 fn-"), "prepare start stop") << "the next press is a hold, not a toggle stop";
}

TEST(HotkeyMonitor, HandsFreeModeEndedFromOutsideMakesTheNextPressAHold) {
    Harness h;
    EXPECT_EQ(h.run("fn+ 0.1 fn- 0.2 fn+ 0.1 fn-"), "toggleStart");
    EXPECT_TRUE(h.monitor.toggleActive());
    h.monitor.setToggleActive(false);  // the indicator stopped the hands-free dictation
    h.calls.clear();
    EXPECT_EQ(h.run("0.5 fn+ 0.3 fn-"), "prepare start stop");
}

TEST(HotkeyMonitor, ModifierTableAndCapsLockNeverDictates) {
    EXPECT_TRUE(HotkeyMonitor::isModifierDown(54, Flag::command));
    EXPECT_TRUE(HotkeyMonitor::isModifierDown(60, Flag::shift));
    EXPECT_TRUE(HotkeyMonitor::isModifierDown(61, Flag::option));
    EXPECT_TRUE(HotkeyMonitor::isModifierDown(62, Flag::control));
    EXPECT_TRUE(HotkeyMonitor::isModifierDown(63, Flag::function));
    EXPECT_FALSE(HotkeyMonitor::isModifierDown(63, Flag::command));
    // Even with every flag bit set, key 57 is not seen as down, so as a dictation key it cannot
    // begin a hold.
    EXPECT_FALSE(HotkeyMonitor::isModifierDown(57, ~0ull));
    Harness h;
    h.monitor.targetKeyCode = 57;
    h.send({KeyEvent::Kind::flagsChanged, 57, Flag::capsLock});
    h.main.advance(1);
    EXPECT_TRUE(h.calls.empty());
}

TEST(HotkeyMonitor, StopResetsTheHoldAndCallsNothing) {
    Harness h;
    // At 0.2 s prepare has run and start is still waiting. stop() has to withdraw that job:
    // otherwise the next second of clock time would add "start", and pendingCount() would not be
    // 0.
    h.run("fn+ 0.2");
    h.monitor.stop();
    h.main.advance(1);
    EXPECT_EQ(h.calls, std::vector<std::string>{"prepare"});
    EXPECT_FALSE(h.monitor.isRunning());
    EXPECT_EQ(h.main.pendingCount(), 0);
}
