#pragma once
// A closeable, unbounded multi-producer channel: the stand-in for asynchronous streams.
// Producers `send` values and finally `finish` (optionally with an error); a consumer calls
// `next`, which blocks until a value arrives, and returns nothing once the channel is finished
// and drained (rethrowing the finishing error, if any, at that point).
// Thread-safety: every member may be called from any thread.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform {

template <typename T>
class Channel {
public:
    /// Queues a value. Returns false (and drops the value) once the channel is finished.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    /// Ends the stream. Later sends are dropped; consumers drain what is queued first.
    void finish(std::exception_ptr error = nullptr) {
        std::function<void()> onTermination;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            error_ = error;
            onTermination = std::move(onTermination_);
        }
        ready_.notify_all();
        if (onTermination) onTermination();
    }

    /// Blocks for the next value; nothing when finished and drained, or when `stop` is requested.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        // The stop-aware wait registers its wake-up under the mutex, so a stop requested between
        // the predicate check and the sleep is never lost.
        ready_.wait(lock, stop, [&] { return !queue_.empty() || finished_; });
        if (!queue_.empty()) {
            T value = std::move(queue_.front());
            queue_.pop_front();
            return value;
        }
        if (error_ && !stop.stop_requested()) {
            auto error = error_;
            error_ = nullptr;  // rethrown once
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    /// Runs once when the channel finishes (the producer's clean-up hook).
    void onTermination(std::function<void()> handler) {
        std::lock_guard lock(mutex_);
        onTermination_ = std::move(handler);
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::function<void()> onTermination_;
};

}  // namespace platform
