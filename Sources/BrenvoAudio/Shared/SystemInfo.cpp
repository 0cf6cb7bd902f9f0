/*
 * Builds the one-line host description from named system settings, reads the process's resident
 * memory, and logs the description once. Every setting has a fallback, so a host lacking some keys
 * still gets a complete line. The static logOnce forwards to one shared reporter, whose mutex and
 * flag decide whether anything is written.
 */
#include "BrenvoAudio/Shared/SystemInfo.h"

#include "MachTaskSelfWrapper/MachTaskSelfWrapper.h"
#include "Platform/System/ByteCountFormat.h"
#include "Platform/System/TaskInfo.h"

namespace brenvo {

std::string SystemInfo::summary() {
    return summary(platform::SystemSettings());
}

std::string SystemInfo::summary(const platform::SystemSettings& settings) {
    std::string chip = "UnknownChip";
    // The CPU brand is preferred; the hardware model is read only when the brand is missing.
    if (auto brand = settings.text("machdep.cpu.brand_string")) {
        chip = *brand;
    } else if (auto model = settings.text("hw.model")) {
        chip = *model;
    }
    const auto active = settings.integer("hw.activecpu").value_or(0);
    const auto total = settings.integer("hw.ncpu").value_or(0);
    // A missing count or size shows as 0 instead of failing the summary.
    const auto memory = settings.integer("hw.memsize").value_or(0);
    // An absent key gives an empty optional, which compares unequal to 1 and so reads as false.
    const bool translated = settings.integer("sysctl.proc_translated") == 1;
    return "Linux " + settings.operatingSystemVersionString() + ", arch=" + architecture + ", chip=" + chip +
           ", cores=" + std::to_string(active) + "/" + std::to_string(total) +
           ", mem=" + platform::formatMemoryByteCount(static_cast<uint64_t>(memory < 0 ? 0 : memory)) +
           ", rosetta=" + (translated ? "true" : "false");
}

std::optional<uint64_t> SystemInfo::currentResidentMemoryBytes() {
    const auto info = platform::taskVirtualMemoryInfo(get_current_task_port());
    if (!info) return std::nullopt;
    return info->residentSize;
}

std::optional<uint64_t> SystemInfo::peakResidentMemoryBytes() {
    const auto info = platform::taskVirtualMemoryInfo(get_current_task_port());
    if (!info) return std::nullopt;
    return info->residentSizePeak;
}

void SystemInfo::logOnce(const AppLogger& logger) {
    SystemInfoReporter::shared().logOnce(logger);
}

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    // Set while the lock is held and before logging, so a concurrent caller waits and then returns
    // at the check.
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace brenvo
