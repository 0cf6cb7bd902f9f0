#include "Platform/Core/LoopThreadExecutor.h"

namespace platform {

LoopThreadExecutor::LoopThreadExecutor() : thread_([state = state_] { run(state); }) {}

LoopThreadExecutor::~LoopThreadExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Destroyed from one of its own blocks: a thread cannot join itself. It owns the shared
            // state, sees `stopping` once the block returns, and ends.
            thread_.detach();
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
