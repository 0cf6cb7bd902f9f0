/*
 * Keeps a process-wide pointer to the current timer; a Measurement reads the clock when
 * constructed and, when destroyed, appends the elapsed time to that timer. Where both locks are
 * held, activeMutex is taken before the timer's own mutex.
 */
#include "Platform/ML/PredictionTimer.h"

#include <atomic>
#include <numeric>

namespace platform::ml {

namespace {

std::mutex activeMutex;
std::atomic<PredictionTimer*> activeTimer{nullptr};

}  // namespace

PredictionTimer::PredictionTimer() {
    std::lock_guard lock(activeMutex);
    // Remembers the displaced timer, or null, for the destructor to put back.
    previous_ = activeTimer.exchange(this);
}

PredictionTimer::~PredictionTimer() {
    std::lock_guard lock(activeMutex);
    activeTimer.store(previous_);
}

std::vector<std::chrono::nanoseconds> PredictionTimer::durations() const {
    std::lock_guard lock(mutex_);
    return durations_;
}

double PredictionTimer::totalSeconds(std::size_t count) const {
    std::lock_guard lock(mutex_);
    // The default count is the largest size_t, so this cut keeps the end iterator inside the list.
    const std::size_t used = std::min(count, durations_.size());
    const auto total = std::accumulate(durations_.begin(), durations_.begin() + static_cast<std::ptrdiff_t>(used),
                                       std::chrono::nanoseconds(0));
    return std::chrono::duration<double>(total).count();
}

// The clock is read only while a timer lives, so ordinary predictions pay one atomic load.
PredictionTimer::Measurement::Measurement() : active_(activeTimer.load(std::memory_order_relaxed) != nullptr) {
    if (active_) start_ = std::chrono::steady_clock::now();
}

PredictionTimer::Measurement::~Measurement() {
    if (!active_) return;
    const auto duration = std::chrono::steady_clock::now() - start_;
    std::lock_guard lock(activeMutex);  // the timer cannot end while it is being written to
    // Loaded afresh: the timer seen at construction may have ended or been replaced since.
    PredictionTimer* timer = activeTimer.load();
    if (!timer) return;
    std::lock_guard timerLock(timer->mutex_);
    timer->durations_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

}  // namespace platform::ml
