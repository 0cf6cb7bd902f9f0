#pragma once
// What libtorch and OpenBLAS give the threads that run model operators, seen from inside the
// operators: libtorch calls this observer as each operator starts and ends, on the thread that runs
// it, so the counts are those the work really ran with, whatever the machine's load. Operators that
// run inside a libtorch parallel region (on its pool's threads) are left out: they belong to the
// team of the thread that started the region.
// Usage:
//   testsupport::ComputeThreadObserver observer;
//   work();
//   const testsupport::ComputeThreadFigures figures = observer.stop();
//   EXPECT_LE(figures.mostDemand, 2);
// Thread-safety: one observer at a time; create, stop and destroy it on one thread. The work it
// observes may run on any threads.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace testsupport {

struct ComputeThreadFigures {
    std::size_t operators = 0;       // operators started while observed
    std::size_t callingThreads = 0;  // distinct threads that ran them
    int mostIntraOpThreads = 0;      // the largest libtorch intra-op count inside an operator
    int mostBlasThreads = 0;         // the largest OpenBLAS count inside an operator
    int mostThreadsAtOnce = 0;       // the most threads inside operators at one moment
    // The most compute threads wanted at one moment: over the threads inside operators then, the
    // sum of each one's larger count (libtorch's for its own kernels, OpenBLAS's for products).
    int mostDemand = 0;
};

class ComputeThreadObserver {
public:
    ComputeThreadObserver();
    ~ComputeThreadObserver();
    ComputeThreadObserver(const ComputeThreadObserver&) = delete;
    ComputeThreadObserver& operator=(const ComputeThreadObserver&) = delete;

    /// Ends the observing (once; later calls return the same figures) and returns them.
    ComputeThreadFigures stop();

private:
    std::uint64_t handle_ = 0;
    bool stopped_ = false;
    ComputeThreadFigures figures_;
};

}  // namespace testsupport
