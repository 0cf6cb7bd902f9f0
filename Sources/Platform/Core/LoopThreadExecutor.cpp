#include "Platform/Core/LoopThreadExecutor.h"

#include <vector>

namespace platform {
namespace {

// A thread cannot join itself, so the thread of an executor destroyed from one of its own blocks
// is handed to this owner and joined at exit; it ends as soon as that block returns.
class SelfEndedLoopThreads {
public:
    void adopt(std::thread thread) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }

    ~SelfEndedLoopThreads() {
        for (auto& thread : threads_) {
            if (thread.get_id() != std::this_thread::get_id()) {
                thread.join();
            } else {
                // exit() called from that very block: the process ends on this thread, and a
                // joinable std::thread must not be destroyed, so its handle is left to the process.
                new std::thread(std::move(thread));
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

SelfEndedLoopThreads& selfEndedLoopThreads() {
    static SelfEndedLoopThreads threads;
    return threads;
}

}  // namespace

LoopThreadExecutor::LoopThreadExecutor() : thread_([state = state_] { run(state); }) {}

LoopThreadExecutor::~LoopThreadExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Destroyed from one of its own blocks: the thread keeps the shared state, sees
            // `stopping` once the block returns, and ends; it is joined at exit.
            selfEndedLoopThreads().adopt(std::move(thread_));
        } else {
            thread_.join();
        }
    }
}

void LoopThreadExecutor::post(std::function<void()> block) {
    postAfter(0.0, std::move(block));
}

std::shared_ptr<ScheduledTask> LoopThreadExecutor::postAfter(double seconds, std::function<void()> block) {
    auto task = std::make_shared<ScheduledTask>();
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.emplace(std::make_pair(Clock::now() + delay, state_->sequence++), Entry{task, std::move(block)});
    }
    state_->wake.notify_all();
    return task;
}

bool LoopThreadExecutor::isLoopThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void LoopThreadExecutor::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->queue.empty()) {
            state->wake.wait(lock);
            continue;
        }
        auto first = state->queue.begin();
        if (first->first.first > Clock::now()) {
            state->wake.wait_until(lock, first->first.first);
            continue;
        }
        Entry entry = std::move(first->second);
        state->queue.erase(first);
        if (entry.task->isCancelled()) continue;
        lock.unlock();
        try {
            entry.block();
        } catch (...) {
        }
        lock.lock();
    }
}

}  // namespace platform
