#include "Platform/Core/LoopThreadExecutor.h"

namespace platform {

LoopThreadExecutor::LoopThreadExecutor() : thread_([this] { run(); }) {}

LoopThreadExecutor::~LoopThreadExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // destroyed from one of its own blocks: the loop ends after it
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
        std::lock_guard lock(mutex_);
        queue_.emplace(std::make_pair(Clock::now() + delay, sequence_++), Entry{task, std::move(block)});
    }
    wake_.notify_all();
    return task;
}

bool LoopThreadExecutor::isLoopThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void LoopThreadExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = queue_.begin();
        if (first->first.first > Clock::now()) {
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        Entry entry = std::move(first->second);
        queue_.erase(first);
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
