#pragma once
// Measures the time spent inside Model::prediction, for benchmarks that need to tell the model's
// own work from the code around it. While a timer lives, every prediction on any thread records
// its duration, in the order the predictions finish; with no timer, predictions record nothing.
//
//   platform::ml::PredictionTimer timer;
//   synthesize(...);
//   double insideSeconds = timer.totalSeconds();   // timer.durations() for single predictions
//
// Thread-safety: one timer at a time (a second one replaces the first until it ends); recording
// is synchronised, so predictions may run on several threads.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform::ml {

class PredictionTimer {
public:
    PredictionTimer();
    ~PredictionTimer();
    PredictionTimer(const PredictionTimer&) = delete;
    PredictionTimer& operator=(const PredictionTimer&) = delete;

    /// Durations of the predictions finished so far, in finishing order.
    std::vector<std::chrono::nanoseconds> durations() const;
    /// The sum of the first `count` durations (all of them by default), in seconds.
    double totalSeconds(std::size_t count = static_cast<std::size_t>(-1)) const;

    /// Called by the model runtime around each prediction.
    class Measurement {
    public:
        Measurement();
        ~Measurement();
        Measurement(const Measurement&) = delete;
        Measurement& operator=(const Measurement&) = delete;

    private:
        std::chrono::steady_clock::time_point start_;
        bool active_;
    };

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> durations_;
    PredictionTimer* previous_;
};

}  // namespace platform::ml
