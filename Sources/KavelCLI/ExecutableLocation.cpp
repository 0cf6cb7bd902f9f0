/*
 * Finds the running executable and derives the application bundle from its path. The link in /proc
 * is tried first and the first process argument is the fallback; the bundle search then works on
 * path text alone until it needs the installed copy.
 */
#include "KavelCLI/ExecutableLocation.h"

#include <system_error>
#include <vector>

namespace kavel::cli::ExecutableLocation {

namespace fs = std::filesystem;

fs::path standardizedPath(const std::string& argv0, const fs::path& workingDirectory) {
    fs::path path(argv0);
    if (path.is_relative()) path = workingDirectory / path;
    // Works on the text only and follows no links: "../bin/tool" in "/usr/lib" gives
    // "/usr/bin/tool".
    path = path.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path executablePath(const std::string& argv0) {
    std::error_code error;
    fs::path real = fs::read_symlink("/proc/self/exe", error);
    if (!error && real.is_absolute()) return real;
    fs::path cwd = fs::current_path(error);
    if (error) cwd = "/";
    return standardizedPath(argv0, cwd);
}

std::optional<std::string> appBundlePath(const fs::path& executable, const fs::path& installedBundle) {
    std::vector<std::string> components;
    for (const auto& part : executable) {
        if (!part.empty()) components.push_back(part.string());
    }
    size_t contents = components.size();
    // Searches from the end, so the innermost "Contents" wins; the test precedes the decrement
    // because an unsigned index cannot go below zero.
    for (size_t i = components.size(); i-- > 0;) {
        if (components[i] == "Contents") {
            contents = i;
            break;
        }
    }
    if (contents != components.size() && contents > 0) {
        fs::path bundle;
        // For /Applications/Kavel.app/Contents/MacOS/tool, "Contents" is component 3 after the
        // root "/", and components 0 to 2 rebuild /Applications/Kavel.app.
        for (size_t i = 0; i < contents; ++i) bundle /= components[i];
        const std::string text = bundle.string();
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".app") == 0) return text;
    }
    std::error_code error;
    // The error_code overload reports a failed check as false instead of throwing.
    if (fs::exists(installedBundle, error)) {
        return installedBundle.string();
    }
    return std::nullopt;
}

}  // namespace kavel::cli::ExecutableLocation
