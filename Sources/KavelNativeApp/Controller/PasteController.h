#pragma once
// Puts dictated text where the user was typing: the text goes onto the pasteboard, the target
// application comes back to the front and the paste shortcut follows 0.12 s later. The old
// pasteboard contents return 0.18 s after the target has read the text, or `takeBound` after the
// shortcut when no read comes (the target did not paste), unless someone changed the pasteboard
// meanwhile. A busy target may read long after the shortcut: it must still get the text. It can
// also only copy, or type text key by key (live dictation).
//
//   kavel::app::PasteController paste(clipboard, desktop, mainExecutor, "Kavel");
//   auto result = paste.paste("Hello.", rememberedTarget);   // Result::pasted, or why not
//
// Thread-safety: GUI thread only; the delayed steps run on the main executor.
#include "KavelNativeApp/Controller/Pasteboard.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/DesktopSession.h"

#include <optional>
#include <string>

namespace kavel::app {

class PasteController {
public:
    enum class Result {
        nothingToPaste = 0,
        accessibilityRequired = 1,
        noTarget = 2,
        activationFailed = 3,
        simulationFailed = 4,
        copied = 5,
        pasted = 6,
    };
    static constexpr double pasteDelay = 0.12;
    /// From the target's read of the text to the restore: a target may read several formats.
    static constexpr double restoreDelay = 0.18;
    /// From the shortcut to the restore when the target never reads the text.
    static constexpr double takeBound = 5.0;

    /// `ownIdentifier`: this application's window class, so it never pastes into itself.
    PasteController(Pasteboard& pasteboard, platform::DesktopSession& desktop, platform::MainExecutor& main,
                    std::optional<std::string> ownIdentifier);

    Result paste(const std::string& text, const std::optional<platform::DesktopApplication>& target);
    Result copyOnly(const std::string& text);
    void typeText(const std::string& text);

private:
    struct PendingRestore;
    void simulatePaste();
    void restoreWhenTaken(PasteboardSnapshot snapshot, int64_t changeCount);
    void restorePasteboard(const PasteboardSnapshot& snapshot, int64_t onlyIfChangeCountIs);

    Pasteboard& pasteboard_;
    platform::DesktopSession& desktop_;
    platform::MainExecutor& main_;
    std::optional<std::string> ownIdentifier_;
};

}  // namespace kavel::app
