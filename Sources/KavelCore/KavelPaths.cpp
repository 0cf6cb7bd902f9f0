#include "KavelCore/KavelPaths.h"

#include "Platform/Core/StandardDirectories.h"

namespace kavel::KavelPaths {

std::filesystem::path defaultSupportDirectoryURL(std::string_view appName) {
    // The name is appended as it is, blanks included. Joined as text so that a name starting with
    // "/" cannot replace the whole path (as path::operator/ would).
    std::string joined = platform::applicationSupportDirectory().string();
    joined += '/';
    joined += appName;
    return std::filesystem::path(joined);
}

std::filesystem::path defaultDatabaseURL(std::string_view appName) {
    return defaultSupportDirectoryURL(appName) / "kavel.db";
}

}  // namespace kavel::KavelPaths
