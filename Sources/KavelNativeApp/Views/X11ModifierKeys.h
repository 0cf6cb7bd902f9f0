#pragma once
// The X server's key codes of the modifier keys (evdev layout) as the platform virtual key codes
// the settings store; Fn never reaches X, so it has none.
//
//   kavel::views::virtualKeyForX11KeyCode(108);   // 61, "Right Option" (Alt_R)
//
// Thread-safety: pure function.
#include <cstdint>
#include <optional>

namespace kavel::views {

std::optional<uint16_t> virtualKeyForX11KeyCode(uint32_t x11KeyCode);

}  // namespace kavel::views
