#pragma once
// System-wide keyboard events as the hotkey monitor reads them: a modifier key changed (with the
// modifier flags after the change) or another key went down. Key codes and flag bits are the
// desktop's virtual ones the settings store (54–63 for the modifiers, 53 Escape):
//
//   flags: shift 1<<17, control 1<<18, option 1<<19, command 1<<20, function 1<<23
//
// Auto-repeated presses are never reported.
// Thread-safety: `start` and `stop` from one thread; the handler runs on the source's own thread.
#include <cstdint>
#include <functional>

namespace platform {

struct KeyEvent {
    enum class Kind { keyDown, flagsChanged };
    Kind kind = Kind::keyDown;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
};

namespace ModifierFlag {
inline constexpr uint64_t capsLock = 1ull << 16;
inline constexpr uint64_t shift = 1ull << 17;
inline constexpr uint64_t control = 1ull << 18;
inline constexpr uint64_t option = 1ull << 19;
inline constexpr uint64_t command = 1ull << 20;
inline constexpr uint64_t function = 1ull << 23;
}  // namespace ModifierFlag

/// Key code given to keys the monitor has no code for (letters, digits, …).
inline constexpr uint16_t unmappedKeyCode = 0xFFFF;

class KeyEventSource {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~KeyEventSource() = default;
    /// Starts delivering events; false when the source cannot listen (no display, no extension).
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    /// The dictation key, set before `start`: a source may keep that key from the focused program
    /// while it runs (a key that is no modifier would otherwise act there too).
    virtual void setDictationKey(uint16_t keyCode) { (void)keyCode; }
    /// Whether this process may observe keys system-wide.
    virtual bool hasListenAccess() const = 0;
};

}  // namespace platform
