#pragma once
// What one Sortformer state update hands on to the timeline: the predictions of the chunk's core
// frames (confirmed) and of its right-context frames (tentative), frame-major.
// Thread-safety: a value.
#include <cstdint>
#include <vector>

namespace brenvo {

struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int64_t numSpeakers = 4;

    int64_t confirmedFrameCount() const { return static_cast<int64_t>(confirmed.size()) / numSpeakers; }
    int64_t tentativeFrameCount() const { return static_cast<int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace brenvo
