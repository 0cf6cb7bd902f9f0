#pragma once
// One window's decoded tokens: ids, global frame indices and probabilities (equal lengths).
// Thread-safety: plain value.
#include "BrenvoAudio/ASR/TDT/TdtDecoderState.h"

#include <optional>
#include <vector>

namespace brenvo {

struct TdtHypothesis {
    float score = 0;  // sum of the emitted tokens' probabilities
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;          // frame within the window + the global frame offset
    std::vector<int> tokenDurations;      // left empty by the greedy decoder
    std::vector<float> tokenConfidences;  // clamped to [0, 1]
    std::optional<int> lastToken;
};

}  // namespace brenvo
