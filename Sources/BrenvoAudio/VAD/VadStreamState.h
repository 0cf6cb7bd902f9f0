#pragma once
// The caller-held state of one detector stream, passed back with every streaming chunk.
// A stream is idle (not triggered), speaking (triggered, nothing pending) or ending (triggered,
// with the start of a pending silence).
// Thread-safety: a plain value; copies are independent.
#include <cstdint>
#include <optional>

#include "BrenvoAudio/VAD/VadState.h"

namespace brenvo {

struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    /// Sample position where the pending silence began; unset while none is pending.
    std::optional<int64_t> tempEndSample;
    /// Samples fed so far: the position just after the last chunk.
    int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
    bool operator==(const VadStreamState&) const = default;
};

}  // namespace brenvo
