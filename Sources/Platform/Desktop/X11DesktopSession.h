#pragma once
// DesktopSession on X11: EWMH for the frontmost window (_NET_ACTIVE_WINDOW, _NET_WM_PID, WM_CLASS)
// and its activation, XTest for synthetic keys. Typing maps each character's keysym onto a spare
// key code (one with no symbols) and presses it; the mappings are kept and reused while the session
// lives, so a receiving client never looks a key up after its symbol was taken away again.
// Thread-safety: one thread; the connection is its own.
#include "Platform/Desktop/DesktopSession.h"

#include <map>
#include <string>
#include <vector>

namespace platform {

class X11DesktopSession final : public DesktopSession {
public:
    /// `displayName` empty: the DISPLAY of the environment. The connection opens on first use.
    explicit X11DesktopSession(std::string displayName = {});
    ~X11DesktopSession() override;
    X11DesktopSession(const X11DesktopSession&) = delete;
    X11DesktopSession& operator=(const X11DesktopSession&) = delete;

    std::optional<DesktopApplication> frontmostApplication() override;
    bool isTerminated(const DesktopApplication& application) override;
    bool activate(const DesktopApplication& application) override;
    bool isAccessibilityTrusted() override;
    bool canSynthesizeKeys() override;
    bool postPasteShortcut() override;
    bool typeCodePoints(const std::u32string& codePoints) override;

    /// The keysym X11 uses for a Unicode code point.
    static unsigned long keysymForCodePoint(char32_t codePoint);

private:
    void* display();  // Display*, opened lazily; null when there is no X server
    bool mapCodePoints(const std::u32string& codePoints);

    std::string displayName_;
    void* display_ = nullptr;
    std::vector<int> spareKeyCodes_;
    std::map<char32_t, int> mapped_;  // code point → key code it is mapped on
    std::vector<char32_t> mapOrder_;  // oldest mapping first, reused when the spares run out
};

}  // namespace platform
