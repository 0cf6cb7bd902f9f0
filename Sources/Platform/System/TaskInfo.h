#pragma once
// Memory figures of a task (a process, named by its id), read from /proc/<pid>/status, in
// place of the platform's virtual-memory task information.
// Usage: auto info = platform::taskVirtualMemoryInfo(get_current_task_port());
// Thread-safety: pure reads of /proc.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform {

struct TaskVMInfo {
    uint64_t virtualSize = 0;       // bytes
    uint64_t residentSize = 0;      // bytes
    uint64_t residentSizePeak = 0;  // bytes
};

/// Nothing when the task's status cannot be read or lacks the figures.
std::optional<TaskVMInfo> taskVirtualMemoryInfo(pid_t task);

}  // namespace platform
