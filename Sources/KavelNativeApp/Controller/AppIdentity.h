#pragma once
// Under which name the application shows itself and which folder holds config.json.
//
//   std::string name = kavel::app::AppIdentity::displayName();          // "Kavel" in a source-tree run
//   auto dir = kavel::app::AppIdentity::supportDirectoryURL();           // honours KAVEL_SUPPORT_DIR
//
// Nothing is cached: each answer is computed again from the environment and the information
// dictionary. A Linux build has no bundle, so `InfoDictionary::main()` is empty unless a packager
// installs one; tests pass their own dictionary.
// Thread-safety: stateless; safe from any thread.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::app {

/// The application's information dictionary: keys to arbitrary values (strings, numbers, …).
struct InfoDictionary {
    std::map<std::string, nlohmann::json, std::less<>> entries;
    /// The running application's dictionary (empty in a source-tree run).
    static const InfoDictionary& main();
};

class AppIdentity {
public:
    /// The value trimmed of white space and line breaks; none when missing, not a string, or empty.
    static std::optional<std::string> stringValue(std::string_view key,
                                                  const InfoDictionary& info = InfoDictionary::main());
    /// "CFBundleDisplayName", else "CFBundleName", else "Kavel".
    static std::string displayName(const InfoDictionary& info = InfoDictionary::main());
    /// The trimmed KAVEL_SUPPORT_DIR when set and not blank, else Application Support joined with
    /// "KavelSupportDirectoryName", the display name, the bundle name, or "Kavel".
    static std::filesystem::path supportDirectoryURL(const InfoDictionary& info = InfoDictionary::main());
};

}  // namespace kavel::app
