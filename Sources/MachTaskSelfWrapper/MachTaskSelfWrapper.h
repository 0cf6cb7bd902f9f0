#pragma once
/* The calling process's own task handle for task-information queries. On Linux a task is named
 * by its process id, which platform::taskVirtualMemoryInfo looks up under /proc.
 * Thread-safety: may be called from any thread. */
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

pid_t get_current_task_port(void);

#ifdef __cplusplus
}
#endif
