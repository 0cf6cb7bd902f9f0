/*
 * Pins down the value types around the diarizer and its input checks by comparing hand-built
 * inputs with exact results. Settings are built from defaults and then validated, stage timings
 * are turned into totals, shares and JSON and read back, and audio and embeddings are judged by
 * length, loudness and magnitude. Many expectations are full strings, so a reworded message or a
 * renamed JSON key fails here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "BrenvoAudio/Diarizer/AudioValidation.h"
#include "BrenvoAudio/Diarizer/DiarizerConfig.h"
#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/Diarizer/PipelineTimings.h"
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"

using namespace brenvo;

TEST(DiarizerTypes, ConfigDefaults) {
    const DiarizerConfig c = DiarizerConfig::defaultConfig();
    // The expected numbers are written out here, so changing a default means changing this test as
    // well.
    EXPECT_FLOAT_EQ(c.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(c.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(c.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(c.minSilenceGap, 0.5f);
    EXPECT_EQ(c.numClusters, -1);
    EXPECT_FLOAT_EQ(c.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(c.debugMode);
    EXPECT_FLOAT_EQ(c.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(c.chunkOverlap, 0.0f);
    EXPECT_NO_THROW(c.validate());
}

// Each case breaks one field of an otherwise default config through a member pointer, so the
// message can only be about that field.
TEST(DiarizerTypes, ValidationNamesTheField) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float DiarizerConfig::*field;
        float value;
        const char* name;
    };
    for (const Case& c : {Case{&DiarizerConfig::clusteringThreshold, nan, "clusteringThreshold"},
                          Case{&DiarizerConfig::minSpeechDuration, -1, "minSpeechDuration"},
                          Case{&DiarizerConfig::minEmbeddingUpdateDuration, inf, "minEmbeddingUpdateDuration"},
                          Case{&DiarizerConfig::minActiveFramesCount, -0.5f, "minActiveFramesCount"},
                          Case{&DiarizerConfig::chunkDuration, 3601, "chunkDuration"},
                          Case{&DiarizerConfig::chunkDuration, -inf, "chunkDuration"},
                          Case{&DiarizerConfig::chunkOverlap, nan, "chunkOverlap"}}) {
        DiarizerConfig config;
        config.*c.field = c.value;
        try {
            config.validate();
            // Reached only when validate() returns normally. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << c.name << " = " << c.value << " passed";
        } catch (const std::invalid_argument& error) {
            // rfind with position 0 can match only at the very start, so this is a prefix test and
            // the rest of the message stays free.
            EXPECT_EQ(std::string(error.what()).rfind(std::string("DiarizerConfig.") + c.name + " must be", 0), 0u)
                << error.what();
        }
    }
    // The upper bound is inclusive: a chunk of exactly maxChunkSeconds passes.
    DiarizerConfig longest;
    longest.chunkDuration = DiarizerConfig::maxChunkSeconds;
    longest.chunkOverlap = 1e9f;  // allocates nothing: only leaves no step
    EXPECT_NO_THROW(longest.validate());
}

TEST(DiarizerTypes, TimingsTotalsPercentagesAndBottleneck) {
    const PipelineTimings zero;
    // With a total of zero there is nothing to divide by, so the map is empty, while the
    // bottleneck still names the first stage.
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    // Segmentation and embedding extraction tie at 3, and the earlier stage wins. Inference is 3 +
    // 3 + 1 = 7, compilation brings the total to 8, and 3 / 8 gives 37.5 percent.
    const PipelineTimings tie(1, 0, 3, 3, 1, 0);
    EXPECT_EQ(tie.bottleneckStage(), "Segmentation");
    EXPECT_DOUBLE_EQ(tie.totalInferenceSeconds(), 7);
    EXPECT_DOUBLE_EQ(tie.totalProcessingSeconds(), 8);
    EXPECT_DOUBLE_EQ(tie.stagePercentages().at("Embedding Extraction"), 37.5);
    // Stages that took no time still get an entry.
    EXPECT_EQ(tie.stagePercentages().size(), 6u);
    // A NaN in a later stage is passed over, but a NaN in the first stage stays the answer, as
    // happens when a scan replaces its best only by a strictly greater value.
    EXPECT_EQ(PipelineTimings(1, 0, std::nan(""), 0, 0, 2).bottleneckStage(), "Post Processing");
    EXPECT_EQ(PipelineTimings(std::nan(""), 0, 0, 0, 0, 2).bottleneckStage(), "Model Compilation");
}

TEST(DiarizerTypes, TimingsJsonKeepsStoredTotals) {
    const PipelineTimings t(1, 2, 3, 4, 5, 6);
    const std::string text = t.toJSON().dump();
    // Comparing the dumped text also fixes the key order. The totals are 3 + 4 + 5 = 12 and 1 + 2
    // + 3 + 4 + 5 + 6 = 21.
    EXPECT_EQ(text, R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":2.0,"segmentationSeconds":3.0,)"
                    R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,"postProcessingSeconds":6.0,)"
                    R"("totalInferenceSeconds":12.0,"totalProcessingSeconds":21.0})");
    auto json = nlohmann::json::parse(text);
    // 99 differs from the sum of 21, so the check below passes only if the stored total is read
    // and not recomputed.
    json["totalProcessingSeconds"] = 99.0;
    const PipelineTimings back = PipelineTimings::fromJSON(json);
    EXPECT_DOUBLE_EQ(back.totalProcessingSeconds(), 99.0);
    EXPECT_DOUBLE_EQ(back.segmentationSeconds(), 3.0);
    json.erase("audioLoadingSeconds");
    EXPECT_THROW(PipelineTimings::fromJSON(json), nlohmann::json::exception);
}

TEST(DiarizerTypes, SegmentsAndErrors) {
    const TimedSpeakerSegment a("1", {1, 0}, 1.0f, 2.5f, 0.5f);
    const TimedSpeakerSegment b("1", {1, 0}, 1.0f, 2.5f, 0.5f);
    // Equal contents still give different ids, so an id identifies one segment object and not its
    // values.
    EXPECT_NE(a.id(), b.id());
    EXPECT_FLOAT_EQ(a.durationSeconds(), 1.5f);
    EXPECT_STREQ(DiarizerError::processingFailed("").what(), "Processing failed: ");
    EXPECT_STREQ(DiarizerError::notInitialized().what(),
                 "Diarization system not initialized. Call initialize() first.");
}

TEST(AudioValidation, AudioAndEmbeddingChecks) {
    const auto empty = AudioValidation::validateAudio({});
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(empty.durationSeconds, 0.0f);
    // The problems are collected and not cut off at the first one, and their order is part of the
    // expectation.
    EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                      "Audio too quiet or silent"}));
    const std::vector<float> loud(16000, 0.5f);
    EXPECT_TRUE(AudioValidation::validateAudio(loud).isValid);
    // Twice as many samples as the accepted buffer above, so length is no issue and silence is the
    // only one reported.
    const std::vector<float> silent(32000, 0.0f);
    EXPECT_EQ(AudioValidation::validateAudio(silent).issues, (std::vector<std::string>{"Audio too quiet or silent"}));

    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
    EXPECT_FALSE(AudioValidation::validateEmbedding({0.1f, 0}));  // exactly 0.1
    EXPECT_TRUE(AudioValidation::validateEmbedding({0.2f, 0}));
    // One NaN among otherwise good values is enough to refuse the embedding.
    EXPECT_FALSE(AudioValidation::validateEmbedding({1, std::nanf(""), 1}));
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.0f)));
}
