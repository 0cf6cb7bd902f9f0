/*
 * Maps nine fixed X11 key codes to virtual key codes through one switch, with left and right keys
 * kept apart.
 */
#include "KavelNativeApp/Views/X11ModifierKeys.h"

namespace kavel::views {

std::optional<uint16_t> virtualKeyForX11KeyCode(uint32_t x11KeyCode) {
    switch (x11KeyCode) {
        case 50:
            return 56;  // Shift_L
        case 62:
            return 60;  // Shift_R
        case 37:
            return 59;  // Control_L
        case 105:
            return 62;  // Control_R
        case 64:
            return 58;  // Alt_L
        case 108:
            return 61;  // Alt_R, ISO_Level3_Shift
        case 133:
            return 55;  // Super_L
        case 134:
            return 54;  // Super_R
        case 66:
            return 57;  // Caps_Lock
        // Ordinary keys and unlisted codes land here, so callers must test the result before using
        // it.
        default:
            return std::nullopt;
    }
}

}  // namespace kavel::views
