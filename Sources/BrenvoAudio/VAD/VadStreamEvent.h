#pragma once
// A speech boundary found in a detector stream.
// Thread-safety: a plain value.
#include <cstdint>
#include <optional>

namespace brenvo {

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    /// The boundary in samples from the start of the stream.
    int64_t sampleIndex = 0;
    /// The same position in seconds, set only when the caller asked for seconds.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

}  // namespace brenvo
