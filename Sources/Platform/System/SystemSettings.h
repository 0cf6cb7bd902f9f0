#pragma once
// The host's system settings, looked up by the platform's setting names, read on Linux from
// /proc, /sys, /etc/os-release, uname and sysconf:
//   "machdep.cpu.brand_string"  the "model name" of /proc/cpuinfo
//   "hw.model"                  /sys/firmware/devicetree/base/model, else the DMI product name
//   "hw.ncpu", "hw.activecpu"   configured and online processors
//   "hw.memsize"                physical memory in bytes
//   "sysctl.proc_translated"    never present (no translation layer here)
// A text setting that is missing, unreadable or empty has no value; it ends at its first NUL.
// The root folder is a parameter so tests can present a host of their own making.
// Usage: platform::SystemSettings settings; auto chip = settings.text("machdep.cpu.brand_string");
// Thread-safety: immutable; each read is a fresh look at the files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SystemSettings {
public:
    /// `root` stands for "/": the files above are looked up below it.
    explicit SystemSettings(std::filesystem::path root = "/");

    std::optional<std::string> text(std::string_view name) const;
    /// Integer settings. Below a root other than "/", counts and memory are read from the files
    /// "kavel-sysconf/<name>" when present, so tests can pin them.
    std::optional<int64_t> integer(std::string_view name) const;
    /// For example "Version 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))": the kernel release
    /// and the distribution's pretty name.
    std::string operatingSystemVersionString() const;

private:
    std::optional<std::string> readFile(const std::filesystem::path& relative) const;
    std::filesystem::path root_;
};

}  // namespace platform
