#pragma once
// The window schedule of the sliding-window recogniser, in seconds. A window is a centre chunk
// with left context before it and right context after it; windows advance by the chunk.
//
//   auto config = brenvo::StreamingAsrConfig::streaming();      // 11 s chunks, 2 s contexts
//   auto custom = brenvo::StreamingAsrConfig::custom(5.0, 0.9);  // 5 s chunks, threshold 0.9
//
// | field                      | default | streaming |
// | chunkSeconds               | 15      | 11        |
// | hypothesisChunkSeconds     | 2       | 1         |   (carried; nothing reads it)
// | leftContextSeconds         | 10      | 2         |
// | rightContextSeconds        | 2       | 2         |
// | minContextForConfirmation  | 10      | 10        |
// | confirmationThreshold      | 0.85    | 0.8       |
// Sample counts are seconds × 16000, truncated toward zero.
// Thread-safety: a plain value.
#include <cstdint>

namespace brenvo {

struct StreamingAsrConfig {
    double chunkSeconds = 15;
    double hypothesisChunkSeconds = 2;
    double leftContextSeconds = 10;
    double rightContextSeconds = 2;
    double minContextForConfirmation = 10;
    double confirmationThreshold = 0.85;

    /// The default preset.
    StreamingAsrConfig() = default;
    StreamingAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                       double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold)
        : chunkSeconds(chunkSeconds),
          hypothesisChunkSeconds(hypothesisChunkSeconds),
          leftContextSeconds(leftContextSeconds),
          rightContextSeconds(rightContextSeconds),
          minContextForConfirmation(minContextForConfirmation),
          confirmationThreshold(confirmationThreshold) {}
    /// Chunk d, hypothesis min(d / 2, 1), left 10, right 2, minimum context 10, the given threshold.
    StreamingAsrConfig(double confirmationThreshold, double chunkDuration);

    static StreamingAsrConfig defaultConfig() { return {}; }
    static StreamingAsrConfig streaming() { return {11, 1, 2, 2, 10, 0.8}; }
    static StreamingAsrConfig custom(double chunkDuration, double confirmationThreshold) {
        return StreamingAsrConfig(confirmationThreshold, chunkDuration);
    }

    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;

    /// Throws StreamingAsrError::invalidConfiguration naming the field: a chunk below one sample,
    /// a negative context, or a duration whose sample count is not finite or does not fit.
    void validate() const;

    bool operator==(const StreamingAsrConfig&) const = default;
};

}  // namespace brenvo
