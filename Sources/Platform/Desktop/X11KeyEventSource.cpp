#include "Platform/Desktop/X11KeyEventSource.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <bitset>

namespace platform {
namespace {

uint64_t flagsFor(const std::bitset<64>& modifiersDown) {
    uint64_t flags = 0;
    auto down = [&](int code) { return modifiersDown.test(static_cast<size_t>(code - 54)); };
    if (down(54) || down(55)) flags |= ModifierFlag::command;
    if (down(56) || down(60)) flags |= ModifierFlag::shift;
    if (down(58) || down(61)) flags |= ModifierFlag::option;
    if (down(59) || down(62)) flags |= ModifierFlag::control;
    if (down(57)) flags |= ModifierFlag::capsLock;
    if (down(63)) flags |= ModifierFlag::function;
    return flags;
}

Display* openDisplay(const std::string& name) {
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

}  // namespace

X11KeyEventSource::X11KeyEventSource(std::string displayName) : displayName_(std::move(displayName)) {}

X11KeyEventSource::~X11KeyEventSource() {
    stop();
}

uint16_t X11KeyEventSource::keyCodeForKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Super_R:
            return 54;
        case XK_Super_L:
            return 55;
        case XK_Shift_L:
            return 56;
        case XK_Caps_Lock:
            return 57;
        case XK_Alt_L:
        case XK_Meta_L:
            return 58;
        case XK_Control_L:
            return 59;
        case XK_Shift_R:
            return 60;
        case XK_Alt_R:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift:
            return 61;
        case XK_Control_R:
            return 62;
        case XK_Menu:
            return 63;
        case XK_Escape:
            return 53;
        default:
            return unmappedKeyCode;
    }
}

bool X11KeyEventSource::hasListenAccess() const {
    // X11 has no input-monitoring permission: any client of the session may listen.
    Display* display = openDisplay(displayName_);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    const bool available = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    XCloseDisplay(display);
    return available;
}

bool X11KeyEventSource::start(Handler handler) {
    if (reader_.joinable()) return true;
    Display* display = openDisplay(displayName_);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, sizeof(mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    XSync(display, False);
    if (pipe(wakePipe_) != 0) {
        XCloseDisplay(display);
        return false;
    }
    reader_ = std::thread([this, handler = std::move(handler), display, opcode, fd = wakePipe_[0]] {
        run(handler, display, opcode, fd);
    });
    return true;
}

void X11KeyEventSource::stop() {
    if (!reader_.joinable()) return;
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    reader_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
}

void X11KeyEventSource::run(Handler handler, void* opaqueDisplay, int opcode, int wakeFd) {
    auto* display = static_cast<Display*>(opaqueDisplay);
    std::bitset<64> modifiersDown;  // bit (code - 54) for the codes 54–63
    std::bitset<256> keysDown;      // by X key code, to drop repeats
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const bool press = cookie->evtype == XI_RawKeyPress;
                const int xKey = raw->detail;
                const bool repeat = (raw->flags & XIKeyRepeat) != 0 || (press && xKey < 256 && keysDown.test(xKey));
                if (xKey >= 0 && xKey < 256) keysDown.set(static_cast<size_t>(xKey), press);
                if (!repeat) {
                    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(xKey), 0, 0);
                    const uint16_t code = keyCodeForKeysym(keysym);
                    if (code >= 54 && code <= 63) {
                        modifiersDown.set(code - 54, press);
                        handler(KeyEvent{KeyEvent::Kind::flagsChanged, code, flagsFor(modifiersDown)});
                    } else if (press) {
                        handler(KeyEvent{KeyEvent::Kind::keyDown, code, flagsFor(modifiersDown)});
                    }
                }
            }
            XFreeEventData(display, cookie);
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    XCloseDisplay(display);
}

}  // namespace platform
