/*
 * Copies the part of a requested range that clampSampleRange grants, or nothing when that count is
 * zero or negative.
 */
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"

#include "Platform/DSP/VectorOps.h"

namespace brenvo {

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    const int64_t n = clampSampleRange(sampleCount(), offset, count);
    if (n <= 0) return;
    platform::dsp::copy(samples_.data() + offset, destination, static_cast<std::size_t>(n));
}

}  // namespace brenvo
