#pragma once
// Which keys are down, kept from raw press and release events that may come twice or not at all
// (a release under another program's grab, `xdotool key` sending two releases), and turned into
// the key events of KeyEventSource. A release of a key not down and a second delivery of a press
// (same key, same server time) are dropped. A press of a key already down means its release was
// lost: the true key state is read back, keys found up are released, and the press counts anew
// (after its missed release), so a lost release never swallows the next real press. Presses never
// seen are never made up: a key found down but not tracked stays untracked until it is pressed.
//
//   KeyStateTracker keys(codeForKey, readKeymap);
//   for (const KeyEvent& event : keys.press(xKey, time, repeat)) handler(event);
//   for (const KeyEvent& event : keys.resynchronise()) handler(event);   // the focus moved
//
// Thread-safety: none; one thread drives it.
#include "Platform/Desktop/KeyEventSource.h"

#include <array>
#include <bitset>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

class KeyStateTracker {
public:
    static constexpr int keyCount = 256;
    /// The source's code for an X key code (54–63 modifiers, 53 Escape, else `unmappedKeyCode`).
    using CodeForKey = std::function<uint16_t(int xKey)>;
    /// The keys that are down now, by X key code; nullopt when the state cannot be read.
    using KeymapReader = std::function<std::optional<std::bitset<keyCount>>()>;

    KeyStateTracker(CodeForKey codeForKey, KeymapReader readKeymap);

    /// A raw press; `time` is the server time of the event, `autoRepeat` its repeat flag.
    std::vector<KeyEvent> press(int xKey, unsigned long time, bool autoRepeat = false);
    /// A raw release.
    std::vector<KeyEvent> release(int xKey);
    /// Compares with the true key state (after a focus change, say): releases the keys found up.
    std::vector<KeyEvent> resynchronise();

    bool isDown(int xKey) const { return xKey >= 0 && xKey < keyCount && down_.test(static_cast<size_t>(xKey)); }
    /// The modifier flags of the keys held now.
    uint64_t flags() const;

private:
    void releaseKey(int xKey, std::vector<KeyEvent>& events);
    void resynchroniseInto(std::vector<KeyEvent>& events, int exceptKey);

    CodeForKey codeForKey_;
    KeymapReader readKeymap_;
    std::bitset<keyCount> down_;
    std::array<uint16_t, keyCount> codes_{};  // the code each held key was pressed with
    std::array<unsigned long, keyCount> pressTimes_{};
};

}  // namespace platform
