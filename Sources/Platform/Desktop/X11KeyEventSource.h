#pragma once
// KeyEventSource on X11: XInput2 raw key events of the master keyboards, selected on the root
// window over a connection of its own, so every key of the session is seen whichever window has
// the focus. The modifier codes and flags are rebuilt from which keys are down:
//
//   Super_L 55, Super_R 54, Shift_L 56, Shift_R 60, Alt_L 58, Alt_R / AltGr 61,
//   Control_L 59, Control_R 62, Caps_Lock 57, Menu 63 (stands for Fn, which X11 never sees),
//   Escape 53 (key down); every other key: a key down with `unmappedKeyCode`.
//
// Auto-repeat presses (and presses of a key already down) are dropped.
// Thread-safety: start/stop from one thread; the handler runs on the source's reader thread.
#include "Platform/Desktop/KeyEventSource.h"

#include <atomic>
#include <string>
#include <thread>

namespace platform {

class X11KeyEventSource final : public KeyEventSource {
public:
    /// `displayName` empty: the DISPLAY of the environment.
    explicit X11KeyEventSource(std::string displayName = {});
    ~X11KeyEventSource() override;

    bool start(Handler handler) override;
    void stop() override;
    bool hasListenAccess() const override;

    /// The code this source reports for an X keysym (modifiers and Escape), or `unmappedKeyCode`.
    static uint16_t keyCodeForKeysym(unsigned long keysym);

private:
    void run(Handler handler, void* display, int opcode, int wakeFd);

    std::string displayName_;
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace platform
