/*
 * Finds abandoned partial downloads by name and age and deletes them, and works out the process
 * start time that can serve as the age limit. The removal walks each folder recursively and
 * deletes an entry only after its type, name and last write time have all passed. File system
 * errors are taken as error codes, so a failure on one entry or folder leaves the others to be
 * handled. The start time falls back to the current time when the kernel's figures cannot be had.
 */
#include "KavelNativeApp/Runtime/LeftoverDownloads.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".download";
constexpr std::size_t uuidLength = 36;

// The upper-case form that platform::makeUUID gives: version 4, RFC 4122 variant (8, 9, A or B).
bool isUUID(std::string_view text) {
    if (text.size() != uuidLength) return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

}  // namespace

bool LeftoverDownloads::isPartialDownloadName(std::string_view name) {
    // The shortest name is 46 characters: a dot, the 36 of the UUID and the 9 of the suffix.
    // Checking this first keeps the subtractions below from wrapping around.
    if (!name.ends_with(suffix) || name.size() < 1 + uuidLength + suffix.size()) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (!isUUID(stem.substr(stem.size() - uuidLength))) return false;
    // ".<UUID>" or ".<file name>.<UUID>": hidden, and the UUID stands after a dot.
    const std::string_view before = stem.substr(0, stem.size() - uuidLength);
    // Three characters are the least for a named file, as in ".a."; ".." has no name between its
    // dots and is refused.
    return before == "." || (before.size() >= 3 && before.front() == '.' && before.back() == '.');
}

std::vector<fs::path> LeftoverDownloads::remove(const std::vector<fs::path>& folders, fs::file_time_type before) {
    std::vector<fs::path> removed;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
        for (const fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
            std::error_code status;
            // is_regular_file follows a link to its target, so links need their own test.
            if (!entry->is_regular_file(status) || entry->is_symlink(status)) continue;
            if (!isPartialDownloadName(entry->path().filename().string())) continue;
            const fs::file_time_type written = entry->last_write_time(status);
            // An unreadable time counts as a reason to keep the file, and so does a time equal to
            // the limit.
            if (status || written >= before) continue;
            if (fs::remove(entry->path(), status)) removed.push_back(entry->path());
        }
    }
    return removed;
}

fs::file_time_type LeftoverDownloads::processStart() {
    const auto now = fs::file_time_type::clock::now();
    // Field 22 of /proc/self/stat: clock ticks from boot to the start, after the name in parentheses.
    std::ifstream input("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // The process name may itself contain parentheses, so the last one marks its end.
    const std::size_t nameEnd = stat.rfind(')');
    timespec boot{};
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (nameEnd == std::string::npos || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    // The text now starts at field 3; reading 19 fields, 3 to 21, leaves field 22 next.
    for (int index = 3; index < 22 && fields >> field; ++index) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return now;
    const auto sinceBoot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    // With 100 ticks a second, 12345 ticks are 123.45 s after boot; at 200 s since boot the
    // process is 76.55 s old.
    const auto startSinceBoot =
        std::chrono::duration<double>(static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond));
    const auto age = std::chrono::duration_cast<fs::file_time_type::duration>(sinceBoot - startSinceBoot);
    return age.count() < 0 ? now : now - age;
}

}  // namespace kavel::app
