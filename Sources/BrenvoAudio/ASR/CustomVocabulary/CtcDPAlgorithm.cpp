/*
 * Scores how well a keyword fits a run of frames by dynamic programming. fillDPTable builds a
 * table whose cell (t, j) stands for the first j tokens against the first t frames of the window,
 * and records where the last token landed. ctcWordSpotMultiple reads the final corner, while
 * ctcWordSpotConstrained searches the last column of a window and shifts the frames back to
 * absolute ones. Both divide the sum by the number of non-wildcard tokens.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CtcDPAlgorithm.h"

#include "BrenvoAudio/ASR/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>

namespace brenvo {

CtcDPAlgorithm::Table CtcDPAlgorithm::fillDPTable(const LogProbs& logProbs, const std::vector<int64_t>& keywordTokens,
                                                  std::size_t firstRow, std::size_t rowCount) {
    // Avoids unsigned wrap-around when firstRow lies past the end; the table then has row 0 alone.
    const std::size_t available = firstRow < logProbs.size() ? logProbs.size() - firstRow : 0;
    const int64_t T = static_cast<int64_t>(std::min(rowCount, available));
    const int64_t N = static_cast<int64_t>(keywordTokens.size());
    Table table;
    table.rows = T + 1;
    table.columns = N + 1;
    const std::size_t cells = static_cast<std::size_t>(table.rows * table.columns);
    table.dp.assign(cells, unreachable);
    table.backtrack.assign(cells, 0);
    table.lastMatch.assign(cells, 0);
    auto at = [&](int64_t t, int64_t j) { return static_cast<std::size_t>(t * table.columns + j); };
    // Having placed no token costs nothing at any row, so the keyword may begin on any frame
    // without penalty.
    for (int64_t t = 0; t <= T; ++t) table.dp[at(t, 0)] = 0;
    for (int64_t t = 1; t <= T; ++t) {
        const std::vector<float>& frame = logProbs[firstRow + static_cast<std::size_t>(t - 1)];
        for (int64_t j = 1; j <= N; ++j) {
            const int64_t k = keywordTokens[static_cast<std::size_t>(j - 1)];
            const float diag = table.dp[at(t - 1, j - 1)];
            const float stay = table.dp[at(t - 1, j)];
            // Rows count from one and frames from zero, so t - 1 is the matched frame and t the
            // position just after it.
            auto matchHere = [&](float value) {
                table.dp[at(t, j)] = value;
                table.backtrack[at(t, j)] = t - 1;
                table.lastMatch[at(t, j)] = t;
            };
            // Copies the score and both positions together, so a cell's frames belong to the
            // placement that earned its score.
            auto carry = [&] {
                table.dp[at(t, j)] = stay;
                table.backtrack[at(t, j)] = table.backtrack[at(t - 1, j)];
                table.lastMatch[at(t, j)] = table.lastMatch[at(t - 1, j)];
            };
            if (k == ContextBiasingConstants::wildcardTokenId) {
                if (diag >= stay) {
                    matchHere(diag);
                } else {
                    carry();
                }
            } else if (k >= 0 && k < static_cast<int64_t>(frame.size())) {
                const float p = frame[static_cast<std::size_t>(k)];
                // Log-probabilities are at most 0, so p + stay cannot beat stay and the diagonal
                // decides. With stay = -3, diag = -1 and p = -0.5, e is -1.5 and the token moves
                // to this frame; on a tie the earlier frame is kept.
                const float e = std::max(p + diag, p + stay);
                // A NaN fails the comparison and keeps the carried value.
                if (e > stay) {
                    matchHere(e);
                } else {
                    carry();
                }
            }
            // Any other id cannot be matched: the cell stays unreachable.
        }
    }
    return table;
}

int64_t CtcDPAlgorithm::nonWildcardCount(const std::vector<int64_t>& tokens) {
    return static_cast<int64_t>(std::count_if(
        tokens.begin(), tokens.end(), [](int64_t token) { return token != ContextBiasingConstants::wildcardTokenId; }));
}

namespace {
// A keyword made of wildcards alone has count 0 and keeps its raw sum, which avoids dividing by
// zero.
float normalised(float score, int64_t count) {
    return count >= 1 ? score / static_cast<float>(count) : score;
}
}  // namespace

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(const LogProbs& logProbs,
                                                                           const std::vector<int64_t>& keywordTokens,
                                                                           float minScore) {
    const int64_t N = static_cast<int64_t>(keywordTokens.size());
    const int64_t T = static_cast<int64_t>(logProbs.size());
    if (N == 0 || T == 0) return {};
    const Table table = fillDPTable(logProbs, keywordTokens);
    if (T < N) return {};
    const float score = normalised(table.score(T, N), nonWildcardCount(keywordTokens));
    // The negated comparison also turns a NaN on either side into no detection.
    if (!(score >= minScore)) return {};
    return {Detection{score, table.backtrackAt(T, N), table.lastMatchAt(T, N)}};
}

CtcDPAlgorithm::Detection CtcDPAlgorithm::ctcWordSpotConstrained(const LogProbs& logProbs,
                                                                 const std::vector<int64_t>& keywordTokens,
                                                                 int64_t searchStartFrame, int64_t searchEndFrame) {
    const int64_t T = static_cast<int64_t>(logProbs.size());
    const int64_t N = static_cast<int64_t>(keywordTokens.size());
    const int64_t start = std::max<int64_t>(0, searchStartFrame);
    const int64_t end = std::min(T, searchEndFrame);
    const float none = -std::numeric_limits<float>::infinity();
    if (N == 0 || end <= start) return {none, start, start};
    const int64_t windowRows = end - start;
    if (windowRows < N) return {none, start, start};
    const Table table =
        fillDPTable(logProbs, keywordTokens, static_cast<std::size_t>(start), static_cast<std::size_t>(windowRows));
    int64_t bestRow = 0;
    float best = unreachable;
    // Fewer than N rows cannot hold N tokens on distinct frames. The strict comparison keeps the
    // first row that reached the best score, not later rows that merely carry it.
    for (int64_t t = N; t <= windowRows; ++t) {
        if (table.score(t, N) > best) {
            best = table.score(t, N);
            bestRow = t;
        }
    }
    // If no row beat unreachable, bestRow is still 0, where both positions are 0, so the result
    // points at start with a hugely negative but finite score. Otherwise, with start = 6 and the
    // last token on window frame 4, the frames returned are 10 and 11.
    return {normalised(best, nonWildcardCount(keywordTokens)), start + table.backtrackAt(bestRow, N),
            start + table.lastMatchAt(bestRow, N)};
}

}  // namespace brenvo
