#pragma once
// The outcome of one detector chunk.
// Thread-safety: a plain value; copies are independent.
#include "BrenvoAudio/VAD/VadState.h"

namespace brenvo {

struct VadResult {
    float probability = 0.0f;     // the model's speech probability for the chunk
    bool isVoiceActive = false;   // probability >= VadConfig.defaultThreshold
    double processingTime = 0.0;  // seconds spent on the chunk
    VadState outputState;         // pass with the next chunk
    bool operator==(const VadResult&) const = default;
};

}  // namespace brenvo
