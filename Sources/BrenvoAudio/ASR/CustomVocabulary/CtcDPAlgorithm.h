#pragma once
// How well a keyword, given as CTC token ids, fits a stretch of per-frame CTC log-probabilities.
// The keyword's tokens are placed, in order, on strictly increasing frames, one frame each; frames
// between them cost nothing. A score is the mean log-probability per real token: the wildcard id
// (ContextBiasingConstants::wildcardTokenId) matches any frame for free and is not counted.
//
//   auto hits = brenvo::CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {12, 7}, -15.0f);  // 0 or 1 hit
//   auto best = brenvo::CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, {12, 7}, 6, 23);
//
// Rows may differ in length; an id outside a row can never be matched. Cost: T × N per call.
// Thread-safety: pure functions.
#include <cstdint>
#include <limits>
#include <vector>

namespace brenvo {

struct CtcDPAlgorithm {
    CtcDPAlgorithm() = delete;

    using LogProbs = std::vector<std::vector<float>>;

    /// The most negative finite float: an unreachable cell.
    static constexpr float unreachable = std::numeric_limits<float>::lowest();

    struct Detection {
        float score;
        int64_t startFrame;  // frame of the keyword's final token on the best alignment
        int64_t endFrame;    // startFrame + 1
        bool operator==(const Detection&) const = default;
    };

    /// (T + 1) × (N + 1) matrices, row-major.
    struct Table {
        int64_t rows = 0, columns = 0;
        std::vector<float> dp;
        std::vector<int64_t> backtrack;
        std::vector<int64_t> lastMatch;
        float score(int64_t t, int64_t j) const { return dp[static_cast<std::size_t>(t * columns + j)]; }
        int64_t backtrackAt(int64_t t, int64_t j) const { return backtrack[static_cast<std::size_t>(t * columns + j)]; }
        int64_t lastMatchAt(int64_t t, int64_t j) const { return lastMatch[static_cast<std::size_t>(t * columns + j)]; }
    };

    /// Requires at least one row and one token. `firstRow`/`rowCount` select a window of rows.
    static Table fillDPTable(const LogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                             std::size_t firstRow = 0, std::size_t rowCount = SIZE_MAX);
    static int64_t nonWildcardCount(const std::vector<int64_t>& tokens);
    /// The whole-utterance search: the best placement when its score reaches minScore.
    static std::vector<Detection> ctcWordSpotMultiple(const LogProbs& logProbs,
                                                      const std::vector<int64_t>& keywordTokens, float minScore);
    /// The best placement inside frames [searchStartFrame, searchEndFrame), in absolute frames;
    /// (−∞, start, start) when the window is empty or shorter than the keyword.
    static Detection ctcWordSpotConstrained(const LogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                                            int64_t searchStartFrame, int64_t searchEndFrame);
};

}  // namespace brenvo
