/*
 * Feeds a synthetic stream chunk by chunk through SortformerStateUpdater and checks how frames
 * travel from chunk to FIFO to speaker cache. Each embedding carries its own frame number and
 * speaker, so a test can read from the state which frame ended up where. chunkAt builds the model
 * outputs that fit the current state and feed passes them on, which is why chunk indices must
 * start at 0 and rise by one. With the default configuration the FIFO holds 40 frames and the
 * cache 188; overflow of the first moves 31 frames on, and overflow of the second triggers
 * compression.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStateUpdater.h"

namespace {

using brenvo::SortformerConfig;
using brenvo::SortformerError;
using brenvo::SortformerStateUpdater;
using brenvo::SortformerStreamingState;

constexpr int64_t embeddingDims = SortformerConfig::preEncoderDims;
constexpr int64_t speakerCount = SortformerConfig::numSpeakers;

// Frames of a synthetic stream: frame f is silent every fifth frame, otherwise speaker 0 talks in
// the first half of each 20-frame stretch and speaker 1 in the second half. Component 0 of an
// embedding is the frame's number, component 1 is −1 for silence and the speaker otherwise.
bool silent(int64_t f) {
    return f % 5 == 4;
}
int64_t talker(int64_t f) {
    return (f / 10) % 2;
}

// A silent frame sums to 4 * 0.02 = 0.08 and a talking one to 0.9 + 3 * 0.02 = 0.96, so the two
// fall on opposite sides of the default silence threshold.
std::vector<float> probabilities(int64_t f) {
    std::vector<float> p(speakerCount, 0.02f);
    if (!silent(f)) p[static_cast<std::size_t>(talker(f))] = 0.9f;
    return p;
}

// The filler of 0.5 keeps every real embedding distinguishable from an all-zero slot, even that of
// frame 0, whose first two components are both 0.
std::vector<float> embedding(int64_t f) {
    std::vector<float> e(embeddingDims, 0.5f);
    e[0] = static_cast<float>(f);
    e[1] = silent(f) ? -1.0f : static_cast<float>(talker(f));
    return e;
}

struct Chunk {
    std::vector<float> embeddings;
    std::vector<float> preds;
    int64_t left = 0;
};

// The model's outputs for a chunk whose core starts at stream frame `core`: predictions of the
// cache and FIFO frames as they are, then left context, core of 6 and right context of 7.
Chunk chunkAt(const SortformerStreamingState& state, int64_t core) {
    Chunk chunk;
    // Frame -1 does not exist, so the first chunk has no left context and is 6 + 7 = 13 frames
    // long; later ones have 14.
    chunk.left = core > 0 ? 1 : 0;
    for (int64_t i = 0; i < state.spkcacheLength + state.fifoLength; ++i) {
        const auto& source = i < state.spkcacheLength ? state.spkcache : state.fifo;
        const int64_t row = i < state.spkcacheLength ? i : i - state.spkcacheLength;
        // The frame number is read back from component 0 of the stored embedding. A silence slot
        // in a compressed cache holds an average there, which is cut to a whole number and gets
        // the probabilities of that frame.
        const auto p = probabilities(static_cast<int64_t>(source[static_cast<std::size_t>(row * embeddingDims)]));
        chunk.preds.insert(chunk.preds.end(), p.begin(), p.end());
    }
    // Only these frames add embeddings; for cache and FIFO frames the chunk carries predictions
    // alone, as their embeddings are already in the state.
    for (int64_t f = core - chunk.left; f < core + 6 + 7; ++f) {
        const auto e = embedding(f);
        const auto p = probabilities(f);
        chunk.embeddings.insert(chunk.embeddings.end(), e.begin(), e.end());
        chunk.preds.insert(chunk.preds.end(), p.begin(), p.end());
    }
    return chunk;
}

// Chunk c has its core at frames 6c to 6c + 5. The 7 frames of right context come back as
// tentative results and are delivered again as core or left context by later chunks.
brenvo::StreamingUpdateResult feed(const SortformerStateUpdater& updater, SortformerStreamingState& state,
                                   int64_t chunkIndex) {
    const Chunk chunk = chunkAt(state, chunkIndex * 6);
    return updater.streamingUpdate(state, chunk.embeddings, chunk.preds, chunk.left, 7);
}

TEST(SortformerStateUpdaterTest, FirstChunkFillsTheFifoWithItsCore) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    const auto result = feed(updater, state, 0);  // 13 frames, no left context

    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
    EXPECT_EQ(result.confirmed[0 * speakerCount + 0], 0.9f);
    EXPECT_EQ(result.confirmed[4 * speakerCount + 0], 0.02f);  // frame 4 is silent
    EXPECT_EQ(result.tentative[4 * speakerCount + 1], 0.9f);   // frame 10: speaker 1
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(6 * embeddingDims));
    EXPECT_EQ(state.fifo[5 * embeddingDims], 5.0f);
    // The FIFO was empty before, so its predictions are just those of the core. The 7 tentative
    // frames must not be stored.
    EXPECT_EQ(*state.fifoPreds, result.confirmed);
    EXPECT_EQ(state.spkcacheLength, 0);
}

TEST(SortformerStateUpdaterTest, SeventhChunkMovesThirtyOneFramesAndFoldsSilence) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    // Six cores of 6 frames make 36, which still fits into the 40 places of the FIFO, so nothing
    // moves yet.
    for (int64_t c = 0; c < 6; ++c) feed(updater, state, c);
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);

    // The oldest 31 of the 42 frames, 0 to 30, go to the cache, and 31 to 41 stay in the FIFO.
    feed(updater, state, 6);  // 42 > 40: max(31, 2) frames move
    EXPECT_EQ(state.fifoLength, 11);
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_FALSE(state.spkcachePreds.has_value());  // the cache is still within capacity
    EXPECT_EQ(state.spkcache[30 * embeddingDims], 30.0f);
    EXPECT_EQ(state.fifo[0], 31.0f);
    EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(11 * speakerCount));
    // Frames 4, 9, …, 29 were silent: six frames averaged.
    EXPECT_EQ(state.silenceFrameCount, 6);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], (4 + 9 + 14 + 19 + 24 + 29) / 6.0f);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[1], -1.0f);
}

TEST(SortformerStateUpdaterTest, OverfullCacheIsCompressedBySpeakerWithSilenceSlots) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    // The index runs on through all loops of this test, so the stream has no gap. The cache grows
    // in steps of 31 up to 186 in the first loop; the next move would make it 217.
    int64_t c = 0;
    while (state.spkcacheLength + 31 <= 188) feed(updater, state, c++);
    // The next move overflows the cache for the first time.
    while (!state.spkcachePreds) feed(updater, state, c++);
    ASSERT_EQ(state.spkcacheLength, 188);
    ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * embeddingDims));
    ASSERT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(188 * speakerCount));

    // Speaker 0's frames in time order, its three silence slots, speaker 1 likewise, then the
    // silence slots of speakers 2 and 3 (who never talk).
    std::vector<int> groups;
    int64_t silenceSlots = 0;
    float previousFrame = -1;
    int previousSpeaker = 0;
    for (int64_t j = 0; j < 188; ++j) {
        const float* e = state.spkcache.data() + j * embeddingDims;
        const float* p = state.spkcachePreds->data() + j * speakerCount;
        // Zero probabilities tell an inserted slot from a real silent frame, whose predictions
        // would be 0.02.
        if (e[1] == -1.0f && p[0] == 0.0f && p[1] == 0.0f) {
            ++silenceSlots;
            EXPECT_TRUE(std::equal(e, e + embeddingDims, state.meanSilenceEmbedding.begin())) << j;
            groups.push_back(-1);
            continue;
        }
        const int speaker = static_cast<int>(e[1]);
        EXPECT_EQ(p[speaker], 0.9f);
        // Strictly rising numbers within a speaker rule out both disorder and a frame kept twice.
        // At a change of speaker the number may fall back, since each speaker's frames start over
        // from the earliest.
        if (speaker == previousSpeaker) {
            EXPECT_GT(e[0], previousFrame) << j;
        }
        EXPECT_GE(speaker, previousSpeaker);
        previousSpeaker = speaker;
        previousFrame = e[0];
        if (groups.empty() || groups.back() != speaker) groups.push_back(speaker);
    }
    // 4 × 3 placeholders, and 2 positions left over: only 174 of the 217 frames carry speech.
    EXPECT_EQ(silenceSlots, 14);
    // Speakers were recorded once per run but silence slots one by one, so repeated -1 entries are
    // folded before the order is compared.
    std::vector<int> collapsed;
    for (int g : groups)
        if (collapsed.empty() || collapsed.back() != g) collapsed.push_back(g);
    EXPECT_EQ(collapsed, (std::vector<int>{0, -1, 1, -1}));

    // Every later overflow compresses back to exactly the capacity.
    for (int64_t more = 0; more < 12; ++more) {
        feed(updater, state, c++);
        EXPECT_EQ(state.spkcacheLength, 188);
        EXPECT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * embeddingDims));
        EXPECT_LE(state.fifoLength, 40);
    }
}

TEST(SortformerStateUpdaterTest, WithoutSilenceTheSilenceSlotsHoldZeros) {
    auto config = SortformerConfig::defaultConfig();
    config.silenceThreshold = 0.0f;  // a probability sum is never below 0
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    for (int64_t c = 0; !state.spkcachePreds; ++c) feed(updater, state, c);
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(embeddingDims, 0.0f));
    int64_t zeroSlots = 0;
    for (int64_t j = 0; j < 188; ++j) {
        const float* e = state.spkcache.data() + j * embeddingDims;
        // Real embeddings contain 0.5 in most components, so only slots filled from the untouched
        // silence mean are counted. The other 188 - 14 = 174 positions hold real frames.
        if (std::all_of(e, e + embeddingDims, [](float v) { return v == 0.0f; })) ++zeroSlots;
    }
    EXPECT_EQ(zeroSlots, 14);  // as above: 12 placeholders and 2 unfilled positions
}

TEST(SortformerStateUpdaterTest, RefusedChunksLeaveTheStateUnchanged) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    feed(updater, state, 0);
    const SortformerStreamingState before = state;

    struct Case {
        const char* name;
        // Number of single values, not frames, cut from the end of the predictions.
        std::size_t dropPreds;
        // Frames left in the embeddings; 14 is the full chunk of 1 + 6 + 7.
        int64_t embeddingFrames;
        std::string message;
    };
    // S = 0, Q = 6, left 1: B = 7, core 6, right 7 → 80 values for everything.
    for (const Case& c : {Case{"tentative", 1, 14,
                               "Insufficient preds length: Not enough predictions for tentative predictions in "
                               "streaming update: 80 > 79"},
                          Case{"core", 29, 14,
                               "Insufficient preds length: Not enough predictions for chunk in streaming update: "
                               "52 > 51"},
                          Case{"fifo", 57, 14,
                               "Insufficient preds length: Not enough predictions for FIFO in streaming update: "
                               "24 > 23"},
                          Case{"shorter than its contexts", 0, 5,
                               "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > "
                               "2560"}}) {
        // Dropping 57 values leaves too few for FIFO, core and tentative part alike, yet the FIFO
        // is named, so the earliest shortage is reported. In the last case the contexts alone need
        // (1 + 7) * 512 = 4096 values, but 5 frames give 2560.
        Chunk chunk = chunkAt(state, 6);
        chunk.preds.resize(chunk.preds.size() - c.dropPreds);
        chunk.embeddings.resize(static_cast<std::size_t>(c.embeddingFrames * embeddingDims));
        try {
            updater.streamingUpdate(state, chunk.embeddings, chunk.preds, chunk.left, 7);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
        }
        // The tentative case is the strictest: FIFO and core are long enough there, and still
        // nothing may have been written to the state when the error is raised.
        EXPECT_EQ(state, before) << c.name;
    }
}

TEST(SortformerStateUpdaterTest, SigmoidMapsLogits) {
    const auto values = SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f, 2.0f, -2.0f});
    EXPECT_FLOAT_EQ(values[0], 0.5f);
    EXPECT_FLOAT_EQ(values[1], 1.0f / (1.0f + std::exp(-2.0f)));
    // Opposite logits must give probabilities that add up to 1, here about 0.881 and 0.119.
    EXPECT_FLOAT_EQ(values[1] + values[2], 1.0f);
}

}  // namespace
