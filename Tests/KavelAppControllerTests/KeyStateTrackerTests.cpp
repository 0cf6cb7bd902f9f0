/*
 * Tests how KeyStateTracker turns raw key presses and releases, some repeated or lost, into clean
 * key events, first alone and then in front of the real HotkeyMonitor. RawKeys plays the keyboard:
 * a script changes its true state and, unless the event is lost, also tells the tracker. The
 * tracker can see the true state only through the keymap reader, whose calls are counted.
 * MonitorOnRawKeys passes the resulting events to the monitor on a virtual clock and records its
 * callbacks.
 */
#include "KavelNativeApp/Controller/HotkeyMonitor.h"
#include "Platform/Desktop/KeyStateTracker.h"
#include "TestSupport/Hotkey/RecordedHotkeyCalls.h"
#include "TestSupport/Hotkey/ScriptedKeySource.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gtest/gtest.h>

#include <sstream>

using kavel::app::HotkeyMonitor;
using platform::KeyEvent;
using platform::KeyStateTracker;

namespace {

// X key codes of the test server's keymap and the codes the X11 source gives them.
constexpr int xEscape = 9, xAltL = 64, xShiftL = 50, xMenu = 135, xLetterA = 38;

// Keys outside the table get unmappedKeyCode, which the expected strings show as 65535; the letter
// key relies on this.
uint16_t codeFor(int xKey) {
    switch (xKey) {
        case xEscape:
            return 53;
        case xAltL:
            return 58;
        case xShiftL:
            return 56;
        case xMenu:
            return 63;
        default:
            return platform::unmappedKeyCode;
    }
}

// Raw events in, the source's key events out, against a keyboard whose true state follows the script.
struct RawKeys {
    // What is physically down, which differs from the tracker's view once an event is lost.
    std::bitset<KeyStateTracker::keyCount> actual;
    // Lets the table check not just the events but that the keymap is read only when the tracker's
    // own state leaves a doubt.
    int keymapReads = 0;
    // Stands for the server time of a press. A new press raises it first; the "=" token reuses it,
    // and that equal time is what marks the same press delivered again.
    unsigned long time = 1000;
    // The reader captures this, so a RawKeys must stay where it was built: a copy's tracker would
    // read the original's keyboard.
    KeyStateTracker tracker{codeFor, [this] {
                                ++keymapReads;
                                return std::optional(actual);
                            }};

    // Tokens, for X key k: "+k" press (at a new server time), "=k" the same press delivered again,
    // "*k" an auto-repeat press, "-k" release, "~k" a release whose event is lost, "^k" a press
    // whose event is lost, "focus" a change of the active window.
    std::vector<KeyEvent> feed(const std::string& script) {
        std::vector<KeyEvent> out;
        std::istringstream in(script);
        for (std::string token; in >> token;) {
            std::vector<KeyEvent> events;
            if (token == "focus") {
                events = tracker.resynchronise();
            } else {
                const int key = std::stoi(token.substr(1));
                const auto index = static_cast<size_t>(key);
                // The true state changes before the tracker is told, because a press may make it
                // read the keymap during the call. Set afterwards, the key being pressed would be
                // found up. For "^" and "~" nothing else happens, which is what makes the event
                // lost.
                if (token[0] == '+' || token[0] == '^') actual.set(index);
                if (token[0] == '-' || token[0] == '~') actual.reset(index);
                if (token[0] == '+') events = tracker.press(key, ++time);
                if (token[0] == '=') events = tracker.press(key, time);
                if (token[0] == '*') events = tracker.press(key, ++time, true);
                if (token[0] == '-') events = tracker.release(key);
            }
            out.insert(out.end(), events.begin(), events.end());
        }
        return out;
    }
    std::string run(const std::string& script) {
        std::string joined;
        for (const KeyEvent& e : feed(script)) {
            joined += joined.empty() ? "" : " ";
            // Alt going down prints as "mod 58/8": key code 58 and, after the shift by 16,
            // option's flag 8.
            joined += (e.kind == KeyEvent::Kind::keyDown ? "key " : "mod ") + std::to_string(e.keyCode) + "/" +
                      std::to_string(e.flags >> 16);
        }
        return joined;
    }
};

// The trailing space ends the token, so results can be joined directly with each other, with
// seconds or with "focus".
std::string raw(int xKey, char kind = '+') {
    return std::string(1, kind) + std::to_string(xKey) + " ";
}

}  // namespace

// flags >> 16: option 8, shift 2, function 128.
TEST(KeyStateTracker, RepeatedAndLostEventsTable) {
    struct Case {
        const char* name;
        std::string script;
        const char* expected;
        int keymapReads;
    };
    // In the focus row, Alt gives flags 8 and Shift makes them 8 + 2 = 10; Alt's release is lost,
    // so the re-read reports "mod 58/2". Where a new Escape press triggers the re-read, the
    // overdue Alt release must come out before the Escape, or Escape would still carry Alt's flag.
    const Case cases[] = {
        {"press and release of a modifier", raw(xAltL) + raw(xAltL, '-'), "mod 58/8 mod 58/0", 0},
        {"a second release (xdotool key) is dropped", raw(xAltL) + raw(xAltL, '-') + raw(xAltL, '-'),
         "mod 58/8 mod 58/0", 0},
        {"a release of a key never pressed is dropped", raw(xShiftL, '^') + raw(xShiftL, '-'), "", 0},
        {"the same press delivered twice counts once", raw(xMenu) + raw(xMenu, '='), "mod 63/128", 0},
        {"auto-repeat presses are dropped", raw(xAltL) + raw(xAltL, '*'), "mod 58/8", 0},
        {"other keys go down with the modifiers held", raw(xShiftL) + raw(xLetterA) + raw(xEscape),
         "mod 56/2 key 65535/2 key 53/2", 0},
        {"a non-modifier's release reports nothing", raw(xEscape) + raw(xEscape, '-'), "key 53/0", 0},
        {"Escape pressed again after a lost release counts", raw(xEscape) + raw(xEscape, '~') + raw(xEscape),
         "key 53/0 key 53/0", 1},
        {"a modifier pressed again after a lost release is released first", raw(xAltL) + raw(xAltL, '~') + raw(xAltL),
         "mod 58/8 mod 58/0 mod 58/8", 1},
        {"the re-read releases other keys found up",
         raw(xAltL) + raw(xEscape) + raw(xEscape, '~') + raw(xAltL, '~') + raw(xEscape),
         "mod 58/8 key 53/8 mod 58/0 key 53/0", 1},
        {"the re-read keeps keys still down", raw(xAltL) + raw(xEscape) + raw(xEscape, '~') + raw(xEscape),
         "mod 58/8 key 53/8 key 53/8", 1},
        {"a focus change releases the keys found up", raw(xAltL) + raw(xShiftL) + raw(xAltL, '~') + "focus",
         "mod 58/8 mod 56/10 mod 58/2", 1},
        {"a key found down but never pressed stays unreported",
         raw(xAltL) + raw(xAltL, '~') + raw(xShiftL, '^') + "focus " + raw(xShiftL, '-'), "mod 58/8 mod 58/0", 1},
        {"the late release of a key already re-read is dropped",
         raw(xAltL) + raw(xAltL, '~') + "focus " + raw(xAltL, '-'), "mod 58/8 mod 58/0", 1},
        {"a focus change with every key as tracked reports nothing", raw(xAltL) + "focus", "mod 58/8", 1},
        {"nothing held: a focus change reads nothing", "focus", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no key down and a read count of 0.
        RawKeys keys;
        EXPECT_EQ(keys.run(c.script), c.expected);
        EXPECT_EQ(keys.keymapReads, c.keymapReads);
    }
}

namespace {

// The tracker's events into the real hotkey monitor, as the X11 source delivers them.
struct MonitorOnRawKeys {
    testsupport::VirtualClockExecutor main;
    std::shared_ptr<testsupport::ScriptedKeySource> source = std::make_shared<testsupport::ScriptedKeySource>();
    HotkeyMonitor monitor{main, source};
    RawKeys keys;
    std::vector<std::string> calls;

    explicit MonitorOnRawKeys(uint16_t target) {
        // The target is set before start(), since the source is given the dictation key by the
        // time it starts.
        monitor.targetKeyCode = target;
        testsupport::recordHotkeyCalls(monitor, calls);
        monitor.start();
    }
    // Raw tokens as in RawKeys, plus a number of seconds to let pass.
    std::string run(const std::string& script) {
        std::istringstream in(script);
        for (std::string token; in >> token;) {
            // Raw tokens begin with a sign or are the word "focus", so a leading digit can only
            // mean seconds.
            if (token[0] >= '0' && token[0] <= '9') {
                main.advance(std::stod(token));
                continue;
            }
            // Tokens are fed one at a time so that clock steps fall between them; keys keeps its
            // state from one feed() to the next. One token can yield several events, and they
            // reach the monitor in the tracker's order.
            for (const KeyEvent& event : keys.feed(token)) source->handler(event);
            main.runUntilIdle();
        }
        std::string joined;
        for (const auto& c : calls) joined += (joined.empty() ? "" : " ") + c;
        return joined;
    }
};

}  // namespace

TEST(KeyStateTracker, TheHotkeyMonitorSeesEachKeyOnce) {
    struct Case {
        const char* name;
        uint16_t target;
        std::string script;
        const char* expected;
    };
    // xdotool's key command releases twice; Alt+Escape under the window manager's grab loses the
    // release of Escape when raw events stop during grabs.
    const std::string tap = raw(xAltL) + "0.05 " + raw(xAltL, '-') + raw(xAltL, '-');
    // Start is reached at 0.3 s, Escape cancels, and the first Alt release cancels again; the
    // tracker drops the second release. Escape is then still down for the tracker, so its press in
    // the next hold must be recognised as new. If it were dropped as a repeat, that hold would end
    // in "stop". The final 0.5 s keeps the next press outside the double-tap window.
    const std::string cancelledHold =
        raw(xAltL) + "0.3 " + raw(xEscape) + raw(xEscape, '~') + "0.05 " + raw(xAltL, '-') + raw(xAltL, '-') + "0.5 ";
    const Case cases[] = {
        {"a double tap with double releases starts hands-free", 58, tap + "0.1 " + tap, "toggleStart"},
        {"a hold with a double release stops without a cancel", 58,
         raw(xAltL) + "0.3 " + raw(xAltL, '-') + raw(xAltL, '-') + "1", "prepare start stop"},
        {"Escape cancels two holds in a row although its release was lost", 58, cancelledHold + cancelledHold,
         "prepare start cancel cancel prepare start cancel cancel"},
        {"Escape cancels hands-free mode after a lost Escape release", 58,
         cancelledHold + tap + "0.1 " + tap + "1 " + raw(xEscape), "prepare start cancel cancel toggleStart cancel"},
        {"the Menu key as Fn holds and stops once", 63, raw(xMenu) + raw(xMenu, '=') + "0.3 " + raw(xMenu, '-') + "1",
         "prepare start stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built per row, since a lost release would otherwise leave a key down for the next
        // script.
        MonitorOnRawKeys m(c.target);
        EXPECT_EQ(m.source->dictationKey, c.target) << "the source learns the dictation key before it starts";
        EXPECT_EQ(m.run(c.script), c.expected);
    }
}
