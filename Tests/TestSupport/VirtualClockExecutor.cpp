/*
 * Keeps posted blocks in a queue sorted by due time and runs them on the caller's thread, moving a
 * simulated clock to each block's time as it goes. Both run methods loop over runNextDueBy, which
 * takes one entry at a time; the mutex guards the clock and the queue.
 */
#include "TestSupport/VirtualClockExecutor.h"

namespace testsupport {

void VirtualClockExecutor::post(std::function<void()> block) {
    postAfter(0.0, std::move(block));
}

std::shared_ptr<platform::ScheduledTask> VirtualClockExecutor::postAfter(double seconds, std::function<void()> block) {
    auto task = std::make_shared<platform::ScheduledTask>();
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    std::lock_guard lock(mutex_);
    // The sequence number keeps blocks with equal due times in posting order and makes each key
    // unique.
    queue_.emplace(std::make_pair(now_ + delay, sequence_++), Entry{task, std::move(block)});
    return task;
}

platform::MainExecutor::Clock::time_point VirtualClockExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool VirtualClockExecutor::runNextDueBy(Clock::time_point limit) {
    Entry entry;
    {
        // The lock ends before the block runs, so a block can post more work or call now() without
        // deadlock.
        std::lock_guard lock(mutex_);
        auto first = queue_.begin();
        if (first == queue_.end() || first->first.first > limit) return false;
        if (first->first.first > now_) now_ = first->first.first;
        entry = std::move(first->second);
        queue_.erase(first);
    }
    // A cancelled entry is still removed and still moves the clock.
    if (!entry.task->isCancelled()) entry.block();
    return true;
}

void VirtualClockExecutor::runUntilIdle() {
    while (runNextDueBy(now())) {
    }
}

void VirtualClockExecutor::advance(double seconds) {
    // The target is fixed up front: in advance(10), a block due at 4 that posts another 5 seconds
    // later gets that one run at 9.
    const auto target =
        now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    while (runNextDueBy(target)) {
    }
    std::lock_guard lock(mutex_);
    if (target > now_) now_ = target;
}

int VirtualClockExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [key, entry] : queue_) {
        if (!entry.task->isCancelled()) ++count;
    }
    return count;
}

double VirtualClockExecutor::elapsedSeconds() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(now_ - start_).count();
}

}  // namespace testsupport
