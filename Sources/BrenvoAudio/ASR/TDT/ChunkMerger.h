#pragma once
// Joins the token lists of overlapping windows at their seams. Tokens that both windows heard in
// the overlap are matched (same id, starts less than half the overlap apart): first the longest
// contiguous run, else the longest common subsequence; with no usable match the seam is cut at
// the midpoint between the left window's last token and the right window's first.
// All positions are whole encoder frames, so the comparisons are exact.
// Usage: ChunkMerger merger; auto tokens = merger.mergeAll(windowResults);
// Thread-safety: immutable; pure functions.
#include <cstdint>
#include <utility>
#include <vector>

namespace brenvo {

/// One decoded token: id, global encoder-frame index and probability.
struct TokenRecord {
    int token = 0;
    int timestamp = 0;
    float confidence = 0;
    bool operator==(const TokenRecord&) const = default;
};

class ChunkMerger {
public:
    /// `overlapSeconds` as the window processor uses it; frames of `samplesPerFrame` at `sampleRate`.
    explicit ChunkMerger(double overlapSeconds = 2.0, int sampleRate = 16000, int samplesPerFrame = 1280);

    /// Merges every window's list into the first in order, then sorts by frame (stable).
    std::vector<TokenRecord> mergeAll(const std::vector<std::vector<TokenRecord>>& windows) const;
    /// Merges two adjacent windows' lists.
    std::vector<TokenRecord> mergeChunks(const std::vector<TokenRecord>& left,
                                         const std::vector<TokenRecord>& right) const;

    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct IndexedToken {
        std::size_t index;  // position in its window's list
        TokenRecord token;
        std::int64_t start;  // in samples: timestamp × samplesPerFrame
    };
    Pairs findBestContiguousPairs(const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right) const;
    Pairs findLongestCommonSubsequencePairs(const std::vector<IndexedToken>& left,
                                            const std::vector<IndexedToken>& right) const;

private:
    bool matches(const IndexedToken& a, const IndexedToken& b) const;
    std::vector<TokenRecord> mergeUsingMatches(const Pairs& matches, const std::vector<IndexedToken>& overlapLeft,
                                               const std::vector<IndexedToken>& overlapRight,
                                               const std::vector<TokenRecord>& left,
                                               const std::vector<TokenRecord>& right) const;

    std::int64_t samplesPerFrame_;
    std::int64_t overlapSamples_;    // overlapSeconds in samples
    std::int64_t toleranceSamples_;  // half of it
};

}  // namespace brenvo
