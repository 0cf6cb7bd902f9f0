/*
 * Merges token lists from overlapping audio windows and compares the result with hand-worked
 * answers. The table walks through the strategies in turn: plain concatenation, a long contiguous
 * run of matches, a common subsequence, and a cut in the middle of the overlap. Tokens match on id
 * and closeness in time, with one frame lasting 0.08 s. Separate tests cover confidence values and
 * the final ordering by frame.
 */
#include "BrenvoAudio/ASR/TDT/ChunkMerger.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using Tokens = std::vector<TokenRecord>;

// Gives the records one shared confidence, so in comparisons built from it a mismatch can come
// only from ids, frames or order.
Tokens tokens(std::initializer_list<std::pair<int, int>> idAndFrame) {
    Tokens out;
    for (auto [id, frame] : idAndFrame) out.push_back({id, frame, 0.5f});
    return out;
}

struct MergeCase {
    const char* name;
    Tokens left;
    Tokens right;
    Tokens expected;
};

TEST(ChunkMergerTest, MergesAdjacentWindows) {
    // In the fourth case the matches are 2, 4 and 6. Between 2 and 4 the right side has two tokens
    // against one, so 9 and 10 replace 3; between 4 and 6 the right side has none, so 5 stays. The
    // matching limit lies between 12 frames (0.96 s) and 13 (1.04 s). Past it, the left list
    // ending at 30 and the right one starting at 23 are cut in between, which drops both of those
    // tokens.
    const MergeCase cases[] = {
        {"no overlap in time: concatenated", tokens({{1, 10}, {2, 20}}), tokens({{3, 21}, {4, 30}}),
         tokens({{1, 10}, {2, 20}, {3, 21}, {4, 30}})},
        {"contiguous run of at least half the left overlap", tokens({{1, 10}, {2, 20}, {3, 30}, {4, 35}}),
         tokens({{2, 21}, {3, 31}, {4, 36}, {5, 45}}), tokens({{1, 10}, {2, 20}, {3, 30}, {4, 35}, {5, 45}})},
        {"short runs fall back to the common subsequence; equal gaps keep the left tokens",
         tokens({{1, 10}, {2, 12}, {3, 14}, {4, 16}, {5, 18}, {6, 20}}),
         tokens({{2, 12}, {9, 13}, {4, 16}, {8, 17}, {6, 20}, {7, 25}}),
         tokens({{1, 10}, {2, 12}, {3, 14}, {4, 16}, {5, 18}, {6, 20}, {7, 25}})},
        {"a longer right gap wins", tokens({{1, 10}, {2, 12}, {3, 14}, {4, 16}, {5, 18}, {6, 20}}),
         tokens({{2, 12}, {9, 13}, {10, 14}, {4, 16}, {6, 20}, {7, 25}}),
         tokens({{1, 10}, {2, 12}, {9, 13}, {10, 14}, {4, 16}, {5, 18}, {6, 20}, {7, 25}})},
        {"0.96 s apart still match", tokens({{1, 10}, {2, 30}}), tokens({{1, 22}, {2, 42}}),
         tokens({{1, 10}, {2, 30}})},
        {"1.04 s apart never match: boundary cut", tokens({{1, 10}, {2, 30}}), tokens({{1, 23}, {2, 43}}),
         tokens({{1, 10}, {2, 43}})},
        {"one-token overlap is cut at the midpoint; the same token on the boundary is kept once", tokens({{9, 50}}),
         tokens({{4, 49}, {9, 50}, {6, 60}}), tokens({{9, 50}, {6, 60}})},
        {"different tokens on the boundary are both kept", tokens({{9, 50}}), tokens({{4, 49}, {3, 50}, {6, 60}}),
         tokens({{9, 50}, {3, 50}, {6, 60}})},
        {"empty left", {}, tokens({{1, 1}}), tokens({{1, 1}})},
        {"empty right", tokens({{1, 1}}), {}, tokens({{1, 1}})},
    };
    ChunkMerger merger;
    for (const auto& c : cases) EXPECT_EQ(merger.mergeChunks(c.left, c.right), c.expected) << c.name;
}

TEST(ChunkMergerTest, MatchedTokensKeepTheLeftWindowsConfidence) {
    // The two windows disagree on confidence on purpose, so each merged value reveals which side
    // its token came from.
    Tokens left{{1, 10, 0.9f}, {2, 11, 0.8f}};
    Tokens right{{1, 10, 0.1f}, {2, 11, 0.2f}, {3, 12, 0.3f}};
    Tokens merged = ChunkMerger().mergeChunks(left, right);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].confidence, 0.9f);
    EXPECT_EQ(merged[1].confidence, 0.8f);
    EXPECT_EQ(merged[2].confidence, 0.3f);
}

TEST(ChunkMergerTest, MergeAllSortsByFrameStably) {
    ChunkMerger merger;
    EXPECT_TRUE(merger.mergeAll({}).empty());
    // A single list is sorted as well. Tokens 2 and 3 share frame 3 and must keep their input
    // order, which an unstable sort would not guarantee.
    EXPECT_EQ(merger.mergeAll({tokens({{1, 5}, {2, 3}, {3, 3}})}), tokens({{2, 3}, {3, 3}, {1, 5}}));
    EXPECT_EQ(merger.mergeAll({tokens({{1, 5}}), {}, tokens({{2, 300}})}), tokens({{1, 5}, {2, 300}}));
}

}  // namespace
}  // namespace brenvo
