#pragma once
// Where the running tool is, and the application bundle it belongs to.
//   auto exe = kavel::cli::ExecutableLocation::executablePath(argv0);
//   auto bundle = kavel::cli::ExecutableLocation::appBundlePath(exe);
// Thread-safety: pure functions (they read /proc and the file system).
#include <filesystem>
#include <optional>
#include <string>

namespace kavel::cli::ExecutableLocation {

/// The real path of the running executable (/proc/self/exe), so a tool started through the
/// search path reports its own file. When that link cannot be read: `argv0` made absolute
/// against the working directory, with "." and ".." removed.
std::filesystem::path executablePath(const std::string& argv0);

/// `argv0` made absolute against `workingDirectory` and standardised.
std::filesystem::path standardizedPath(const std::string& argv0, const std::filesystem::path& workingDirectory);

/// The ".app" folder above the last "Contents" component of `executable`; else `installedBundle`
/// when something exists there; else nothing. Never fails.
std::optional<std::string> appBundlePath(const std::filesystem::path& executable,
                                         const std::filesystem::path& installedBundle = "/Applications/Kavel.app");

}  // namespace kavel::cli::ExecutableLocation
