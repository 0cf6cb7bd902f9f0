/*
 * Drives other programs' windows and keyboard input over one lazily opened X connection. Requests
 * that name a foreign window run inside an error trap, because that window can vanish at any
 * moment. Typing cuts the text into slices, gives each distinct character of a slice a key code,
 * and then sends the presses. The table of borrowed key codes lasts from one call to the next and
 * is undone on destruction.
 */
#include "Platform/Desktop/X11DesktopSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

namespace platform {
namespace {

// Xlib reports protocol errors through one process-wide handler; a window that vanished between
// two requests is an expected answer here, not a reason to end the process.
std::atomic<bool> sawError{false};
int recordError(Display*, XErrorEvent*) {
    sawError = true;
    return 0;
}

// Catches the X errors of the requests made during its lifetime. Errors arrive asynchronously, so
// each step syncs first: the constructor leaves earlier errors to the previous handler, failed()
// waits for the answers to its own requests, and the destructor collects late ones before putting
// the handler back. The flag is shared and reset by each new trap, so traps must not be nested.
struct ErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit ErrorTrap(Display* d) : display(d) {
        XSync(display, False);
        sawError = false;
        previous = XSetErrorHandler(recordError);
    }
    bool failed() {
        XSync(display, False);
        return sawError.load();
    }
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

std::optional<unsigned long> cardinalProperty(Display* d, Window w, const char* name, Atom type) {
    Atom property = XInternAtom(d, name, False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actualType, &format, &count, &remaining, &data) !=
            Success ||
        !data || count == 0 || format != 32) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Xlib hands over format 32 items as longs, even where a long has 64 bits, so the value is
    // read as unsigned long.
    unsigned long value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

}  // namespace

X11DesktopSession::X11DesktopSession(std::string displayName) : displayName_(std::move(displayName)) {}

// The keyboard mapping belongs to the server and is shared by its clients, so it would outlast
// this connection if it were not reset before closing.
X11DesktopSession::~X11DesktopSession() {
    if (!display_) return;
    auto* d = static_cast<Display*>(display_);
    // Give the borrowed key codes back.
    for (const auto& [codePoint, keyCode] : mapped_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, keyCode, 2, none, 1);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

void* X11DesktopSession::display() {
    // A failed open leaves the pointer null, so the next call tries again.
    if (!display_) display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    return display_;
}

std::optional<DesktopApplication> X11DesktopSession::frontmostApplication() {
    auto* d = static_cast<Display*>(display());
    if (!d) return std::nullopt;
    ErrorTrap trap(d);
    auto active = cardinalProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) return std::nullopt;
    DesktopApplication app;
    app.window = *active;
    if (auto pid = cardinalProperty(d, app.window, "_NET_WM_PID", XA_CARDINAL)) app.processID = static_cast<int>(*pid);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, app.window, &hint)) {
        if (hint.res_class) app.identifier = std::string(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    // An error in any request above means the window went away midway, so the partly filled result
    // is dropped.
    if (trap.failed()) return std::nullopt;
    return app;
}

bool X11DesktopSession::isTerminated(const DesktopApplication& application) {
    // Signal 0 only tests whether the process exists. ESRCH alone counts as ended; a refusal for
    // lack of permission means it is still running.
    if (application.processID && kill(*application.processID, 0) != 0 && errno == ESRCH) return true;
    auto* d = static_cast<Display*>(display());
    if (!d) return true;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(d, application.window, &attributes);
    return trap.failed() || status == 0;
}

bool X11DesktopSession::activate(const DesktopApplication& application) {
    // This also rules out a null display below, since isTerminated answers true without one. It
    // runs before the trap here is set up, because it uses its own.
    if (isTerminated(application)) return false;
    auto* d = static_cast<Display*>(display());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = application.window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers always obey
    event.xclient.data.l[1] = CurrentTime;
    ErrorTrap trap(d);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // True means the server accepted the message, not that the window manager has acted on it.
    return !trap.failed();
}

bool X11DesktopSession::isAccessibilityTrusted() {
    // X11 lets every client of the session send synthetic input once XTest is present.
    return canSynthesizeKeys();
}

bool X11DesktopSession::canSynthesizeKeys() {
    auto* d = static_cast<Display*>(display());
    if (!d) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event, &error, &major, &minor);
}

bool X11DesktopSession::postPasteShortcut() {
    if (!canSynthesizeKeys()) return false;
    auto* d = static_cast<Display*>(display());
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    // Key code 0 means the current layout has no key for that symbol.
    if (!control || !v) return false;
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    // Sends the queued events now without waiting for the server to handle them.
    XFlush(d);
    return true;
}

unsigned long X11DesktopSession::keysymForCodePoint(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c == U'\b') return XK_BackSpace;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;  // Latin-1 keysyms equal the code point
    // Other characters use the Unicode keysym range: U+20AC becomes 0x010020AC.
    return 0x01000000ul | c;
}

// Makes sure each distinct character of the text has a key code, keeping mappings that already
// exist. It needs an open display.
bool X11DesktopSession::mapCodePoints(const std::u32string& codePoints) {
    auto* d = static_cast<Display*>(display());
    // The scan runs once, before anything is borrowed; a later one would not recognise the codes
    // in use here as spare.
    if (spareKeyCodes_.empty()) {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!map) return false;
        for (int code = minCode; code <= maxCode; ++code) {
            // The table holds perCode symbols for each code in turn: with minCode 8 and perCode 7,
            // code 10 starts at index 14.
            const KeySym* syms = map + (code - minCode) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
                spareKeyCodes_.push_back(code);
        }
        XFree(map);
        if (spareKeyCodes_.empty()) return false;
    }
    std::set<char32_t> wanted(codePoints.begin(), codePoints.end());
    bool changed = false;
    for (char32_t c : wanted) {
        if (mapped_.count(c)) continue;
        int keyCode;
        if (mapped_.size() < spareKeyCodes_.size()) {
            // Spares are handed out in order and a reused code keeps the count unchanged, so the
            // map's size is the index of the next free one.
            keyCode = spareKeyCodes_[mapped_.size()];
        } else {
            // Reuse the oldest mapping that this text does not need.
            auto victim =
                std::find_if(mapOrder_.begin(), mapOrder_.end(), [&](char32_t o) { return !wanted.count(o); });
            // Fails only if the text has more distinct characters than there are spares, which the
            // slices of typeCodePoints avoid.
            if (victim == mapOrder_.end()) return false;
            // The code is read, and the map entry erased, while the iterator is still valid; the
            // last erase ends it.
            keyCode = mapped_[*victim];
            mapped_.erase(*victim);
            mapOrder_.erase(victim);
        }
        // The same symbol fills the plain and the shifted level. With one level only, X would
        // treat a letter as a lower and upper case pair, and "A" would come out as "a".
        KeySym syms[2] = {keysymForCodePoint(c), keysymForCodePoint(c)};
        XChangeKeyboardMapping(d, keyCode, 2, syms, 1);
        mapped_[c] = keyCode;
        mapOrder_.push_back(c);
        changed = true;
    }
    if (changed) XSync(d, False);
    return true;
}

bool X11DesktopSession::typeCodePoints(const std::u32string& codePoints) {
    if (codePoints.empty()) return true;
    if (!canSynthesizeKeys()) return false;
    auto* d = static_cast<Display*>(display());
    // Texts with more distinct characters than spare key codes go in slices that fit.
    size_t begin = 0;
    while (begin < codePoints.size()) {
        std::set<char32_t> distinct;
        size_t end = begin;
        // Before the first mapping the number of spares is unknown, so the first slice holds a
        // single distinct character.
        const size_t capacity = std::max<size_t>(1, spareKeyCodes_.empty() ? 1 : spareKeyCodes_.size());
        // Repeated characters cost nothing: with a capacity of 2, "abac" splits into "aba" and
        // "c".
        while (end < codePoints.size() && (distinct.count(codePoints[end]) || distinct.size() < capacity)) {
            distinct.insert(codePoints[end]);
            ++end;
        }
        const std::u32string slice = codePoints.substr(begin, end - begin);
        // On failure, earlier slices have already been typed.
        if (!mapCodePoints(slice)) return false;
        for (char32_t c : slice) {
            const auto keyCode = static_cast<KeyCode>(mapped_.at(c));
            XTestFakeKeyEvent(d, keyCode, True, CurrentTime);
            XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
        }
        // The server must have handled these presses before the next slice gives their key codes
        // other symbols.
        XSync(d, False);
        begin = end;
    }
    return true;
}

}  // namespace platform
