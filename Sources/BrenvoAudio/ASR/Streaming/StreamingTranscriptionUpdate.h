#pragma once
// One update of the sliding-window recogniser, published once per decoded window: that
// window's text (not the whole transcript), whether it was confirmed, its confidence, when the
// update was made, and the token ids and timings (seconds on the stream clock) it added.
// Thread-safety: a plain value.
#include "BrenvoAudio/ASR/TokenTiming.h"

#include <chrono>
#include <string>
#include <vector>

namespace brenvo {

struct StreamingTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;

    /// The `token` text of each timing, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }

    bool operator==(const StreamingTranscriptionUpdate&) const = default;
};

}  // namespace brenvo
