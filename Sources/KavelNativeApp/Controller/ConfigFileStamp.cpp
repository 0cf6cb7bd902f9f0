#include "KavelNativeApp/Controller/ConfigFileStamp.h"

#include <sys/stat.h>

namespace kavel::app {
namespace {

constexpr std::time_t settledSeconds = 2;

bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<ConfigFileStamp> ConfigFileStamp::of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    // Every write sets the modification time to the current tick, so one that is old enough
    // cannot be followed by a write that leaves it as it is.
    if (status.st_mtim.tv_sec > now.tv_sec - settledSeconds) return std::nullopt;
    return ConfigFileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool ConfigFileStamp::operator==(const ConfigFileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
}

}  // namespace kavel::app
