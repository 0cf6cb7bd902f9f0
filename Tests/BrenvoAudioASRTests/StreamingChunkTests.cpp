/*
 * Checks how decoding context passes between successive chunks of one audio source. A chunk is
 * decoded from the state kept in the manager for its source, and that state is updated when the
 * call succeeds, so the order of calls within a test matters. The later tests cover overlapping
 * chunks, where tokens already reported by the previous chunk are cut from the start of the new
 * result.
 */
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "ParakeetFixture.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using testsupport::echoToken;
using testsupport::tokenAudio;

// GoogleTest builds a new fixture for each test, so no decoder state carries over from one test to
// another.
class StreamingChunkTest : public ::testing::Test {
protected:
    void SetUp() override { manager.initialize(*testing::v3Models().models); }
    AsrManager manager;
};

TEST_F(StreamingChunkTest, ContextCarriesIntoTheNextChunkOfTheSameSource) {
    auto first = manager.transcribeStreamingChunk(tokenAudio(32000, {{.frame = 3, .token = 70}}),
                                                  AudioSource::microphone, {}, false);
    EXPECT_EQ(first.tokens, (std::vector<int>{70}));
    EXPECT_EQ(first.timestamps, (std::vector<int>{3}));
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).lastToken, 70);
    EXPECT_FALSE(manager.decoderState(AudioSource::system).lastToken.has_value());  // never touched

    // The carried time jump of 0 starts the chunk at frame 25; the echo repeats the carried token.
    auto chunk = tokenAudio(48000, {{.frame = 5, .token = 72}, {.frame = 27, .token = echoToken}});
    // The first chunk's 32,000 samples fill 25 frames, so token 72 at frame 5 lies before the
    // starting point and is skipped.
    auto second = manager.transcribeStreamingChunk(chunk, AudioSource::microphone, {}, false);
    EXPECT_EQ(second.tokens, (std::vector<int>{70}));
    EXPECT_EQ(second.timestamps, (std::vector<int>{27}));

    // A batch call refused for its length decodes nothing and leaves the carried context alone.
    EXPECT_THROW(manager.transcribe(std::vector<float>(15999, 0.0f), AudioSource::microphone), ASRError);
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).lastToken, 70);

    manager.resetDecoderState(AudioSource::microphone);
    auto afterReset = manager.transcribeStreamingChunk(chunk, AudioSource::microphone, {}, false);
    EXPECT_EQ(afterReset.tokens, (std::vector<int>{72, 72}));  // the echo now repeats this chunk's token
}

TEST_F(StreamingChunkTest, AFailedChunkLeavesTheStateAsItWas) {
    manager.transcribeStreamingChunk(tokenAudio(32000, {{.frame = 3, .token = 70}}), AudioSource::system, {}, false);
    // The values are copied out before the failing call; comparing through this reference alone
    // could compare the live state with itself.
    const TdtDecoderState& state = manager.decoderState(AudioSource::system);
    const auto hidden = state.hiddenState.toFloatVector();
    const auto cell = state.cellState.toFloatVector();
    const auto output = state.predictorOutput->toFloatVector();
    const auto timeJump = state.timeJump;

    // Token 74 at frame 26 lies past the carried start of 25, so it is decoded before index 7
    // fails at frame 30. Without it the test could pass even if partial progress were kept.
    auto failing = tokenAudio(48000, {{.frame = 26, .token = 74}, {.frame = 30, .token = 76, .durationIndex = 7}});
    EXPECT_THROW(manager.transcribeStreamingChunk(failing, AudioSource::system, {}, false), ASRError);

    const TdtDecoderState& after = manager.decoderState(AudioSource::system);
    EXPECT_EQ(after.hiddenState.toFloatVector(), hidden);
    EXPECT_EQ(after.cellState.toFloatVector(), cell);
    ASSERT_TRUE(after.predictorOutput);
    EXPECT_EQ(after.predictorOutput->toFloatVector(), output);
    EXPECT_EQ(after.lastToken, 70);
    EXPECT_EQ(after.timeJump, timeJump);
}

TEST_F(StreamingChunkTest, TokensRepeatedFromThePreviousChunkAreRemoved) {
    auto chunk = tokenAudio(240000, {{.frame = 2, .token = 80}, {.frame = 4, .token = 82}, {.frame = 6, .token = 84}});
    auto result = manager.transcribeStreamingChunk(chunk, AudioSource::system, {78, 80, 82}, false);
    EXPECT_EQ(result.tokens, (std::vector<int>{84}));
    EXPECT_EQ(result.timestamps, (std::vector<int>{6}));
    EXPECT_EQ(result.confidences.size(), 1u);
}

TEST(DuplicateRemovalTest, ExactShiftedAndBoundaryOverlaps) {
    AsrManager manager;
    struct Case {
        std::vector<int> previous, current, expected;
        int removed;
    };
    // In the second case 7, 8 match one position into the new chunk, so the unmatched 1 before
    // them goes too: 1 + 2 = 3 removed. A single repeated token is dropped for 7883 but kept for
    // 5.
    const Case cases[] = {
        {{5, 6, 7, 8}, {7, 8, 9}, {9}, 2}, {{5, 6, 7, 8}, {1, 7, 8, 9}, {9}, 3}, {{4, 7883}, {7883, 9}, {9}, 1},
        {{5}, {5, 6}, {5, 6}, 0},          {{1, 2, 3}, {4, 5, 6}, {4, 5, 6}, 0},
    };
    for (const auto& c : cases) {
        auto [deduplicated, removed] = manager.removeDuplicateTokenSequence(c.previous, c.current, 12);
        EXPECT_EQ(deduplicated, c.expected);
        EXPECT_EQ(removed, c.removed);
    }
}

}  // namespace
}  // namespace brenvo
