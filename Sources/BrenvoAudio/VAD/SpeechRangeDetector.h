#pragma once
// The core of offline speech segmentation: from one speech probability per 4096-sample chunk to
// padded speech ranges in samples (16 kHz, end exclusive). Applies the onset/offset thresholds,
// drops short speech, ends speech after enough silence, splits over-long speech at the most
// suitable silence inside it and pads every range, sharing short gaps between neighbours.
// Usage: auto ranges = brenvo::SpeechRangeDetector::detect(probabilities, samples.size(), 0.85f, config);
// Thread-safety: pure function.
#include <cstdint>
#include <utility>
#include <vector>

#include "BrenvoAudio/VAD/VadSegmentationConfig.h"

namespace brenvo {

/// A silence inside speech that may host a forced split.
struct CandidateSilence {
    int64_t start = 0;         // where the silence began
    int64_t duration = 0;      // its length, measured when speech resumed
    float minProbability = 0;  // lowest probability among its chunks below the offset threshold
    bool operator==(const CandidateSilence&) const = default;
};

class SpeechRangeDetector {
public:
    using Range = std::pair<int64_t, int64_t>;
    static constexpr int64_t chunkSize = 4096;
    static constexpr int64_t sampleRate = 16000;

    /// Throws std::invalid_argument when a duration's sample count is not finite or does not fit 64 bits
    /// (an infinite maxSpeechDuration means no limit).
    static std::vector<Range> detect(const std::vector<float>& probabilities, int64_t audioLengthSamples,
                                     float threshold, const VadSegmentationConfig& config);
};

}  // namespace brenvo
