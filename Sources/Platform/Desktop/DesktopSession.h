#pragma once
// What the paste needs of the desktop: the frontmost application, bringing it back to the front,
// and synthetic keys.
//
//   auto target = session.frontmostApplication();        // remembered when dictation starts
//   session.activate(*target);
//   session.postPasteShortcut();                         // Ctrl+V on Linux desktops
//
// Thread-safety: one thread (the GUI thread) uses a session.
#include <optional>
#include <string>

namespace platform {

struct DesktopApplication {
    unsigned long window = 0;               // the application's top-level window
    std::optional<int> processID;           // _NET_WM_PID when the window names one
    std::optional<std::string> identifier;  // the window's class (WM_CLASS), the bundle id's analogue
    bool operator==(const DesktopApplication&) const = default;
};

class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    virtual std::optional<DesktopApplication> frontmostApplication() = 0;
    /// The window is gone or its process has ended.
    virtual bool isTerminated(const DesktopApplication& application) = 0;
    /// Asks the window manager to activate the window; false when it cannot be asked.
    virtual bool activate(const DesktopApplication& application) = 0;
    /// Whether this process may send synthetic input to other applications.
    virtual bool isAccessibilityTrusted() = 0;
    /// Whether synthetic key events can be made right now (the "event source" can be created).
    virtual bool canSynthesizeKeys() = 0;
    /// The paste shortcut, key down then key up. False when it could not be sent.
    virtual bool postPasteShortcut() = 0;
    /// Types each code point as one key press and release, in order, without modifiers.
    virtual bool typeCodePoints(const std::u32string& codePoints) = 0;
};

}  // namespace platform
