/*
 * Joins a relative path to a root only if each component is an ordinary name; the check is purely
 * textual and does not consult the file system.
 */
#include "Platform/Core/ConfinedPath.h"

namespace platform {

std::optional<std::filesystem::path> confinedPath(const std::filesystem::path& root, std::string_view relative) {
    if (relative.empty() || relative.front() == '/') return std::nullopt;
    if (relative.find('\\') != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::filesystem::path result = root;
    size_t start = 0;
    // The <= lets a trailing slash show up as an empty component: "a/" comes back with start at 2,
    // the size, and is refused.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view component = relative.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        result /= std::string(component);
        start = end + 1;
    }
    return result;
}

}  // namespace platform
