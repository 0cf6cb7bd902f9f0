#pragma once
// Times whole recognitions and components, samples resident memory and keeps one
// ASRPerformanceMetrics record per successful session for aggregation.
// Usage: auto [result, metrics] = monitor.trackSession("transcribe", 10.0f, [&] { return asr.transcribe(x, src); });
// Thread-safety: record keeping is serialised; tracked blocks run outside the lock, so several
// sessions may be timed at once and are recorded in the order they finish.
#include "BrenvoAudio/ASR/ASRPerformanceMetrics.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenvo {

struct AggregatedMetrics {
    float averageRTFx = 0;
    double averageProcessingTime = 0;
    float maxMemoryMB = 0;
    std::int64_t sampleCount = 0;

    /// "Aggregated Metrics (n samples):" and three figure lines, joined by "\n".
    std::string summary() const;
};

class PerformanceMonitor {
public:
    PerformanceMonitor();

    /// Runs the block and records its metrics; an exception from the block propagates and
    /// nothing is recorded.
    template <typename Block>
    auto trackSession(const std::string& operation, float audioLengthSeconds, Block&& block)
        -> std::pair<decltype(block()), ASRPerformanceMetrics> {
        std::uint64_t interval = beginInterval("ASR.Operation");
        auto start = std::chrono::steady_clock::now();
        std::uint64_t memoryBefore = residentMemoryBytes();
        auto result = block();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t memoryAfter = residentMemoryBytes();
        endInterval("ASR.Operation", interval);
        return {std::move(result), recordSession(operation, audioLengthSeconds, elapsed, memoryBefore, memoryAfter)};
    }

    /// Runs the block and returns its result with the elapsed seconds; nothing is recorded.
    template <typename Block>
    auto trackComponent(const std::string& /*name*/, Block&& block) -> std::pair<decltype(block()), double> {
        std::uint64_t interval = beginInterval("ASR.Component");
        auto start = std::chrono::steady_clock::now();
        auto result = block();
        endInterval("ASR.Component", interval);
        return {std::move(result), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    std::optional<AggregatedMetrics> getAggregatedMetrics() const;
    void reset();

    /// The process's resident memory in bytes; 0 when it cannot be read.
    static std::uint64_t residentMemoryBytes();

private:
    std::uint64_t beginInterval(const char* name);
    void endInterval(const char* name, std::uint64_t id);
    ASRPerformanceMetrics recordSession(const std::string& operation, float audioLengthSeconds, double elapsed,
                                        std::uint64_t memoryBefore, std::uint64_t memoryAfter);

    AppLogger logger_;
    mutable std::mutex mutex_;
    std::vector<ASRPerformanceMetrics> metrics_;
};

}  // namespace brenvo
