/*
 * Narrows the calling thread's affinity to its lowest-numbered allowed CPUs and puts the saved
 * mask back at the end.
 */
#include "TestSupport/PinnedToCores.h"

#include <gtest/gtest.h>

namespace testsupport {

PinnedToCores::PinnedToCores(int cores) {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) ADD_FAILURE() << "the CPU affinity cannot be read";
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // With CPUs 2, 3 and 5 allowed and `cores` 2, the mask becomes {2, 3}.
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&pinned) < cores; ++cpu) {
        if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &pinned);
    }
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) ADD_FAILURE() << "the CPU affinity cannot be set";
    count_ = CPU_COUNT(&pinned);
}

PinnedToCores::~PinnedToCores() {
    sched_setaffinity(0, sizeof saved_, &saved_);
}

}  // namespace testsupport
