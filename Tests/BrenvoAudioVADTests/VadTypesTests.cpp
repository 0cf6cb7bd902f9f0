/*
 * Checks the plain value types behind voice detection without a model or audio: how a base
 * threshold and the segmentation settings turn into an onset and offset pair, which settings the
 * validating constructor refuses, and how segments convert seconds to samples. It also fixes the
 * starting stream state and the exact error texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "BrenvoAudio/VAD/VadConfig.h"
#include "BrenvoAudio/VAD/VadError.h"
#include "BrenvoAudio/VAD/VadSegment.h"
#include "BrenvoAudio/VAD/VadSegmentationConfig.h"
#include "BrenvoAudio/VAD/VadStreamEvent.h"
#include "BrenvoAudio/VAD/VadStreamState.h"

using namespace brenvo;

TEST(VadTypes, DefaultsGiveTheStandardThresholdPair) {
    const VadConfig vad = VadConfig::defaultConfig();
    EXPECT_FLOAT_EQ(vad.defaultThreshold, 0.85f);
    EXPECT_EQ(vad.computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    const auto pair = VadSegmentationConfig::defaultConfig().thresholds(vad.defaultThreshold);
    EXPECT_FLOAT_EQ(pair.onset, 0.85f);
    EXPECT_NEAR(pair.offset, 0.70f, 1e-6);
}

TEST(VadTypes, ThresholdPairFloorAndCap) {
    // Here offset is the configured gap between the two thresholds, while expectedOffset is the
    // resulting lower threshold.
    struct Case {
        float base;
        std::optional<float> negative;
        float offset;
        float onset;
        float expectedOffset;
    };
    // Without a negative threshold the offset is base minus gap: 0.1 - 0.15 is below zero and
    // becomes 0.01. With one, the base is ignored and the onset is the negative threshold plus the
    // gap: 0.3 + 0.15 = 0.45, while 0.9 + 0.15 = 1.05 is capped at 1.0.
    const Case cases[] = {
        {0.1f, std::nullopt, 0.15f, 0.1f, 0.01f},    // floor
        {0.16f, std::nullopt, 0.15f, 0.16f, 0.01f},  // difference of 0.01 or less is floored too
        {0.85f, 0.9f, 0.15f, 1.0f, 0.9f},            // cap
        {0.85f, 0.3f, 0.15f, 0.45f, 0.3f},
    };
    for (const auto& c : cases) {
        VadSegmentationConfig config;
        config.negativeThreshold = c.negative;
        config.negativeThresholdOffset = c.offset;
        const auto pair = config.thresholds(c.base);
        EXPECT_NEAR(pair.onset, c.onset, 1e-6) << c.base;
        EXPECT_NEAR(pair.offset, c.expectedOffset, 1e-6) << c.base;
        // The single-value accessor must agree with the offset of the pair.
        EXPECT_NEAR(config.effectiveNegativeThreshold(c.base), c.expectedOffset, 1e-6);
    }
}

TEST(VadTypes, ValidatingConstructorNamesTheField) {
    // Varies three arguments and keeps the others at accepted values, so a throw can be traced to
    // the one being tested.
    auto make = [](double maxSpeech, std::optional<float> negative, double minSpeech = 0.15) {
        return VadSegmentationConfig(minSpeech, 0.75, maxSpeech, 0.1, 0.3f, negative, 0.15f, 0.098, true);
    };
    // Both ends of the range from 0 to 1 are allowed for the negative threshold.
    EXPECT_NO_THROW(make(14.0, 0.0f));
    EXPECT_NO_THROW(make(14.0, 1.0f));
    EXPECT_NO_THROW(make(14.0, std::nullopt, 0.0));
    // An infinite maximum is accepted and means speech length is not limited.
    EXPECT_NO_THROW(make(std::numeric_limits<double>::infinity(), std::nullopt));
    try {
        make(0.0, std::nullopt);
        FAIL() << "maxSpeechDuration 0 accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("maxSpeechDuration"), std::string::npos);
    }
    EXPECT_THROW(make(14.0, 1.5f), std::invalid_argument);
    // NaN compares false with any bound, so a simple range comparison could let it through; it has
    // to be refused explicitly.
    EXPECT_THROW(make(std::nan(""), std::nullopt), std::invalid_argument);
    EXPECT_THROW(make(14.0, std::nanf("")), std::invalid_argument);
}

TEST(VadTypes, SegmentSampleArithmetic) {
    const VadSegment segment{1.5, 2.0};
    // 1.5 × 16000 = 24000 and 2.0 × 16000 = 32000, which leaves 8000 samples.
    EXPECT_EQ(segment.startSample(16000), 24000);
    EXPECT_EQ(segment.sampleCount(16000), 8000);
    EXPECT_DOUBLE_EQ(segment.duration(), 0.5);
}

TEST(VadTypes, InitialStatesAndEvents) {
    const VadStreamState state = VadStreamState::initial();
    EXPECT_EQ(state.processedSamples, 0);
    // Empty means that no silence is pending, which differs from silence pending at sample 0.
    EXPECT_FALSE(state.tempEndSample);
    EXPECT_FALSE(state.triggered);
    EXPECT_EQ(state.modelState.hiddenState.size(), 128u);
    EXPECT_EQ(state.modelState.context.size(), 64u);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the commas inside the braces.
    EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, {}}).isStart());
    EXPECT_FALSE((VadStreamEvent{VadStreamEvent::Kind::speechEnd, 0, {}}).isStart());
    EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechEnd, 0, {}}).isEnd());
}

TEST(VadTypes, ErrorDescriptions) {
    EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}
