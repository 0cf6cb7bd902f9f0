#pragma once
// A span of speech in seconds, as speech segmentation returns it.
// Usage: auto first = segment.startSample(16000); auto n = segment.sampleCount(16000);
// Thread-safety: a plain value.
#include <cstdint>

namespace brenvo {

struct VadSegment {
    double startTime = 0.0;
    double endTime = 0.0;

    double duration() const { return endTime - startTime; }
    /// Times multiplied by the rate, truncated toward zero.
    int64_t startSample(int sampleRate) const { return static_cast<int64_t>(startTime * sampleRate); }
    int64_t endSample(int sampleRate) const { return static_cast<int64_t>(endTime * sampleRate); }
    int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
    bool operator==(const VadSegment&) const = default;
};

}  // namespace brenvo
