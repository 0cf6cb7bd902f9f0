#pragma once
// The host in one line, the process's resident memory, and a once-per-process log of the line.
// Example: "Linux Version 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm)), arch=x86_64,
//           chip=AMD EPYC 7B13, cores=8/8, mem=31.35 GB, rosetta=false"
// Usage: brenvo::SystemInfo::logOnce(logger); auto rss = brenvo::SystemInfo::currentResidentMemoryBytes();
// Thread-safety: every function may be called from any thread; logOnce logs exactly one line
// per process however many threads call it first.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/System/SystemSettings.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brenvo {

struct SystemInfo {
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
    static constexpr bool isIntelMac = false;
    static constexpr const char* architecture = "arm64";
#elif defined(__x86_64__)
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = true;
    static constexpr const char* architecture = "x86_64";
#else
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;
    static constexpr const char* architecture = "unknown";
#endif

    /// The host line, read from this machine.
    static std::string summary();
    /// The host line from the given settings (tests present a host of their own).
    static std::string summary(const platform::SystemSettings& settings);

    static std::optional<uint64_t> currentResidentMemoryBytes();
    static std::optional<uint64_t> peakResidentMemoryBytes();

    /// Logs "Host environment: " + summary() at info level the first time it is called in the
    /// process; later calls, with any logger, log nothing.
    static void logOnce(const AppLogger& logger);
};

/// The process-wide record of whether the host line was logged.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    void logOnce(const AppLogger& logger);

private:
    SystemInfoReporter() = default;
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace brenvo
