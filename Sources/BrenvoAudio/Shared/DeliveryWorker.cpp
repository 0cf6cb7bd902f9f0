/*
 * Runs posted work on one thread, first in, first out, with the mutex guarding both the queue and
 * the stop flag.
 */
#include "BrenvoAudio/Shared/DeliveryWorker.h"

namespace brenvo {

DeliveryWorker::DeliveryWorker(ErrorHandler onError) : onError_(std::move(onError)), thread_([this] { run(); }) {}

DeliveryWorker::~DeliveryWorker() {
    {
        // Setting the flag under the mutex keeps run() from missing it between its test and its
        // sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void DeliveryWorker::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void DeliveryWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything queued has run
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while the work runs, so that it can call post() without deadlock.
        lock.unlock();
        try {
            work();
        } catch (...) {
            if (onError_) onError_(std::current_exception());
        }
        lock.lock();
    }
}

}  // namespace brenvo
