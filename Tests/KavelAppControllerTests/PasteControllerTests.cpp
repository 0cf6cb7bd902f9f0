/*
 * Checks when PasteController puts the old clipboard contents back after a paste. TextPasteboard
 * is a clipboard in memory that can report one read by another program, and ReadyDesktop agrees to
 * every request, so the outcome depends only on the pasteboard and the clock. pasteAndRun() pastes
 * over known text, then plays reads, foreign copies and waiting time in the scripted order and
 * returns what the clipboard held at each question mark.
 */
#include "KavelNativeApp/Controller/PasteController.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gtest/gtest.h>

#include <sstream>

using kavel::app::PasteboardSnapshot;
using kavel::app::PasteController;

namespace {

// One text item; "read" stands for the target's request for it. The real clipboard and target
// run in KavelAppDesktopTests.
class TextPasteboard final : public kavel::app::Pasteboard {
public:
    std::string text;

    int64_t changeCount() const override { return changeCount_; }
    void clearContents() override { change(""); }
    void setString(const std::string& value) override { change(value); }
    PasteboardSnapshot capture() const override {
        // Empty text is captured as a snapshot without items. write() takes the first payload of
        // the first item with at(), so it needs a snapshot made from non-empty text.
        if (text.empty()) return {};
        return {{{{{"text/plain", std::vector<uint8_t>(text.begin(), text.end())}}}}};
    }
    void write(const PasteboardSnapshot& snapshot) override {
        const auto& bytes = snapshot.items.at(0).payloads.at(0).second;
        change(std::string(bytes.begin(), bytes.end()));
    }
    // There is one slot: a later callback replaces the earlier one. It has to be registered after
    // the text is set, because change() clears it.
    void notifyWhenTaken(std::function<void()> taken) override { taken_ = std::move(taken); }

    void readByAnotherProgram() {
        // The slot is emptied before the callback runs, so a read is reported once and a callback
        // registered during the call is kept.
        if (taken_) std::exchange(taken_, nullptr)();
    }
    // Every write goes through here, whether by the controller or another program. It raises the
    // count, so a foreign copy can be noticed, and drops the callback, because a read of the new
    // contents says nothing about the old text.
    void change(const std::string& value) {
        text = value;
        taken_ = nullptr;
        ++changeCount_;
    }

private:
    int64_t changeCount_ = 0;
    std::function<void()> taken_;
};

class ReadyDesktop final : public platform::DesktopSession {
public:
    std::optional<platform::DesktopApplication> frontmostApplication() override { return target; }
    bool isTerminated(const platform::DesktopApplication&) override { return false; }
    bool activate(const platform::DesktopApplication&) override { return true; }
    bool isAccessibilityTrusted() override { return true; }
    bool canSynthesizeKeys() override { return true; }
    bool postPasteShortcut() override { return true; }
    bool typeCodePoints(const std::u32string&) override { return true; }

    platform::DesktopApplication target{7, 4242, std::string("Editor")};
};

// Pastes "dictated" over "old", then runs the script. Tokens: read (the target reads the text),
// copy (another program copies "copied"), ? (notes what the pasteboard holds), and a number of
// seconds to let pass. Returns the notes.
std::string pasteAndRun(const std::string& script) {
    testsupport::VirtualClockExecutor main;
    TextPasteboard pasteboard;
    ReadyDesktop desktop;
    PasteController paste(pasteboard, desktop, main, std::string("Kavel"));
    // Has to be on the pasteboard before the paste, since this is what the controller is expected
    // to bring back.
    pasteboard.setString("old");
    // The clock has not moved when this returns; the shortcut and the restore happen later, as the
    // script advances time.
    EXPECT_EQ(paste.paste("dictated", desktop.target), PasteController::Result::pasted);
    std::istringstream in(script);
    std::string notes;
    for (std::string token; in >> token;) {
        if (token == "read")
            pasteboard.readByAnotherProgram();
        else if (token == "copy")
            pasteboard.change("copied");
        else if (token == "?")
            notes += (notes.empty() ? "" : " ") + pasteboard.text;
        else
            main.advance(std::stod(token));
    }
    return notes;
}

}  // namespace

TEST(PasteController, TheOldContentsComeBackOnlyAfterTheTargetReadTheTextOrAtTheBound) {
    // The scripts are built from the controller's own constants, so the rows still test the right
    // moments when a delay is changed.
    const std::string shortcut = std::to_string(PasteController::pasteDelay);
    const std::string restore = std::to_string(PasteController::restoreDelay);
    // Just short of the bound the dictated text must still be there, and 0.01 s later the old text
    // must be back. The scripts let pasteDelay pass first, so the bound counts from the shortcut,
    // not from the call to paste().
    const std::string beforeBound = std::to_string(PasteController::takeBound - 0.01);
    const struct {
        const char* name;
        std::string script;
        const char* notes;
    } cases[] = {
        {"a read at once", shortcut + " read ? " + restore + " ?", "dictated old"},
        {"a read 3 s late", shortcut + " 3 ? read ? " + restore + " ? 10 ?", "dictated dictated old old"},
        {"no read: back at the bound", shortcut + " " + beforeBound + " ? 0.01 ?", "dictated old"},
        {"a read before the shortcut (a clipboard manager) does not count",
         "read " + shortcut + " " + beforeBound + " ? 0.01 ?", "dictated old"},
        {"a copy before the read wins", shortcut + " copy read " + restore + " ? 10 ?", "copied copied"},
        {"a copy after the read wins", shortcut + " read copy " + restore + " ? 10 ?", "copied copied"},
    };
    // In the "copy read" row the copy has already cleared the callback, so the read reports
    // nothing. In the "read copy" row the restore is already on its way and must give way to the
    // newer contents.
    for (const auto& c : cases) EXPECT_EQ(pasteAndRun(c.script), c.notes) << c.name;
}
