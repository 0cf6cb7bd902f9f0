#pragma once
// The status-menu's items as plain data, rebuilt each time the menu opens; the tray turns them into
// QMenu actions. Titles of recent dictations collapse white space and are cut at 54 characters; the
// engine line is kept short, so a failure's long download address never widens the menu.
//
//   auto items = StatusMenuModel::build("Kavel", readiness.title(), "Status: Idle", recentRows);
//
// Thread-safety: pure functions.
#include "KavelCore/DictationRecord.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::views {

enum class MenuAction { none, openDashboard, checkForUpdates, openSettings, copyText, quit };

struct MenuItem {
    enum class Kind { action, separator, submenu } kind = Kind::action;
    std::string title;
    MenuAction action = MenuAction::none;
    bool enabled = true;
    std::string payload;  // the raw text a copy item puts on the clipboard
    std::vector<MenuItem> children;
    bool operator==(const MenuItem&) const = default;
};

struct StatusMenuModel {
    /// `recent` is none when the store query failed; that shows as an empty list.
    static std::vector<MenuItem> build(const std::string& displayName, const std::string& readinessTitle,
                                       const std::string& statusLine,
                                       const std::optional<std::vector<kavel::DictationRecord>>& recent);
    /// White-space runs made one space, ends trimmed; over 54 characters: the first 51, trimmed at
    /// the end, then "...".
    static std::string recentTitle(std::string_view rawText);
    /// The engine line as shown: a web address in it cut to its host and file name, and a line
    /// still over 60 characters cut in the middle (an ellipsis between its first 36 and last 23).
    static std::string engineLine(std::string_view readinessTitle);
};

}  // namespace kavel::views
