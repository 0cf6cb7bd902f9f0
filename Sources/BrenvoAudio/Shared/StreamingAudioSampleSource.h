#pragma once
// Random access to a long run of 16 kHz mono float samples, without holding them all in memory.
// Usage: std::vector<float> window(n, 0.0f); source.copySamples(window.data(), offset, n);
// Thread-safety: implementations here may be read from several threads at once.
#include <cstdint>

namespace brenvo {

class StreamingAudioSampleSource {
public:
    virtual ~StreamingAudioSampleSource() = default;

    /// The number of samples available.
    virtual int64_t sampleCount() const = 0;
    /// Copies min(sampleCount − offset, count) samples starting at `offset` to `destination`.
    /// Nothing is copied when count ≤ 0, the source is empty or offset ≥ sampleCount; a negative
    /// offset counts as 0. Destination elements beyond those copied are left as they were.
    virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

/// The copy rule shared by the sources: clamps (offset, count) to what `sampleCount` holds and
/// returns the number of samples to copy from the clamped offset (0 for nothing).
inline int64_t clampSampleRange(int64_t sampleCount, int64_t& offset, int64_t count) {
    if (count <= 0 || sampleCount <= 0) return 0;
    if (offset < 0) offset = 0;
    if (offset >= sampleCount) return 0;
    return sampleCount - offset < count ? sampleCount - offset : count;
}

}  // namespace brenvo
