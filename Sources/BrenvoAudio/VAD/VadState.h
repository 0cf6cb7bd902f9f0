#pragma once
// The model's recurrent state between consecutive 4096-sample chunks, carried by the caller.
// Usage: auto r = vad.processChunk(chunk, brenvo::VadState::initial()); next = r.outputState;
// Thread-safety: a plain value; copies are independent.
#include <vector>

namespace brenvo {

struct VadState {
    static constexpr int stateLength = 128;
    static constexpr int contextLength = 64;

    std::vector<float> hiddenState;  // 128 values
    std::vector<float> cellState;    // 128 values
    std::vector<float> context;      // the last 64 samples of the previous chunk

    static VadState initial() {
        return {std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }
    bool operator==(const VadState&) const = default;
};

}  // namespace brenvo
