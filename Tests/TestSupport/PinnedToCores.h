#pragma once
// Keeps the calling thread, and the threads it starts from then on, on the first `cores` CPUs it
// may use, as `taskset` does for a whole process; the earlier affinity returns on destruction.
// Fewer CPUs when the thread may not use that many (count() tells).
// Usage: testsupport::PinnedToCores pinned(2);   // then pinned.count() is 2, or 1 on a single core
// Thread-safety: affects the calling thread only; keep it on that thread.
#include <sched.h>

namespace testsupport {

class PinnedToCores {
public:
    explicit PinnedToCores(int cores);
    ~PinnedToCores();
    PinnedToCores(const PinnedToCores&) = delete;
    PinnedToCores& operator=(const PinnedToCores&) = delete;

    int count() const { return count_; }

private:
    cpu_set_t saved_;
    int count_ = 0;
};

}  // namespace testsupport
