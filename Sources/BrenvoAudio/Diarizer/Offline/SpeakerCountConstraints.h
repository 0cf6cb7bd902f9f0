#pragma once
// The caller's speaker-count wishes (exact count, lower and upper bound) made consistent for the
// number of training embeddings at hand.
//   auto c = brenvo::SpeakerCountConstraints::resolve(10, std::nullopt, 2, std::nullopt);  // (nil, 2, 10)
// Thread-safety: a value; `resolve` is a pure function apart from its log lines.
#include <cstdint>
#include <optional>

namespace brenvo {

struct SpeakerCountConstraints {
    std::optional<int64_t> numSpeakers;  // present exactly when the bounds are equal
    int64_t minSpeakers = 1;
    int64_t maxSpeakers = 1;

    static SpeakerCountConstraints resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                           std::optional<int64_t> minSpeakers, std::optional<int64_t> maxSpeakers);
    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace brenvo
