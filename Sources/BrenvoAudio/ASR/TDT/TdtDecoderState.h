#pragma once
// The prediction network's state carried between decoding calls: LSTM hidden and cell arrays
// [2, 1, 640] float32, the last token fed to the network, its cached output and the frames by
// which the previous call ran past the end of its window.
// Copies share the two arrays (they are handles); `deepCopy()` makes independent ones.
// Usage: TdtDecoderState state; decoder.decodeWithTimings(..., state, ...);
// Thread-safety: none; one decoding call at a time per state.
#include "Platform/ML/FeatureProvider.h"
#include "Platform/ML/MultiArray.h"

#include <optional>

namespace brenvo {

struct TdtDecoderState {
    platform::ml::MultiArray hiddenState;  // float32 [2, 1, 640]
    platform::ml::MultiArray cellState;    // float32 [2, 1, 640]
    std::optional<int> lastToken;
    std::optional<platform::ml::MultiArray> predictorOutput;  // "decoder" output for lastToken
    std::optional<int> timeJump;

    /// Zero-filled aligned arrays, nothing carried. Throws the allocator's error.
    TdtDecoderState();

    /// Zeroes both arrays in place and clears the carried fields.
    void reset();
    /// Takes "h_out" and "c_out" from a prediction-network output; a missing one leaves its field.
    void update(const platform::ml::FeatureProvider& output);
    /// A copy with arrays of its own, so changes to one never reach the other.
    TdtDecoderState deepCopy() const;
};

}  // namespace brenvo
