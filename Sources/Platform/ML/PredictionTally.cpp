/*
 * Sums prediction times per model name in process-wide variables changed under one mutex, with an
 * atomic flag that can be read without it. Stopping hands the map out, while the list of single
 * times stays for later queries.
 */
#include "Platform/ML/PredictionTally.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <vector>

namespace platform::ml {
namespace {

std::atomic<bool> tallying{false};
std::mutex tallyLock;
std::map<std::string, PredictionTotals> tally;
std::vector<double> finishingOrder;  // wall seconds of each prediction, as they finished

}  // namespace

void PredictionTally::start() {
    std::lock_guard lock(tallyLock);
    tally.clear();
    finishingOrder.clear();
    tallying.store(true, std::memory_order_relaxed);
}

std::map<std::string, PredictionTotals> PredictionTally::stop() {
    std::lock_guard lock(tallyLock);
    tallying.store(false, std::memory_order_relaxed);
    return std::move(tally);
}

double PredictionTally::firstSeconds(std::size_t count) {
    std::lock_guard lock(tallyLock);
    // Clamped to the list: a count of 12 with 5 finished predictions sums 5, and an empty list
    // gives 0.0.
    const auto end = finishingOrder.begin() + static_cast<std::ptrdiff_t>(std::min(count, finishingOrder.size()));
    return std::accumulate(finishingOrder.begin(), end, 0.0);
}

bool PredictionTally::running() {
    return tallying.load(std::memory_order_relaxed);
}

void PredictionTally::add(const std::string& model, double seconds, double threadCPUSeconds) {
    std::lock_guard lock(tallyLock);
    // Tested again under the lock, because stop() may have run since the caller looked at the
    // flag.
    if (!tallying.load(std::memory_order_relaxed)) return;
    PredictionTotals& totals = tally[model];
    totals.calls += 1;
    totals.seconds += seconds;
    totals.threadCPUSeconds += threadCPUSeconds;
    finishingOrder.push_back(seconds);
}

}  // namespace platform::ml
