/*
 * Scans the kernel's status text for a process line by line and turns the memory figures it finds
 * from kilobytes into bytes.
 */
#include "Platform/System/TaskInfo.h"

#include <fstream>
#include <sstream>
#include <string>

namespace platform {

std::optional<TaskVMInfo> taskVirtualMemoryInfo(pid_t task) {
    std::ifstream in("/proc/" + std::to_string(task) + "/status");
    if (!in) return std::nullopt;
    TaskVMInfo info;
    bool haveResident = false;
    bool havePeak = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t kilobytes = 0;
        // Lines whose second field is not a number, such as the process name, are skipped. The key
        // keeps its colon: "VmRSS: 2048 kB" stores 2097152.
        if (!(fields >> key >> kilobytes)) continue;
        if (key == "VmRSS:") {
            info.residentSize = kilobytes * 1024;
            haveResident = true;
        } else if (key == "VmHWM:") {
            info.residentSizePeak = kilobytes * 1024;
            havePeak = true;
        } else if (key == "VmSize:") {
            info.virtualSize = kilobytes * 1024;
        }
    }
    // The virtual size is not required and stays 0 when its line is missing.
    if (!haveResident || !havePeak) return std::nullopt;
    return info;
}

}  // namespace platform
