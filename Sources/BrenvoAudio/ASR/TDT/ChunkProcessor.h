#pragma once
// Transcribes a recording of any length in windows of 14.88 s (238,080 samples) that overlap by
// 2 s, each decoded from a fresh decoder state with one frame of left context, and merges the
// windows' tokens at their seams (ChunkMerger). Only one window of samples is held at a time.
// Usage: ChunkProcessor processor(source, source.sampleCount());
//        ASRResult r = processor.process(manager, startTime, [](double p) { … }, stop);
// Thread-safety: one `process` call at a time; the source must outlive it.
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace brenvo {

class AsrManager;

class ChunkProcessor {
public:
    ChunkProcessor(const StreamingAudioSampleSource& sampleSource, std::int64_t totalSamples, int sampleRate = 16000,
                   double overlapSeconds = 2.0, std::int64_t melContextSamples = 1280);

    /// Progress: called after each window but the last with (window end) / totalSamples.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const std::function<void(double)>& progressHandler = {}, std::stop_token stop = {}) const;

    std::int64_t windowSamples() const { return windowSamples_; }
    std::int64_t overlapSamples() const { return overlapSamples_; }
    std::int64_t strideSamples() const { return strideSamples_; }

private:
    const StreamingAudioSampleSource& sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_;
    int sampleRate_;
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t windowSamples_;
    std::int64_t overlapSamples_;
    std::int64_t strideSamples_;
};

}  // namespace brenvo
