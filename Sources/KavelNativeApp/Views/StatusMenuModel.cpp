/*
 * Builds the status menu as a list of items and fits engine and transcription texts to menu width.
 * Addresses are shortened first, then long lines are cut by grapheme cluster, so a cut cannot
 * split a visible character. Engine lines lose their middle and transcription titles their end.
 * The functions keep no state, so a changed readiness or history needs a new build.
 */
#include "KavelNativeApp/Views/StatusMenuModel.h"

#include "Platform/Text/TextSegmentation.h"

#include <cctype>

namespace kavel::views {
namespace {

// Matches ASCII blanks only. Bytes of a multi-byte UTF-8 character never equal one of these, so
// scanning byte by byte is sound.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "http://host:port/a/b/file.bin" as "host:port/…/file.bin"; the rest of the text as it is.
std::string shortenedAddresses(std::string_view text) {
    std::string shown;
    size_t at = 0;
    for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", at)) {
        // Walks back over the scheme's letters so that they are left out of the result; stopping
        // at the end of the previous address keeps text from being copied twice.
        size_t start = mark;
        while (start > at && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
        size_t end = mark + 3;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string_view address = text.substr(mark + 3, end - mark - 3);
        const size_t first = address.find('/');
        const size_t last = address.rfind('/');
        shown += text.substr(at, start - at);
        if (first == last) {
            shown += address;
        } else {
            shown += address.substr(0, first);
            shown += "/\u2026/";
            shown += address.substr(last + 1);
        }
        at = end;
    }
    shown += text.substr(at);
    return shown;
}

}  // namespace

std::string StatusMenuModel::engineLine(std::string_view readinessTitle) {
    const std::string line = "Speech Engine: " + shortenedAddresses(readinessTitle);
    const std::vector<std::string> characters = platform::text::graphemeClusters(line);
    // 36 characters, the ellipsis and the last 23 make exactly 60. Keeping the end preserves a
    // file name or an error's last words. Past this test the size exceeds 60, so subtracting 23
    // cannot wrap.
    if (characters.size() <= 60) return line;
    std::string cut;
    for (size_t i = 0; i < 36; ++i) cut += characters[i];
    cut += "\u2026";
    for (size_t i = characters.size() - 23; i < characters.size(); ++i) cut += characters[i];
    return cut;
}

std::string StatusMenuModel::recentTitle(std::string_view rawText) {
    std::string collapsed;
    bool pendingSpace = false;
    for (char c : rawText) {
        if (isSpace(c)) {
            // A blank is only remembered here and written before the next visible character.
            // Leading and trailing blanks therefore vanish, and a run becomes one space: "  a \n b
            // " gives "a b".
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) collapsed += ' ';
        pendingSpace = false;
        collapsed += c;
    }
    // Characters as the reader sees them: a flag or an accented letter is one, and is never split.
    const std::vector<std::string> characters = platform::text::graphemeClusters(collapsed);
    // 51 characters and three dots make 54, the longest title. Blanks left at the cut are removed,
    // so a title can come out shorter.
    if (characters.size() <= 54) return collapsed;
    std::string cut;
    for (size_t i = 0; i < 51; ++i) cut += characters[i];
    while (!cut.empty() && isSpace(cut.back())) cut.pop_back();
    return cut + "...";
}

std::vector<MenuItem> StatusMenuModel::build(const std::string& displayName, const std::string& readinessTitle,
                                             const std::string& statusLine,
                                             const std::optional<std::vector<kavel::DictationRecord>>& recent) {
    using Kind = MenuItem::Kind;
    MenuItem recentMenu{Kind::submenu, "Recent Transcriptions", MenuAction::none, true, "", {}};
    // A missing history and an empty one look the same: a single placeholder entry without an
    // action.
    if (recent && !recent->empty()) {
        // Entries keep the order of the given records. Each carries the full raw text beside its
        // shortened title, so the cut affects only what the menu shows.
        for (const auto& record : *recent)
            recentMenu.children.push_back(
                {Kind::action, recentTitle(record.rawText), MenuAction::copyText, true, record.rawText, {}});
    } else {
        recentMenu.children.push_back({Kind::action, "No transcriptions yet", MenuAction::none, false, "", {}});
    }
    MenuItem separator{Kind::separator, "", MenuAction::none, true, "", {}};
    return {
        {Kind::action, "Open " + displayName, MenuAction::openDashboard, true, "", {}},
        {Kind::action, engineLine(readinessTitle), MenuAction::none, false, "", {}},
        separator,
        recentMenu,
        separator,
        {Kind::action, "Check for Updates…", MenuAction::checkForUpdates, true, "", {}},
        {Kind::action, "Settings…", MenuAction::openSettings, true, "", {}},
        {Kind::action, statusLine, MenuAction::none, false, "", {}},
        separator,
        {Kind::action, "Quit", MenuAction::quit, true, "", {}},
    };
}

}  // namespace kavel::views
