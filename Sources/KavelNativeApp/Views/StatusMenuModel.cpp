#include "KavelNativeApp/Views/StatusMenuModel.h"

#include "Platform/Text/TextSegmentation.h"

#include <cctype>

namespace kavel::views {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string StatusMenuModel::recentTitle(std::string_view rawText) {
    std::string collapsed;
    bool pendingSpace = false;
    for (char c : rawText) {
        if (isSpace(c)) {
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) collapsed += ' ';
        pendingSpace = false;
        collapsed += c;
    }
    // Characters as the reader sees them: a flag or an accented letter is one, and is never split.
    const std::vector<std::string> characters = platform::text::graphemeClusters(collapsed);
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
    if (recent && !recent->empty()) {
        for (const auto& record : *recent)
            recentMenu.children.push_back(
                {Kind::action, recentTitle(record.rawText), MenuAction::copyText, true, record.rawText, {}});
    } else {
        recentMenu.children.push_back({Kind::action, "No transcriptions yet", MenuAction::none, false, "", {}});
    }
    MenuItem separator{Kind::separator, "", MenuAction::none, true, "", {}};
    return {
        {Kind::action, "Open " + displayName, MenuAction::openDashboard, true, "", {}},
        {Kind::action, "Speech Engine: " + readinessTitle, MenuAction::none, false, "", {}},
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
