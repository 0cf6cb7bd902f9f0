#include "Platform/Core/StandardDirectories.h"

#include "Platform/Core/Environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

fs::path homeDirectory() {
    if (auto home = environmentValue("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

fs::path applicationSupportDirectory() {
    return homeDirectory() / "Library" / "Application Support";
}

fs::path cachesDirectory() {
    return homeDirectory() / ".cache";
}

fs::path containingFolder(const fs::path& folder) {
    fs::path trimmed = folder;
    while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    return trimmed.parent_path();
}

namespace {

// A usable private folder: a real directory (not a symlink), owned by us, with no access for others.
void ensurePrivateDirectory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create private temporary folder", path,
                                   std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        throw fs::filesystem_error("cannot inspect private temporary folder", path,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw fs::filesystem_error("private temporary folder is not a directory owned by this user", path,
                                   std::make_error_code(std::errc::permission_denied));
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        throw fs::filesystem_error("cannot restrict private temporary folder", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

}  // namespace

fs::path privateTemporaryDirectory() {
    // On disk, never $XDG_RUNTIME_DIR: that is RAM-backed and capped, and a long meeting's raw
    // audio grows by megabytes a minute. A relative $TMPDIR is ignored, as the C library does.
    fs::path base = "/tmp";
    if (auto tmp = environmentValue("TMPDIR"); tmp && !tmp->empty() && fs::path(*tmp).is_absolute()) base = *tmp;
    const fs::path folder = base / ("kavel-" + std::to_string(::getuid()));
    ensurePrivateDirectory(folder);
    return folder;
}

}  // namespace platform
