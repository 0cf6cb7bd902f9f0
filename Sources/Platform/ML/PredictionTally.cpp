#include "Platform/ML/PredictionTally.h"

#include <atomic>
#include <mutex>

namespace platform::ml {
namespace {

std::atomic<bool> tallying{false};
std::mutex tallyLock;
std::map<std::string, PredictionTotals> tally;

}  // namespace

void PredictionTally::start() {
    std::lock_guard lock(tallyLock);
    tally.clear();
    tallying.store(true, std::memory_order_relaxed);
}

std::map<std::string, PredictionTotals> PredictionTally::stop() {
    std::lock_guard lock(tallyLock);
    tallying.store(false, std::memory_order_relaxed);
    return std::move(tally);
}

bool PredictionTally::running() {
    return tallying.load(std::memory_order_relaxed);
}

void PredictionTally::add(const std::string& model, double seconds, double threadCPUSeconds) {
    std::lock_guard lock(tallyLock);
    if (!tallying.load(std::memory_order_relaxed)) return;
    PredictionTotals& totals = tally[model];
    totals.calls += 1;
    totals.seconds += seconds;
    totals.threadCPUSeconds += threadCPUSeconds;
}

}  // namespace platform::ml
