#pragma once
// Hands the heap memory the allocator keeps after frees back to the system, once the process's
// resident size has grown by more than an allowance since the last time. glibc returns only the
// top of its heaps by itself, so a long run whose blocks change size (model tensors of growing
// caches) keeps its largest footprint in freed pages. Trimming costs a walk of the free lists and,
// for pages used again, their faults: hence only after growth, not at every pause.
// Usage:
//   platform::HeapTrimmer trimmer(16 << 20);
//   trimmer.trimIfGrown();   // at a natural pause of long-running work
//   platform::HeapTrimmer::trim();   // once such work is over
// Thread-safety: one thread at a time per object; the allocator takes its own locks.
#include <cstdint>

namespace platform {

class HeapTrimmer {
public:
    explicit HeapTrimmer(std::uint64_t allowanceBytes) : allowance_(allowanceBytes) {}

    /// Trims when the resident size is more than the allowance above what it was after the last
    /// trim; true when it did.
    bool trimIfGrown();
    /// Trims now, whatever the growth: at the end of a large piece of work whose blocks are all
    /// freed (a stored meeting), which the allocator would otherwise keep until the process ends.
    static void trim();

private:
    std::uint64_t allowance_;
    std::uint64_t base_ = 0;  // resident bytes after the last trim
};

}  // namespace platform
