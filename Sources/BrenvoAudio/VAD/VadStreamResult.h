#pragma once
// The outcome of one streaming chunk: the state to pass with the next chunk, at most one event
// and the chunk's speech probability.
// Thread-safety: a plain value.
#include <optional>

#include "BrenvoAudio/VAD/VadStreamEvent.h"
#include "BrenvoAudio/VAD/VadStreamState.h"

namespace brenvo {

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0.0f;
    bool operator==(const VadStreamResult&) const = default;
};

}  // namespace brenvo
