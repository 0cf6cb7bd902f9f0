/*
 * Delivers text to another application, either by placing it on the pasteboard and sending the
 * paste shortcut, or by typing it as code points. A paste first saves the old pasteboard contents,
 * then schedules the shortcut, and afterwards puts the contents back unless the pasteboard has
 * changed meanwhile. The steps after activation run as delayed tasks on the main executor and
 * capture the controller, which must still exist when they run.
 */
#include "KavelNativeApp/Controller/PasteController.h"

#include "KavelNativeApp/Controller/AppLog.h"

#include <unistd.h>

#include <memory>

namespace kavel::app {
namespace {

// UTF-8 to code points; a malformed byte becomes U+FFFD rather than ending the text.
std::u32string decodeUTF8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The leading bits give the sequence length: 0xE2 >> 4 is 14, so three bytes. Zero marks a
        // byte that cannot start a character.
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + static_cast<size_t>(length) > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits: for length 3 the mask is 0x0F, so E2 80 99 starts
        // with 2 and ends as U+2019.
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next >> 6) != 2) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        out.push_back(valid ? c : 0xFFFD);
        // After a bad sequence only one byte is skipped, so E2 41 42 still yields A and B after
        // the replacement mark.
        i += valid ? static_cast<size_t>(length) : 1;
    }
    return out;
}

}  // namespace

// Shared by the time limit and the taken callback, so either can restore the same snapshot.
struct PasteController::PendingRestore {
    PasteboardSnapshot snapshot;
    int64_t changeCount = 0;
    std::shared_ptr<platform::ScheduledTask> bound;
};

PasteController::PasteController(Pasteboard& pasteboard, platform::DesktopSession& desktop,
                                 platform::MainExecutor& main, std::optional<std::string> ownIdentifier)
    : pasteboard_(pasteboard), desktop_(desktop), main_(main), ownIdentifier_(std::move(ownIdentifier)) {}

PasteController::Result PasteController::paste(const std::string& text,
                                               const std::optional<platform::DesktopApplication>& target) {
    if (text.empty()) return Result::nothingToPaste;
    PasteboardSnapshot snapshot = pasteboard_.capture();
    pasteboard_.clearContents();
    pasteboard_.setString(text);
    // Read after our own write, so a different count later means that something else changed the
    // pasteboard.
    const int64_t changeCount = pasteboard_.changeCount();
    // From here on a failure leaves the text on the pasteboard, where the user can paste it by
    // hand, and the old contents are not restored.
    if (!desktop_.isAccessibilityTrusted()) return Result::accessibilityRequired;
    const bool isSelf =
        target && (target->identifier == ownIdentifier_ || (target->processID && *target->processID == getpid()));
    if (!target || desktop_.isTerminated(*target) || isSelf) return Result::noTarget;
    if (!desktop_.activate(*target)) return Result::activationFailed;
    if (!desktop_.canSynthesizeKeys()) return Result::simulationFailed;
    // The result below therefore means that the shortcut is scheduled, not that it was delivered.
    main_.postAfter(pasteDelay, [this, snapshot = std::move(snapshot), changeCount]() mutable {
        simulatePaste();
        restoreWhenTaken(std::move(snapshot), changeCount);
    });
    return Result::pasted;
}

PasteController::Result PasteController::copyOnly(const std::string& text) {
    if (text.empty()) return Result::nothingToPaste;
    pasteboard_.clearContents();
    pasteboard_.setString(text);
    return Result::copied;
}

void PasteController::simulatePaste() {
    // Checked again because the delay has passed since paste tested it.
    if (!desktop_.canSynthesizeKeys() || !desktop_.postPasteShortcut())
        appLog("[kavel-native] failed to create event source for paste");
}

void PasteController::restoreWhenTaken(PasteboardSnapshot snapshot, int64_t changeCount) {
    auto pending = std::make_shared<PendingRestore>(PendingRestore{std::move(snapshot), changeCount, nullptr});
    // The time limit is stored before the callback is registered, because the callback cancels it
    // through this pointer. It restores the contents even if nobody takes the text.
    pending->bound =
        main_.postAfter(takeBound, [this, pending] { restorePasteboard(pending->snapshot, pending->changeCount); });
    pasteboard_.notifyWhenTaken([this, pending] {
        pending->bound->cancel();
        main_.postAfter(restoreDelay, [this, pending] { restorePasteboard(pending->snapshot, pending->changeCount); });
    });
}

void PasteController::restorePasteboard(const PasteboardSnapshot& snapshot, int64_t onlyIfChangeCountIs) {
    // Someone copied after the paste: their contents win.
    if (pasteboard_.changeCount() != onlyIfChangeCountIs) return;
    pasteboard_.clearContents();
    // An empty snapshot leaves the pasteboard empty, as it was before the paste.
    if (!snapshot.items.empty()) pasteboard_.write(snapshot);
}

// Leaves the pasteboard untouched, so there is nothing to restore.
void PasteController::typeText(const std::string& text) {
    if (text.empty()) return;
    if (!desktop_.canSynthesizeKeys()) {
        appLog("[kavel-native] failed to create event source for typeText");
        return;
    }
    desktop_.typeCodePoints(decodeUTF8(text));
}

}  // namespace kavel::app
