/*
 * Checks the plain value types of the Sortformer diarizer: configuration presets and clamping,
 * post-processing settings, segments, prediction lookups, the streaming state and the error texts.
 * No model is loaded, and each test builds its own objects, so the tests share no state and can
 * run in any order. Output frames of 0.08 s are the unit behind most expected numbers; seconds and
 * mel frames are converted to or from them.
 */
#include <gtest/gtest.h>

#include <set>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerChunkResult.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerPostProcessingConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerSegment.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStreamingState.h"
#include "BrenvoAudio/Diarizer/Sortformer/StreamingUpdateResult.h"

namespace {

using brenvo::SortformerConfig;

// Varies the sizes that the constructor clamps and fixes everything else. The fixed values and the
// default of 3 silence frames must stay those of defaultConfig(), because the clamping test ends
// by comparing a whole configuration with that preset.
SortformerConfig configured(int64_t chunkLen, int64_t fifoLen, int64_t spkcacheLen, int64_t period,
                            int64_t silenceFrames = 3) {
    return SortformerConfig(chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f, silenceFrames, 0.25f, 0.05f, 0.75f,
                            1.5f, 0.5f, false);
}

TEST(SortformerConfigTest, PresetsHoldTheirValuesAndDerivedSizes) {
    struct Case {
        SortformerConfig config;
        int64_t chunk, left, right, fifo, cache, period, melFrames;
    };
    for (const Case& c : {Case{SortformerConfig::defaultConfig(), 6, 1, 7, 40, 188, 31, 112},
                          Case{SortformerConfig::nvidiaLowLatency(), 6, 1, 7, 188, 188, 144, 112},
                          Case{SortformerConfig::nvidiaHighLatency(), 340, 1, 40, 40, 188, 340, 3048}}) {
        EXPECT_EQ(c.config.chunkLen, c.chunk);
        EXPECT_EQ(c.config.chunkLeftContext, c.left);
        EXPECT_EQ(c.config.chunkRightContext, c.right);
        EXPECT_EQ(c.config.fifoLen, c.fifo);
        EXPECT_EQ(c.config.spkcacheLen, c.cache);
        EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.period);
        // The mel count includes both contexts, at 8 mel frames per output frame: (6 + 1 + 7) × 8
        // = 112 and (340 + 1 + 40) × 8 = 3048.
        EXPECT_EQ(c.config.chunkMelFrames(), c.melFrames);
        EXPECT_EQ(c.config.spkcacheSilFramesPerSpk, 3);
        EXPECT_FLOAT_EQ(c.config.silenceThreshold, 0.2f);
    }
    // The core leaves the contexts out: 6 × 8 = 48.
    EXPECT_EQ(SortformerConfig::defaultConfig().coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::defaultConfig().frameDurationSeconds(), 0.08f);
    EXPECT_EQ(SortformerConfig::maxIndex, 99999);
}

TEST(SortformerConfigTest, CompatibilityNeedsEqualChunkFifoAndCacheShapes) {
    const auto standard = SortformerConfig::defaultConfig();
    const auto low = SortformerConfig::nvidiaLowLatency();
    const auto high = SortformerConfig::nvidiaHighLatency();
    // One differing size is enough: these two presets share the chunk and cache lengths and differ
    // in the FIFO, 40 against 188.
    EXPECT_FALSE(standard.isCompatible(low));
    EXPECT_FALSE(standard.isCompatible(high));
    EXPECT_FALSE(low.isCompatible(high));
    // Other thresholds and a different split of the same chunk length keep the shapes.
    auto tuned = standard;
    tuned.silenceThreshold = 0.5f;
    // The contexts still add up to 8, so the chunk keeps its (6 + 8) × 8 = 112 mel frames.
    tuned.chunkLeftContext = 2;
    tuned.chunkRightContext = 6;
    tuned.spkcacheUpdatePeriod = 20;
    EXPECT_TRUE(standard.isCompatible(tuned));
}

TEST(SortformerConfigTest, InitialiserClampsChunkCacheAndPeriod) {
    EXPECT_EQ(configured(0, 40, 188, 31).chunkLen, 1);
    EXPECT_EQ(configured(6, 40, 10, 31, 3).spkcacheLen, 16);
    // The period may not exceed the FIFO plus one chunk, 40 + 6 = 46, nor fall below the chunk
    // length, which turns the 2 of the next check into 6.
    EXPECT_EQ(configured(6, 40, 188, 100).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(configured(6, 40, 188, 2).spkcacheUpdatePeriod, 6);
    // The corrected chunk length bounds the period from below.
    EXPECT_EQ(configured(0, 40, 188, 0).spkcacheUpdatePeriod, 1);
    // Arguments already in range pass through unchanged.
    EXPECT_EQ(configured(6, 40, 188, 31), SortformerConfig::defaultConfig());
}

TEST(SortformerPostProcessingConfigTest, SecondsBecomeRoundedFrames) {
    const auto defaults = brenvo::SortformerPostProcessingConfig::defaultConfig();
    EXPECT_EQ(defaults.onsetThreshold, 0.5f);
    EXPECT_EQ(defaults.offsetThreshold, 0.5f);
    EXPECT_EQ(defaults.minFramesOn, 0);
    EXPECT_FALSE(defaults.maxStoredFrames.has_value());

    // Durations are divided by 0.08 s, for example 0.1 / 0.08 = 1.25. The 2.5 case matters most:
    // rounding half to even would give 2 instead of 3.
    const brenvo::SortformerPostProcessingConfig seconds(0.6f, 0.4f, 0.1f, 0.12f, 0.2f, 0.0f, int64_t{50});
    EXPECT_EQ(seconds.onsetPadFrames, 1);   // 1.25
    EXPECT_EQ(seconds.offsetPadFrames, 2);  // 1.5 rounds away from zero
    EXPECT_EQ(seconds.minFramesOn, 3);      // 2.5
    EXPECT_EQ(seconds.maxStoredFrames, 50);

    auto config = defaults;
    config.setMinDurationOff(0.32f);
    EXPECT_EQ(config.minFramesOff, 4);
    EXPECT_FLOAT_EQ(config.minDurationOff(), 0.32f);
    config.setOnsetPadSeconds(-0.12f);
    // Negative pads are accepted: -0.12 / 0.08 = -1.5 becomes -2, where adding a half and taking
    // the floor would give -1.
    EXPECT_EQ(config.onsetPadFrames, -2);
}

TEST(SortformerSegmentTest, TimesLabelsAndGeometry) {
    brenvo::SortformerSegment segment(2, 10, 20, true);
    EXPECT_FLOAT_EQ(segment.startTime(), 0.8f);
    EXPECT_FLOAT_EQ(segment.endTime(), 1.6f);
    EXPECT_FLOAT_EQ(segment.duration(), 0.8f);
    // The end frame is not counted: 20 - 10 = 10 frames, or 0.8 s.
    EXPECT_EQ(segment.length(), 10);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 2");
    // Overlap ignores the speaker and includes touching ranges: a start at 20 meets the end at 20,
    // while 21 leaves a gap.
    EXPECT_TRUE(segment.overlaps(brenvo::SortformerSegment(1, 20, 30)));
    EXPECT_FALSE(segment.overlaps(brenvo::SortformerSegment(1, 21, 30)));

    // Absorbing takes the union of both ranges: min(10, 5) = 5 and max(20, 12) = 20.
    segment.absorb(brenvo::SortformerSegment(2, 5, 12));
    EXPECT_EQ(segment.startFrame, 5);
    EXPECT_EQ(segment.endFrame, 20);
    // Extending only widens: an end of 18 is ignored because the segment already reaches 20, and
    // so is the later start of 7 because it begins at 5.
    segment.extendEnd(18);
    EXPECT_EQ(segment.endFrame, 20);
    segment.extendEnd(25);
    segment.extendStart(7);
    EXPECT_EQ(segment.startFrame, 5);
    EXPECT_EQ(segment.endFrame, 25);

    const auto fromTimes = brenvo::SortformerSegment::fromTimes(0, 0.12f, 0.5f);
    EXPECT_EQ(fromTimes.startFrame, 2);  // 1.5 → 2
    EXPECT_EQ(fromTimes.endFrame, 6);    // 6.25 → 6
    // The set drops equal strings, so a size of 3 proves the ids distinct.
    std::set<std::string> ids{segment.id(), fromTimes.id(), brenvo::SortformerSegment(0, 0, 1).id()};
    EXPECT_EQ(ids.size(), 3u);
}

TEST(SortformerResultsTest, LookupsReturnZeroOutsideTheFrames) {
    const brenvo::SortformerChunkResult result(10, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 2,
                                               {0.9f, 0.0f, 0.0f, 0.25f}, 1);
    EXPECT_EQ(result.tentativeStartFrame(), 12);
    // The arguments are speaker, frame and speaker count; the value sits at frame × 4 + speaker,
    // here 1 × 4 + 1 = 5.
    EXPECT_EQ(result.getSpeakerPrediction(1, 1, 4), 0.6f);
    EXPECT_EQ(result.getSpeakerPrediction(0, 2, 4), 0.0f);
    // The speaker needs its own range check: flat index 0 × 4 + 4 = 4 lies inside the array and
    // would return 0.5, which belongs to frame 1.
    EXPECT_EQ(result.getSpeakerPrediction(4, 0, 4), 0.0f);
    EXPECT_EQ(result.getTentativePrediction(3, 0, 4), 0.25f);
    EXPECT_EQ(result.getTentativePrediction(0, 1, 4), 0.0f);

    const brenvo::StreamingUpdateResult update{std::vector<float>(24), std::vector<float>(28), 4};
    // Frame counts are derived from the array sizes: 24 / 4 = 6 and 28 / 4 = 7.
    EXPECT_EQ(update.confirmedFrameCount(), 6);
    EXPECT_EQ(update.tentativeFrameCount(), 7);
}

TEST(SortformerStreamingStateTest, StartsEmptyAndCleansUp) {
    brenvo::SortformerStreamingState state(SortformerConfig::defaultConfig());
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    // The cache needs room for one update period beyond its full length and the FIFO for one more
    // chunk, at 512 values per frame. Only a lower bound is checked because a vector may reserve
    // more than requested.
    EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * 512));
    EXPECT_GE(state.fifo.capacity(), static_cast<std::size_t>((40 + 6) * 512));

    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_TRUE(state.fifo.empty());
    // Cleanup empties the embedding instead of zeroing it, so a cleaned state is not the same as a
    // newly built one.
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_FALSE(state.fifoPreds.has_value());
}

TEST(SortformerErrorTest, DescriptionsCarryTheirText) {
    using E = brenvo::SortformerError;
    // what() points into a temporary error that lives until the end of the full expression, which
    // is long enough for the comparison.
    EXPECT_STREQ(E::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
    EXPECT_STREQ(E::preprocessorFailed("x").what(), "Preprocessor failed: x");
    EXPECT_STREQ(E::inferenceFailed("x").what(), "Inference failed: x");
    EXPECT_STREQ(E::invalidState("x").what(), "Invalid state: x");
    EXPECT_STREQ(E::configurationError("x").what(), "Configuration error: x");
    EXPECT_STREQ(E::insufficientChunkLength("x").what(), "Insufficient chunk length: x");
    EXPECT_STREQ(E::insufficientPredsLength("x").what(), "Insufficient preds length: x");
    EXPECT_STREQ(E::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(E::invalidAudioData().what(), "Invalid audio data provided.");
    EXPECT_EQ(E::inferenceFailed("y").errorCase(), E::Case::inferenceFailed);
}

}  // namespace
