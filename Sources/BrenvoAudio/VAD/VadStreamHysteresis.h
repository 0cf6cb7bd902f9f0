#pragma once
// The decision half of streaming detection: from one chunk's speech probability and the stream's
// state to the next state and at most one speech-start or speech-end event. VadManager runs the
// model and then this step; it is separate so the rules can be checked without a model.
// Usage:
//   auto step = brenvo::VadStreamHysteresis::advance(state, p, chunkLength, config, 0.85f, false, 1);
// Thread-safety: pure function.
#include <cstdint>

#include "BrenvoAudio/VAD/VadSegmentationConfig.h"
#include "BrenvoAudio/VAD/VadStreamResult.h"

namespace brenvo {

class VadStreamHysteresis {
public:
    static constexpr int64_t sampleRate = 16000;

    /// Returns the advanced state (its modelState copied from `state`), the event if any and `probability`.
    /// A NaN probability changes nothing but the position.
    static VadStreamResult advance(const VadStreamState& state, float probability, int64_t chunkLength,
                                   const VadSegmentationConfig& config, float defaultThreshold, bool returnSeconds,
                                   int timeResolution);

    /// round(sampleIndex / 16000 × 10^resolution) / 10^resolution, halves away from zero.
    static double secondsAt(int64_t sampleIndex, int timeResolution);
};

}  // namespace brenvo
