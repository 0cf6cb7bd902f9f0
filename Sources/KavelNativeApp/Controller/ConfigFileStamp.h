#pragma once
// What tells one version of config.json from another without reading it: the file's identity
// (device, inode), size, and modification and change times. A hover reloads the settings each
// time; with an unchanged stamp the store gives what it read before instead of parsing again.
//
//   std::optional<ConfigFileStamp> before = ConfigFileStamp::of(path);
//   ... read the file ...
//   if (before && before == ConfigFileStamp::of(path)) { /* unchanged since */ }
//
// A file modified within the last two seconds (or in the future) has no stamp: a second write in
// the same clock tick of the file system (coarse on Linux, two seconds on FAT) would leave the same
// stamp, so such a file is read every time until it is older.
// Thread-safety: a value type.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace kavel::app {

struct ConfigFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    /// The stamp of the regular file at `path`; none when there is none, it is not a regular file,
    /// it cannot be examined, or it was modified too recently to be told apart from a later write.
    static std::optional<ConfigFileStamp> of(const std::filesystem::path& path);

    bool operator==(const ConfigFileStamp& other) const;
};

}  // namespace kavel::app
