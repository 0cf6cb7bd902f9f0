/*
 * Sends one key press and its release to the X server that DISPLAY names, over a connection opened
 * and closed within the call.
 */
#include "XTestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace desktoptest {

bool pressAndReleaseKey(const char* keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(keysym));
    if (key != 0) {
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        // Sends both events and waits until the server has handled them, before the connection
        // goes.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return key != 0;
}

}  // namespace desktoptest
