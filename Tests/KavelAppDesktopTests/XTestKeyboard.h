#pragma once
// Key presses through XTest, of the key that carries a keysym itself. xdotool would press Super_L
// before Super_R, for the modifier it takes Super_R to need. Kept out of Qt's translation units:
// Xlib's macros clash with Qt's headers.
namespace desktoptest {

/// Presses and releases the first key whose keysym is `keysym` ("Alt_L", "Menu"); false when the
/// display or the key is missing.
bool pressAndReleaseKey(const char* keysym);

}  // namespace desktoptest
