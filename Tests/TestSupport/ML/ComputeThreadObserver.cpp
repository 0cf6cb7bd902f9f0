#include "TestSupport/ML/ComputeThreadObserver.h"

#include <ATen/Parallel.h>
#include <ATen/record_function.h>
#include <cblas.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// libtorch's callbacks are plain functions: the one live observer's tally is kept here.
std::mutex mutex;
bool observing = false;  // guarded by the mutex, as is everything below it
ComputeThreadFigures tally;
std::set<std::thread::id> callers;
int threadsInside = 0;
int demandInside = 0;
int generation = 0;  // one per observer, so that a thread's count from an earlier one is not carried over

thread_local int threadGeneration = 0;
thread_local int depth = 0;   // operators this thread is inside, nested ones counted
thread_local int demand = 0;  // what this thread added to demandInside when it entered

// Marks an operator whose start was counted, so that its end is counted too.
struct Counted : at::ObserverContext {};

std::unique_ptr<at::ObserverContext> operatorStarts(const at::RecordFunction&) {
    if (at::in_parallel_region()) return nullptr;
    const int intraOp = at::get_num_threads();
    const int blas = openblas_get_num_threads();
    std::lock_guard lock(mutex);
    if (!observing) return nullptr;
    if (threadGeneration != generation) {
        threadGeneration = generation;
        depth = 0;
    }
    ++tally.operators;
    callers.insert(std::this_thread::get_id());
    tally.mostIntraOpThreads = std::max(tally.mostIntraOpThreads, intraOp);
    tally.mostBlasThreads = std::max(tally.mostBlasThreads, blas);
    if (depth++ == 0) {
        demand = std::max(intraOp, blas);
        ++threadsInside;
        demandInside += demand;
        tally.mostThreadsAtOnce = std::max(tally.mostThreadsAtOnce, threadsInside);
        tally.mostDemand = std::max(tally.mostDemand, demandInside);
    }
    return std::make_unique<Counted>();
}

void operatorEnds(const at::RecordFunction&, at::ObserverContext* context) {
    if (context == nullptr) return;
    std::lock_guard lock(mutex);
    if (!observing || threadGeneration != generation) return;
    if (--depth == 0) {
        --threadsInside;
        demandInside -= demand;
    }
}

}  // namespace

ComputeThreadObserver::ComputeThreadObserver() {
    {
        std::lock_guard lock(mutex);
        if (observing) throw std::logic_error("one compute thread observer at a time");
        observing = true;
        ++generation;
        tally = {};
        callers.clear();
        threadsInside = 0;
        demandInside = 0;
    }
    handle_ = at::addGlobalCallback(at::RecordFunctionCallback(operatorStarts, operatorEnds).needsInputs(false));
}

ComputeThreadObserver::~ComputeThreadObserver() {
    stop();
}

ComputeThreadFigures ComputeThreadObserver::stop() {
    if (stopped_) return figures_;
    stopped_ = true;
    at::removeCallback(handle_);
    std::lock_guard lock(mutex);
    observing = false;
    figures_ = tally;
    figures_.callingThreads = callers.size();
    return figures_;
}

}  // namespace testsupport
