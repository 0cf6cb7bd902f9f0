/*
 * Compares the process's resident size with the size left by the previous trim, and asks glibc to
 * release free pages once the difference passes the allowance.
 */
#include "Platform/System/HeapTrimmer.h"

#include "Platform/System/TaskInfo.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool HeapTrimmer::trimIfGrown() {
    const auto before = taskVirtualMemoryInfo(getpid());
    if (!before || before->residentSize <= base_ + allowance_) return false;
    trim();
    const auto after = taskVirtualMemoryInfo(getpid());
    // Growth is next counted from what the trim could not release; the older figure serves if the
    // second reading fails.
    base_ = after ? after->residentSize : before->residentSize;
    return true;
}

void HeapTrimmer::trim() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace platform
