#pragma once
// Default locations of a program's support folder and database file.
//   auto db = kavel::KavelPaths::defaultDatabaseURL("Kavel");
//   // -> $HOME/Library/Application Support/Kavel/kavel.db
// Nothing is created or checked. Thread-safety: pure functions (read HOME).
#include <filesystem>
#include <string_view>

namespace kavel::KavelPaths {

/// platform::applicationSupportDirectory() / appName (the name is one path component, unchanged).
std::filesystem::path defaultSupportDirectoryURL(std::string_view appName);

/// defaultSupportDirectoryURL(appName) / "kavel.db".
std::filesystem::path defaultDatabaseURL(std::string_view appName);

}  // namespace kavel::KavelPaths
