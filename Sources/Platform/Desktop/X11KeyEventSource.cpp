/*
 * Follows the keys of the whole X session on a reader thread and passes them to a handler as key
 * events. start selects the raw events, creates the wake pipe and takes the grab before it
 * launches the thread. From then on run owns the display and closes it at its end, with a
 * KeyStateTracker turning raw presses and releases into the events delivered. stop wakes and joins
 * the thread before it touches the pipe or the grab. The grab sits on a second, xcb connection,
 * and its fields change only while no reader runs.
 */
#include "Platform/Desktop/X11KeyEventSource.h"

#include "Platform/Core/StandardError.h"
#include "Platform/Desktop/KeyStateTracker.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {
namespace {

Display* openDisplay(const std::string& name) {
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

// Group 0 and level 0 are asked for, so a key keeps its code whichever modifiers are held.
uint16_t codeForKey(Display* display, int xKey) {
    return X11KeyEventSource::keyCodeForKeysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(xKey), 0, 0));
}

// The modifier bit Num Lock sets (Mod2 on common layouts); 0 when no key is mapped to it.
uint16_t numLockMask(Display* display) {
    // The result is 0 when no key carries Num Lock. Empty slots of the modifier map are 0 too, so
    // the loop must not run then, or an empty slot would match.
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    uint16_t mask = 0;
    // The map holds eight rows of max_keypermod keys, one row per modifier bit, so the index
    // divided by the row length is the bit number. With 4 keys per row, a match at index 17 lies
    // in row 4 and gives 1 << 4 = 16, which is Mod2.
    for (int i = 0; numLock != 0 && modifiers && i < 8 * modifiers->max_keypermod; ++i)
        if (modifiers->modifiermap[i] == numLock) mask = static_cast<uint16_t>(1u << (i / modifiers->max_keypermod));
    if (modifiers) XFreeModifiermap(modifiers);
    return mask;
}

// The lock states a key is grabbed with, as the user knows them: "alone", "with Caps Lock on", …,
// joined with "or". Only the states held are named, and Num Lock only when a key sets it.
std::string heldStatesText(const std::vector<uint16_t>& held, uint16_t numLock) {
    if (numLock != 0 && held.size() == 4) return "alone or with Caps Lock or Num Lock on";
    std::string text;
    for (size_t i = 0; i < held.size(); ++i) {
        const bool caps = held[i] & XCB_MOD_MASK_LOCK;
        const bool num = numLock != 0 && (held[i] & numLock);
        const char* state = caps && num ? "with Caps Lock and Num Lock on"
                            : caps      ? "with Caps Lock on"
                            : num       ? "with Num Lock on"
                                        : "alone";
        // The last state is joined with "or" and those between with commas, as in "alone, with
        // Caps Lock on or with Num Lock on".
        text += (i == 0 ? "" : i + 1 == held.size() ? " or " : ", ") + std::string(state);
    }
    return text;
}

}  // namespace

X11KeyEventSource::X11KeyEventSource(std::string displayName, int xinputMinorVersion)
    : displayName_(std::move(displayName)), xinputMinorVersion_(xinputMinorVersion) {}

X11KeyEventSource::~X11KeyEventSource() {
    // A std::thread destroyed while still joinable would terminate the process.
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
        // AltGr sends this keysym on many layouts, so it counts as the right Alt key.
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

std::vector<unsigned long> X11KeyEventSource::keysymsDown(const std::string& displayName) {
    std::vector<unsigned long> down;
    Display* display = openDisplay(displayName);
    if (!display) return down;
    char state[32] = {};
    // The server returns one bit per key code, lowest bit first: key 37 is bit 5 of byte 4. X key
    // codes start at 8, so the loop skips the first byte.
    if (XQueryKeymap(display, state))
        for (int key = 8; key < 256; ++key)
            if ((state[key / 8] >> (key % 8)) & 1)
                down.push_back(XkbKeycodeToKeysym(display, static_cast<KeyCode>(key), 0, 0));
    XCloseDisplay(display);
    return down;
}

bool X11KeyEventSource::hasListenAccess() const {
    // X11 has no input-monitoring permission: any client of the session may listen.
    Display* display = openDisplay(displayName_);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    // Tests only that the extension exists; start also negotiates a version and can still fail
    // after this returned true.
    const bool available = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    XCloseDisplay(display);
    return available;
}

bool X11KeyEventSource::start(Handler handler) {
    // While a reader exists, a second start changes nothing: the first handler stays and the new
    // one is dropped.
    if (reader_.joinable()) return true;
    Display* display = openDisplay(displayName_);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    // 2.2 and later deliver raw events also while another client holds a grab; 2.0 withholds them.
    int major = 2, minor = xinputMinorVersion_;
    // XIQueryVersion writes the version the server agrees to back into major and minor, so the
    // test below sees the server's answer: asking for 2.2 from a server with 2.1 leaves minor at
    // 1.
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    const bool rawEventsDuringGrabs = major > 2 || minor >= 2;
    if (!rawEventsDuringGrabs)
        writeStandardError("[hotkey] XInput 2.2 not available (server has 2." + std::to_string(minor) +
                           "): keys pressed while another program holds a grab are missed, and the dictation "
                           "key is not grabbed, so it also acts in the focused window\n");
    const Window root = DefaultRootWindow(display);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, sizeof(mask), mask};
    XISelectEvents(display, root, &eventMask, 1);
    XSelectInput(display, root, PropertyChangeMask);  // _NET_ACTIVE_WINDOW: the focus moved
    // Waits until the server has processed the selections, so keys pressed after start returns are
    // reported. False keeps events that are already queued.
    XSync(display, False);
    // Created before the grab, so a failure here leaves no grab to release.
    if (pipe(wakePipe_) != 0) {
        XCloseDisplay(display);
        return false;
    }
    // Below 2.2 a passive grab hides the grabbed key's release from the raw events, and a hold
    // would never end.
    if (rawEventsDuringGrabs) grabDictationKey(display);
    // Launched last, because run reads grabConnection_ once at its beginning.
    reader_ = std::thread([this, handler = std::move(handler), display, opcode, fd = wakePipe_[0]] {
        run(handler, display, opcode, fd);
    });
    return true;
}

void X11KeyEventSource::stop() {
    if (!reader_.joinable()) return;
    // The reader sleeps in poll without a timeout; this byte makes the pipe readable and ends its
    // loop.
    const char wake = 1;
    (void)!write(wakePipe_[1], &wake, 1);
    // Joined before the pipe is closed, so the reader cannot poll a descriptor number that has
    // been reused. The handler runs on this thread and therefore must not call stop.
    reader_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    releaseGrab();
}

void X11KeyEventSource::grabDictationKey(void* opaqueDisplay) {
    auto* display = static_cast<Display*>(opaqueDisplay);
    // Every key without a code of its own maps to unmappedKeyCode, so going on would match and
    // grab the ordinary keys.
    if (dictationKey_ == unmappedKeyCode) return;
    // The X keys that serve the dictation key, less those that are X modifiers: a grabbed modifier
    // would no longer reach other programs' shortcuts.
    std::vector<uint8_t> keys;
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    int minKey = 0, maxKey = 0;
    XDisplayKeycodes(display, &minKey, &maxKey);
    for (int key = minKey; key <= maxKey && key < 256; ++key) {
        if (codeForKey(display, key) != dictationKey_) continue;
        bool isModifier = false;
        for (int i = 0; modifiers && i < 8 * modifiers->max_keypermod; ++i)
            isModifier = isModifier || modifiers->modifiermap[i] == key;
        if (!isModifier) keys.push_back(static_cast<uint8_t>(key));
    }
    if (modifiers) XFreeModifiermap(modifiers);
    if (keys.empty()) return;
    // A connection of its own, because only xcb reports a refused grab to its caller (Xlib's error
    // handler belongs to the whole process).
    auto* connection = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and that object has to be released with
    // xcb_disconnect too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        writeStandardError("[hotkey] could not grab the dictation key: no X connection\n");
        return;
    }
    // Window ids are valid across the whole server, so the root found through Xlib can be used on
    // the xcb connection.
    const auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    const uint16_t numLock = numLockMask(display);
    auto grab = [&](uint8_t key, uint16_t modifiers) {
        // With the asynchronous modes, keyboard and pointer events keep flowing while the key is
        // held; a synchronous grab would freeze them until a client released them.
        auto cookie =
            xcb_grab_key_checked(connection, 0, root, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* refused = xcb_request_check(connection, cookie);
        std::free(refused);
        if (!refused) grabbedKeys_.push_back({key, modifiers});
        return !refused;
    };
    for (uint8_t key : keys) {
        // Any modifiers, so the key never reaches the focused program.
        if (grab(key, XCB_MOD_MASK_ANY)) continue;
        // Another program holds the key with some modifiers: the plain states a user has still
        // make it ours; with that program's combination it goes to that program.
        std::vector<uint16_t> plainStates{0, XCB_MOD_MASK_LOCK};
        // A grab matches its modifier state exactly, so each lock combination needs a request of
        // its own. With Num Lock on Mod2 (16) the states are 0, 2, 16 and 18.
        if (numLock != 0) plainStates.insert(plainStates.end(), {numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)});
        std::vector<uint16_t> held;
        for (uint16_t modifiers : plainStates)
            if (grab(key, modifiers)) held.push_back(modifiers);
        const std::string name = "(X key " + std::to_string(key) + ")";
        if (!held.empty())
            writeStandardError("[hotkey] another program holds the dictation key " + name +
                               " with some modifiers: Kavel holds it pressed " + heldStatesText(held, numLock) +
                               "; pressed with that program's modifiers it goes to that program\n");
        else
            writeStandardError("[hotkey] could not grab the dictation key " + name +
                               ": another program holds it, so its presses go to that program (Kavel still hears "
                               "them)\n");
    }
    // With nothing granted, grabConnection_ stays null, so run watches no second connection and
    // releaseGrab returns at once.
    if (grabbedKeys_.empty()) {
        xcb_disconnect(connection);
        return;
    }
    grabConnection_ = connection;
    grabRoot_ = root;
}

void X11KeyEventSource::releaseGrab() {
    if (!grabConnection_) return;
    auto* connection = static_cast<xcb_connection_t*>(grabConnection_);
    // A release has to name the same key and modifiers as the grab, which is why both were
    // recorded.
    for (const KeyGrab& grab : grabbedKeys_)
        xcb_ungrab_key(connection, grab.key, static_cast<xcb_window_t>(grabRoot_), grab.modifiers);
    // A round trip, so the key is free for other clients when stop returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    grabConnection_ = nullptr;
    grabbedKeys_.clear();
}

void X11KeyEventSource::run(Handler handler, void* opaqueDisplay, int opcode, int wakeFd) {
    auto* display = static_cast<Display*>(opaqueDisplay);
    auto* grab = static_cast<xcb_connection_t*>(grabConnection_);
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // The tracker gets two callbacks: one gives a key's code, the other a snapshot of the keys
    // down, or nullopt when the server cannot be asked. Both use the display, which belongs to
    // this thread.
    KeyStateTracker keys([display](int xKey) { return codeForKey(display, xKey); },
                         [display]() -> std::optional<std::bitset<KeyStateTracker::keyCount>> {
                             char state[32] = {};
                             if (!XQueryKeymap(display, state)) return std::nullopt;
                             std::bitset<KeyStateTracker::keyCount> down;
                             for (size_t key = 0; key < down.size(); ++key)
                                 down.set(key, (state[key / 8] >> (key % 8)) & 1);
                             return down;
                         });
    auto deliver = [&](const std::vector<KeyEvent>& events) {
        for (const KeyEvent& event : events) handler(event);
    };
    // poll ignores a negative descriptor, so the third entry stays idle without a grab.
    pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (grab) fds[2].fd = xcb_get_file_descriptor(grab);
    for (;;) {
        // Xlib may already have read events from the socket into its own queue, where poll does
        // not see them, so the queue is emptied before each wait.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify) {
                // Changes of other root properties arrive here too and are ignored.
                if (event.xproperty.atom == activeWindow) deliver(keys.resynchronise());
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            // XGetEventData comes last because its data must be freed once it succeeds; the paths
            // that continue here have nothing to free.
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                // XIKeyRepeat marks presses made by auto-repeat, and the tracker is told so it can
                // tell them from new ones.
                if (cookie->evtype == XI_RawKeyPress)
                    deliver(keys.press(raw->detail, raw->time, (raw->flags & XIKeyRepeat) != 0));
                else
                    deliver(keys.release(raw->detail));
            }
            XFreeEventData(display, cookie);
        }
        // The grab's own key events are not needed (the raw events carry the same keys).
        if (grab)
            while (xcb_generic_event_t* unused = xcb_poll_for_event(grab)) std::free(unused);
        // After a failure, such as an interrupting signal, revents holds no result to read, so the
        // loop starts over.
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if (fds[2].revents & (POLLERR | POLLHUP)) fds[2].fd = -1;  // a lost grab connection: keep listening
    }
    XCloseDisplay(display);
}

}  // namespace platform
