/*
 * Checks the offline diarizer's settings: the default preset, the validation rules with their
 * exact messages, the sample counts derived from the window, and the ways to build or change a
 * configuration. Validation stops at the first broken rule and throws an error that carries a case
 * and a text. The tests therefore start from the valid default, break one thing and compare both.
 * The sample counts guard against overflow themselves, so they can throw without validation having
 * run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"

namespace {

using brenvo::OfflineDiarizationError;
using brenvo::OfflineDiarizerConfig;
using Case = OfflineDiarizationError::Case;

// The description validate() throws, or "" when it passes.
std::string validationFailure(const OfflineDiarizerConfig& config, Case* errorCase = nullptr) {
    try {
        config.validate();
    } catch (const OfflineDiarizationError& error) {
        if (errorCase) *errorCase = error.errorCase();
        return error.what();
    }
    return {};
}

TEST(OfflineDiarizerConfig, DefaultPresetPassesWithItsWindowGeometry) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_EQ(validationFailure(config), "");
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    // The step is a fifth of the window, so neighbouring windows overlap by 128000 samples.
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config.segmentation, OfflineDiarizerConfig::Segmentation::community());
    EXPECT_EQ(config.export_, OfflineDiarizerConfig::Export::none());
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.6);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.8);
    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    // No speaker count is set by default, which leaves the number of speakers to the clustering.
    EXPECT_FALSE(config.clustering.numSpeakers || config.clustering.minSpeakers || config.clustering.maxSpeakers);
}

TEST(OfflineDiarizerConfig, EveryRuleFailsWithItsCaseAndText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Rule {
        std::function<void(OfflineDiarizerConfig&)> breakIt;
        Case errorCase;
        std::string description;
    };
    // The texts are compared in full, including how numbers are printed: a whole double keeps its
    // .0, and NaN appears as nan. The NaN threshold has to fail too, although it is neither below
    // nor above a limit, so the rule must accept what lies in range rather than reject what lies
    // outside.
    const std::vector<Rule> rules{
        {[](auto& c) { c.clustering.threshold = 0; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0"},
        {[&](auto& c) { c.clustering.threshold = nan; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got nan"},
        {[](auto& c) { c.clustering.warmStartFb = -0.5; }, Case::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-0.5)"},
        {[](auto& c) { c.segmentation.windowDurationSeconds = 0; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {[](auto& c) { c.segmentation.sampleRate = 0; }, Case::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {[](auto& c) { c.segmentation.stepRatio = 0; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {[](auto& c) { c.embedding.batchSize = 0; }, Case::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](auto& c) { c.embedding.batchSize = 33; }, Case::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](auto& c) { c.vbx.maxIterations = 0; }, Case::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[](auto& c) { c.vbx.convergenceTolerance = 0; }, Case::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {[](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Case::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {[](auto& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Case::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {[](auto& c) { c.segmentation.minDurationOn = -1; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {[](auto& c) { c.segmentation.minDurationOff = -1; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Case::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {[](auto& c) {
             // An onset of 0.3 is valid by itself. It is lowered so that an offset of 0.4, also
             // within [0, 1], breaks just the rule that offset may not exceed onset.
             c.segmentation.speechOnsetThreshold = 0.3f;
             c.segmentation.speechOffsetThreshold = 0.4f;
         },
         Case::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.4"},
    };
    for (const auto& rule : rules) {
        // Each rule gets a fresh default, so a change made for one cannot trigger or hide the
        // next.
        auto config = OfflineDiarizerConfig::defaultConfig();
        rule.breakIt(config);
        Case errorCase{};
        EXPECT_EQ(validationFailure(config, &errorCase), rule.description);
        EXPECT_EQ(errorCase, rule.errorCase) << rule.description;
    }
}

TEST(OfflineDiarizerConfig, RulesAreCheckedInOrderAndBoundariesPass) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // Two rules are broken at once and only the threshold is reported: it is checked before the
    // batch size.
    config.clustering.threshold = 0;
    config.embedding.batchSize = 0;
    EXPECT_EQ(validationFailure(config),
              "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0");

    auto boundaries = OfflineDiarizerConfig::defaultConfig();
    // This is √2 as a double, the largest distance the rule allows; the upper limit is inclusive,
    // while 0 is excluded.
    boundaries.clustering.threshold = 1.4142135623730951;
    boundaries.segmentation.stepRatio = 1.0;
    // Equal onset and offset thresholds are allowed, so the upper limit for the offset is
    // inclusive as well.
    boundaries.segmentation.speechOffsetThreshold = boundaries.segmentation.speechOnsetThreshold;
    EXPECT_EQ(validationFailure(boundaries), "");
    // With a ratio of 1 the windows follow one another without overlap.
    EXPECT_EQ(boundaries.samplesPerStep(), boundaries.samplesPerWindow());

    auto tiny = OfflineDiarizerConfig::defaultConfig();
    tiny.segmentation.stepRatio = 1e-12;
    // 160000 · 1e-12 is far below one sample, and a step of 0 would never move the window forward,
    // so the result is held at 1 or more.
    EXPECT_EQ(tiny.samplesPerStep(), 1);
}

TEST(OfflineDiarizerConfig, WindowsThatOverflowSampleCountsFailValidation) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // A 64-bit count ends near 9.2e18. Converting a larger double to an integer is undefined in
    // C++, so the product has to be tested before the conversion.
    config.segmentation.windowDurationSeconds = 1e300;
    Case errorCase{};
    const std::string failure = validationFailure(config, &errorCase);
    EXPECT_EQ(errorCase, Case::invalidConfiguration);
    EXPECT_NE(failure.find("does not fit a 64-bit sample count"), std::string::npos) << failure;
    EXPECT_THROW((void)config.samplesPerWindow(), OfflineDiarizationError);

    auto rate = OfflineDiarizerConfig::defaultConfig();
    // Here the rate is the huge factor while the window keeps its default length; the step fails
    // as well, even though it is shorter than the window.
    rate.segmentation.sampleRate = std::numeric_limits<int64_t>::max();
    EXPECT_NE(validationFailure(rate), "");
    EXPECT_THROW((void)rate.samplesPerStep(), OfflineDiarizationError);
}

TEST(OfflineDiarizerConfig, SpeakerShortcutsReturnModifiedCopies) {
    auto bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 5);
    // The exact form and the range form exclude each other. Setting 3 clears both bounds in the
    // copy, while bounded keeps its 2 and 5.
    const auto exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers || exact.clustering.maxSpeakers);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);

    // The second argument, even when empty, selects the range form: the minimum is set, the
    // maximum stays open and the exact count of 3 is dropped from the copy.
    const auto lowerOnly = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(lowerOnly.clustering.minSpeakers, 2);
    EXPECT_FALSE(lowerOnly.clustering.maxSpeakers || lowerOnly.clustering.numSpeakers);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
}

TEST(OfflineDiarizerConfig, FlatFormAndAliasesReachTheNestedFields) {
    // The arguments are positional and many neighbours are plain numbers that convert into each
    // other, so a swapped pair would compile. The checks below tie values to their fields; a
    // change to the parameter order has to be followed here.
    OfflineDiarizerConfig config(0.7, 0.1, 0.9, 8.0, 8000, 0.5, 16, false, 0.5, 0.2, false, 0.6f, 0.4f, 0.1, 0.3, 10,
                                 0.001, std::string("/tmp/x.json"));
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.7);
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 8.0);
    EXPECT_EQ(config.segmentation.sampleRate, 8000);
    EXPECT_EQ(config.embedding.batchSize, 16);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOff, 0.3);
    EXPECT_EQ(config.vbx.maxIterations, 10);
    EXPECT_EQ(config.export_.embeddingsPath, "/tmp/x.json");
    // The flat form has no argument for speaker counts, so they stay unset.
    EXPECT_FALSE(config.clustering.numSpeakers);

    // The aliases return references, so assigning through them changes the nested field itself;
    // returning a copy would compile for some uses and lose the write.
    config.clusteringThreshold() = 0.5;
    config.shouldExcludeOverlaps() = true;
    config.maxVBxIterations() = 3;
    // Resetting the optional through its alias turns the export path off, which differs from
    // setting an empty path.
    config.embeddingExportPath().reset();
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.5);
    EXPECT_TRUE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.vbx.maxIterations, 3);
    EXPECT_FALSE(config.export_.embeddingsPath);
}

}  // namespace
