/*
 * Folds the token lists of successive windows into one list, choosing for each seam how the two
 * sides are joined. Lists that don't meet are concatenated; otherwise the tokens near the seam are
 * paired and spliced, and a midpoint cut is used when pairing yields nothing. Pairs hold positions
 * in the overlap lists, which are mapped back to positions in the full lists before copying. A
 * final stable sort puts the result in frame order.
 */
#include "BrenvoAudio/ASR/TDT/ChunkMerger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brenvo {

// With the defaults the overlap is 32,000 samples and the tolerance 16,000, which is 12.5 frames
// of 1280. As the test is strict, equal ids match up to 12 frames apart (15,360 samples) but not
// 13 (16,640).
ChunkMerger::ChunkMerger(double overlapSeconds, int sampleRate, int samplesPerFrame)
    : samplesPerFrame_(samplesPerFrame),
      overlapSamples_(std::llround(overlapSeconds * sampleRate)),
      toleranceSamples_(std::llround(overlapSeconds * 0.5 * sampleRate)) {}

std::vector<TokenRecord> ChunkMerger::mergeAll(const std::vector<std::vector<TokenRecord>>& windows) const {
    if (windows.empty()) return {};
    std::vector<TokenRecord> merged = windows.front();
    for (std::size_t i = 1; i < windows.size(); ++i) merged = mergeChunks(merged, windows[i]);
    if (merged.size() > 1) {
        // A splice can leave frames out of order: if a left token at frame 20 matched a right one
        // at 18, the right token at 19 follows it. Stability keeps tokens of one frame in their
        // merged order.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const TokenRecord& a, const TokenRecord& b) { return a.timestamp < b.timestamp; });
    }
    return merged;
}

bool ChunkMerger::matches(const IndexedToken& a, const IndexedToken& b) const {
    return a.token.token == b.token.token && std::llabs(a.start - b.start) < toleranceSamples_;
}

std::vector<TokenRecord> ChunkMerger::mergeChunks(const std::vector<TokenRecord>& left,
                                                  const std::vector<TokenRecord>& right) const {
    if (left.empty()) return right;
    if (right.empty()) return left;

    // The end of the last token's frame, hence the +1: a left token at 99 and a right one at 100
    // only touch and are concatenated, while 100 and 100 overlap. Widening comes before the
    // multiplication so that late frames don't overflow int.
    const std::int64_t leftEnd = (static_cast<std::int64_t>(left.back().timestamp) + 1) * samplesPerFrame_;
    const std::int64_t rightStart = static_cast<std::int64_t>(right.front().timestamp) * samplesPerFrame_;
    std::vector<TokenRecord> out;
    if (leftEnd <= rightStart) {
        out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    std::vector<IndexedToken> overlapLeft, overlapRight;
    // Keeps left tokens whose frame ends after the right window's first token minus the overlap.
    // By default, with that token at frame 100, the limit is 128,000 - 32,000 = 96,000, so frames
    // from 75 on qualify.
    for (std::size_t i = 0; i < left.size(); ++i) {
        std::int64_t start = static_cast<std::int64_t>(left[i].timestamp) * samplesPerFrame_;
        if (start + samplesPerFrame_ > rightStart - overlapSamples_) overlapLeft.push_back({i, left[i], start});
    }
    for (std::size_t j = 0; j < right.size(); ++j) {
        std::int64_t start = static_cast<std::int64_t>(right[j].timestamp) * samplesPerFrame_;
        if (start < leftEnd + overlapSamples_) overlapRight.push_back({j, right[j], start});
    }

    // A single token on either side is too little to align on, so such seams go to the midpoint
    // cut.
    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        Pairs pairs = findBestContiguousPairs(overlapLeft, overlapRight);
        // The run must cover half of the left overlap, rounded down: of 5 left tokens, a run of 2
        // is enough, but a run of 1 falls back to the subsequence, which may skip tokens between
        // matches.
        if (pairs.size() < overlapLeft.size() / 2) pairs = findLongestCommonSubsequencePairs(overlapLeft, overlapRight);
        if (!pairs.empty()) return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right);
    }

    // Boundary cut at the midpoint; compared doubled so that it stays in whole samples.
    const std::int64_t boundaryTwice = leftEnd + rightStart;
    // Both sides accept a token exactly on the boundary, so the left ones kept there are
    // remembered for the duplicate check. With the last left token at frame 109 and the first
    // right one at 100, the cut is (110 + 100) / 2 = 105, where a tie is possible; with 110 it is
    // 105.5 and none is.
    std::vector<const TokenRecord*> atBoundary;
    for (const auto& token : left) {
        std::int64_t startTwice = 2 * static_cast<std::int64_t>(token.timestamp) * samplesPerFrame_;
        if (startTwice <= boundaryTwice) {
            out.push_back(token);
            if (startTwice == boundaryTwice) atBoundary.push_back(&token);
        }
    }
    for (const auto& token : right) {
        std::int64_t startTwice = 2 * static_cast<std::int64_t>(token.timestamp) * samplesPerFrame_;
        if (startTwice < boundaryTwice) continue;
        // The same token exactly on the boundary, heard by both windows, is kept once.
        if (startTwice == boundaryTwice &&
            std::any_of(atBoundary.begin(), atBoundary.end(), [&](const TokenRecord* kept) {
                return kept->token == token.token && kept->timestamp == token.timestamp;
            })) {
            continue;
        }
        out.push_back(token);
    }
    return out;
}

// Tries every pair of starting positions and extends each run while both ids and times agree. Only
// a strictly longer run replaces the best, so ties go to the earliest left start, then the
// earliest right.
ChunkMerger::Pairs ChunkMerger::findBestContiguousPairs(const std::vector<IndexedToken>& left,
                                                        const std::vector<IndexedToken>& right) const {
    Pairs best;
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (std::size_t j = 0; j < right.size(); ++j) {
            if (!matches(left[i], right[j])) continue;
            std::size_t length = 0;
            while (i + length < left.size() && j + length < right.size() &&
                   matches(left[i + length], right[j + length])) {
                ++length;
            }
            if (length > best.size()) {
                best.clear();
                for (std::size_t k = 0; k < length; ++k) best.emplace_back(i + k, j + k);
            }
        }
    }
    return best;
}

ChunkMerger::Pairs ChunkMerger::findLongestCommonSubsequencePairs(const std::vector<IndexedToken>& left,
                                                                  const std::vector<IndexedToken>& right) const {
    const std::size_t n = left.size(), m = right.size();
    // Cell [i][j] holds the longest match count between the first i left and first j right tokens;
    // row and column 0 stand for empty prefixes and stay zero.
    std::vector<std::vector<int>> table(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            table[i][j] = matches(left[i - 1], right[j - 1]) ? table[i - 1][j - 1] + 1
                                                             : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    Pairs pairs;
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
        // The walk back must test for a match first, as the fill does, to follow the choices that
        // produced the counts. On equal neighbours it steps back on the right side.
        if (matches(left[i - 1], right[j - 1])) {
            pairs.emplace_back(i - 1, j - 1);
            --i;
            --j;
        } else if (table[i - 1][j] > table[i][j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    // Pairs were collected from last to first, but the splice needs them ascending.
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// Takes the left list up to the first match, the left copy of each matched token, one side's
// tokens for each gap, and the right list after the last match. Right tokens before the first
// match and left tokens after the last are dropped. `matches` must not be empty and must ascend
// strictly on both sides, or the unsigned index and gap arithmetic would wrap.
std::vector<TokenRecord> ChunkMerger::mergeUsingMatches(const Pairs& matches,
                                                        const std::vector<IndexedToken>& overlapLeft,
                                                        const std::vector<IndexedToken>& overlapRight,
                                                        const std::vector<TokenRecord>& left,
                                                        const std::vector<TokenRecord>& right) const {
    std::vector<TokenRecord> out;
    auto leftIndex = [&](std::size_t k) { return overlapLeft[matches[k].first].index; };
    auto rightIndex = [&](std::size_t k) { return overlapRight[matches[k].second].index; };

    out.insert(out.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(leftIndex(0)));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        std::size_t li = leftIndex(k), ri = rightIndex(k);
        out.push_back(left[li]);
        if (k + 1 == matches.size()) break;
        std::size_t nextLi = leftIndex(k + 1), nextRi = rightIndex(k + 1);
        std::size_t leftGap = nextLi - li - 1, rightGap = nextRi - ri - 1;
        // The side that heard more tokens fills the gap, and a tie keeps the left. For matches at
        // left 10 and 12 and right 3 and 6, the gaps are 1 and 2, so right tokens 4 and 5 are
        // copied.
        if (rightGap > leftGap) {
            out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(ri + 1),
                       right.begin() + static_cast<std::ptrdiff_t>(nextRi));
        } else {
            out.insert(out.end(), left.begin() + static_cast<std::ptrdiff_t>(li + 1),
                       left.begin() + static_cast<std::ptrdiff_t>(nextLi));
        }
    }
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(rightIndex(matches.size() - 1) + 1), right.end());
    return out;
}

}  // namespace brenvo
