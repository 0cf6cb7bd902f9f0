#pragma once
// KeyEventSource on X11: XInput2 raw key events of the master keyboards, selected on the root
// window over a connection of its own, so every key of the session is seen whichever window has
// the focus. The modifier codes and flags are rebuilt from which keys are down:
//
//   Super_L 55, Super_R 54, Shift_L 56, Shift_R 60, Alt_L 58, Alt_R / AltGr 61,
//   Control_L 59, Control_R 62, Caps_Lock 57, Menu 63 (stands for Fn, which X11 never sees),
//   Escape 53 (key down); every other key: a key down with `unmappedKeyCode`.
//
// XInput 2.2 is asked for: a client of 2.0 gets no raw events while another client holds a grab
// (an open context menu, a window-manager shortcut). Key state comes from a KeyStateTracker, which
// drops repeated presses and releases and re-reads the key state when it looks wrong and whenever
// the active window changes. A dictation key that is no X modifier (Menu) is grabbed on the root
// window while the source runs, so it does not also act in the focused program: with any
// modifiers, or, when another program holds some combination of it, with the plain states a user
// has (none, Caps Lock, Num Lock, both). Below XInput 2.2 nothing is grabbed, because there the
// grab would keep the key's release from the raw events. Modifier keys are only listened to, and
// keep working in other programs' shortcuts.
// Thread-safety: start/stop from one thread; the handler runs on the source's reader thread.
#include "Platform/Desktop/KeyEventSource.h"

#include <string>
#include <thread>
#include <vector>

namespace platform {

class X11KeyEventSource final : public KeyEventSource {
public:
    /// `displayName` empty: the DISPLAY of the environment. `xinputMinorVersion` is the XInput 2
    /// minor version asked for (tests ask for 0 to see what an old server gives).
    explicit X11KeyEventSource(std::string displayName = {}, int xinputMinorVersion = 2);
    ~X11KeyEventSource() override;

    bool start(Handler handler) override;
    void stop() override;
    bool hasListenAccess() const override;
    void setDictationKey(uint16_t keyCode) override { dictationKey_ = keyCode; }

    /// Whether the running source holds the grab of the dictation key.
    bool holdsKeyGrab() const { return !grabbedKeys_.empty(); }

    /// The code this source reports for an X keysym (modifiers and Escape), or `unmappedKeyCode`.
    static uint16_t keyCodeForKeysym(unsigned long keysym);
    /// The keysyms (unshifted) of the keys down on the display now; empty without a display.
    static std::vector<unsigned long> keysymsDown(const std::string& displayName = {});

private:
    void run(Handler handler, void* display, int opcode, int wakeFd);
    void grabDictationKey(void* display);
    void releaseGrab();

    /// One passive grab this source holds: an X key with one modifier state (or any modifiers).
    struct KeyGrab {
        uint8_t key;
        uint16_t modifiers;
    };

    std::string displayName_;
    int xinputMinorVersion_;
    uint16_t dictationKey_ = unmappedKeyCode;
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
    void* grabConnection_ = nullptr;  // xcb_connection_t, for checked grab requests
    unsigned long grabRoot_ = 0;
    std::vector<KeyGrab> grabbedKeys_;
};

}  // namespace platform
