/*
 * Turns the timings and memory samples taken around a tracked block into stored records, and
 * averages those records on request. The tracking templates call beginInterval, read memory, run
 * the block, read memory again, call endInterval and, for sessions, pass the figures to
 * recordSession. The record list is the state guarded by the mutex; it grows with each session
 * until reset() empties it. Interval ids come from one atomic counter shared by all monitors.
 */
#include "BrenvoAudio/ASR/PerformanceMonitor.h"

#include "BrenvoAudio/ASR/FormatHelpers.h"
#include "Platform/Log/UnifiedLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace brenvo {
namespace {

using detail::fixed;
std::atomic<std::uint64_t> nextSignpostId{1};

}  // namespace

std::string AggregatedMetrics::summary() const {
    return "Aggregated Metrics (" + std::to_string(sampleCount) + " samples):\n" +
           "- Average RTFx: " + fixed(averageRTFx, 1) + "x real-time\n" +
           "- Average Processing Time: " + fixed(averageProcessingTime, 3) + "s\n" +
           "- Max Memory Usage: " + fixed(maxMemoryMB, 1) + " MB";
}

PerformanceMonitor::PerformanceMonitor() : logger_("Performance") {}

std::uint64_t PerformanceMonitor::residentMemoryBytes() {
    // Second field of statm: resident pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    // A missing or unreadable statm yields 0 instead of an error, so measuring cannot make a
    // recognition fail.
    if (!(statm >> size >> resident)) return 0;
    long page = sysconf(_SC_PAGESIZE);
    // The kernel reports pages, not bytes: 2560 resident pages of 4096 bytes are 10,485,760 bytes,
    // or 10 MB in the records.
    return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

// Signpost intervals go to unified logging at debug level, where a tracing sink can pick them up.
std::uint64_t PerformanceMonitor::beginInterval(const char* name) {
    // The id is drawn even when debug logging is off, so the caller always has one to pass to
    // endInterval. It tells apart overlapping intervals that share a name.
    std::uint64_t id = nextSignpostId.fetch_add(1);
    if (platform::UnifiedLog::isEnabled(platform::LogType::debug)) {
        platform::UnifiedLog::emit(logger_.subsystem(), "Performance", platform::LogType::debug,
                                   std::string("begin ") + name + " id=" + std::to_string(id));
    }
    return id;
}

void PerformanceMonitor::endInterval(const char* name, std::uint64_t id) {
    if (platform::UnifiedLog::isEnabled(platform::LogType::debug)) {
        platform::UnifiedLog::emit(logger_.subsystem(), "Performance", platform::LogType::debug,
                                   std::string("end ") + name + " id=" + std::to_string(id));
    }
}

ASRPerformanceMetrics PerformanceMonitor::recordSession(const std::string& operation, float audioLengthSeconds,
                                                        double elapsed, std::uint64_t memoryBefore,
                                                        std::uint64_t memoryAfter) {
    float before = static_cast<float>(memoryBefore) / 1024.0f / 1024.0f;
    float after = static_cast<float>(memoryAfter) / 1024.0f / 1024.0f;
    ASRPerformanceMetrics record;
    record.totalProcessingTime = elapsed;
    // Seconds of audio handled per second of work: 10 s of audio processed in 0.5 s gives 20, and
    // values below 1 are slower than real time.
    record.rtfx = audioLengthSeconds / static_cast<float>(elapsed);
    // The larger of the samples taken just before and just after the block.
    record.peakMemoryMB = std::max(before, after);
    {
        // The lock covers only the append, so building the summary and logging do not block other
        // sessions.
        std::lock_guard lock(mutex_);
        metrics_.push_back(record);
    }
    logger_.info(operation + " completed: " + record.summary());
    return record;
}

std::optional<AggregatedMetrics> PerformanceMonitor::getAggregatedMetrics() const {
    std::lock_guard lock(mutex_);
    // Without records there is no average, and returning early also keeps the divisions below from
    // dividing by zero.
    if (metrics_.empty()) return std::nullopt;
    AggregatedMetrics aggregated;
    float rtfxSum = 0;
    double timeSum = 0;
    for (const auto& record : metrics_) {
        rtfxSum += record.rtfx;
        timeSum += record.totalProcessingTime;
        aggregated.maxMemoryMB = std::max(aggregated.maxMemoryMB, record.peakMemoryMB);
    }
    auto n = static_cast<std::int64_t>(metrics_.size());
    // A plain mean of the per-session ratios, not weighted by audio length: a 10 s clip at 20x and
    // a 60 s clip at 10x average to 15x.
    aggregated.averageRTFx = rtfxSum / static_cast<float>(n);
    aggregated.averageProcessingTime = timeSum / static_cast<double>(n);
    aggregated.sampleCount = n;
    return aggregated;
}

void PerformanceMonitor::reset() {
    std::lock_guard lock(mutex_);
    metrics_.clear();
}

}  // namespace brenvo
