#pragma once
// A sample source over an array already in memory.
// Usage: brenvo::ArrayAudioSampleSource source(std::move(samples));
// Thread-safety: immutable; read from any thread.
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"

#include <vector>

namespace brenvo {

class ArrayAudioSampleSource final : public StreamingAudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }
    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override;

private:
    std::vector<float> samples_;
};

}  // namespace brenvo
