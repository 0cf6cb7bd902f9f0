/*
 * Answers named settings by reading small kernel and distribution files below a root folder, or by
 * asking sysconf and uname. Text lookups go through readFile and then nonEmpty, so a missing file
 * and a blank one both end as no value. Integer lookups first try a pinned file when the root is
 * not "/", then the running host. Nothing is cached, and an unknown name gives no value.
 */
#include "Platform/System/SystemSettings.h"

#include "Platform/Core/AsciiText.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {
namespace fs = std::filesystem;

namespace {

// The cut at the first NUL comes before trimming, so that white space standing just before the NUL
// is removed too. Text that is blank after both steps counts as no value.
std::optional<std::string> nonEmpty(std::string text) {
    const auto nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    text = ascii::trimmed(text);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

SystemSettings::SystemSettings(fs::path root) : root_(std::move(root)) {}

// The path must be relative: joining an absolute one would discard root_ and read the real host.
// The stream is copied to its end instead of sizing the file first, since files in /proc report a
// size of zero.
std::optional<std::string> SystemSettings::readFile(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

std::optional<std::string> SystemSettings::text(std::string_view name) const {
    if (name == "machdep.cpu.brand_string") {
        const auto cpuinfo = readFile("proc/cpuinfo");
        if (!cpuinfo) return std::nullopt;
        std::istringstream lines(*cpuinfo);
        std::string line;
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            // The file repeats this line for each processor, and the first one decides. The key is
            // padded before its colon, hence the trimming; later colons stay in the value.
            if (ascii::trimmed(line.substr(0, colon)) == "model name") return nonEmpty(line.substr(colon + 1));
        }
        return std::nullopt;
    }
    if (name == "hw.model") {
        if (auto model = readFile("sys/firmware/devicetree/base/model")) {
            // A blank device-tree model falls through to the DMI name just as a missing one does.
            if (auto value = nonEmpty(*model)) return value;
        }
        if (auto product = readFile("sys/devices/virtual/dmi/id/product_name")) return nonEmpty(*product);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int64_t> SystemSettings::integer(std::string_view name) const {
    if (root_ != fs::path("/")) {
        if (auto pinned = readFile(fs::path("kavel-sysconf") / std::string(name))) {
            try {
                // Parsing stops at the first character that is no digit, so "8" with a line break
                // gives 8. Text that is not a number gives no value; the host's own figure is used
                // only when the file is absent.
                return std::stoll(*pinned);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    long value = -1;
    if (name == "hw.ncpu") {
        value = ::sysconf(_SC_NPROCESSORS_CONF);
    } else if (name == "hw.activecpu") {
        value = ::sysconf(_SC_NPROCESSORS_ONLN);
    } else if (name == "hw.memsize") {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // Both are checked before multiplying, because two failures of -1 would multiply to a
        // plausible 1.
        if (pages < 0 || pageSize < 0) return std::nullopt;
        return static_cast<int64_t>(pages) * static_cast<int64_t>(pageSize);
    } else {
        return std::nullopt;
    }
    if (value < 0) return std::nullopt;
    return static_cast<int64_t>(value);
}

std::string SystemSettings::operatingSystemVersionString() const {
    std::string release = "unknown";
    struct utsname names {};
    // The kernel release is that of the running host, whatever the root folder is.
    if (::uname(&names) == 0) release = names.release;
    std::string pretty;
    if (auto osRelease = readFile("etc/os-release")) {
        std::istringstream lines(*osRelease);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            // Skips the 12 characters of the key and its equals sign, then drops one matching pair
            // of quotes. The loop runs on, so the last such line wins.
            pretty = line.substr(12);
            if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
                pretty.back() == pretty.front()) {
                pretty = pretty.substr(1, pretty.size() - 2);
            }
        }
    }
    if (pretty.empty()) return "Version " + release;
    return "Version " + release + " (" + pretty + ")";
}

}  // namespace platform
