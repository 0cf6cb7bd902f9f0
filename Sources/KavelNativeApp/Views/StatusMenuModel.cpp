#include "KavelNativeApp/Views/StatusMenuModel.h"

#include <cctype>

namespace kavel::views {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Byte length of the first `count` code points.
std::size_t prefixBytes(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return i;
            ++seen;
        }
    }
    return text.size();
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
    if (codePointCount(collapsed) <= 54) return collapsed;
    std::string cut = collapsed.substr(0, prefixBytes(collapsed, 51));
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
