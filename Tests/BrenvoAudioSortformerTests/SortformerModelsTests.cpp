/*
 * Runs brenvo::SortformerModels against a small generated model and checks what goes into the
 * model's input arrays and what comes back out. Tests that need a loaded model build it through
 * loadedModels, call runMainModel with flat float vectors and frame counts, then read the arrays
 * the object keeps between runs. Those arrays are shared state: a second run overwrites the first,
 * so each check has to follow the run it describes. The remaining tests cover loading from a path,
 * refusing a configuration before any download, and the default compute units.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerError.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerModels.h"
#include "SortformerTestModel.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

using brenvo::SortformerConfig;
using brenvo::SortformerError;
using brenvo::SortformerModels;

constexpr int64_t d = SortformerConfig::preEncoderDims;

// Writes the generated model to disk, loads it and returns the wrapper. The directory object is
// destroyed on return, so callers use the model after its lifetime has ended.
SortformerModels loadedModels(const SortformerConfig& config, const testsupport::SortformerModelOptions& options = {}) {
    testsupport::TemporaryDirectory dir;
    const auto path = testsupport::writeCompiledModel(dir.path(), testsupport::sortformerModel(config, options));
    return SortformerModels(config, platform::ml::Model::load(path), 0.0);
}

// Gives every element its own value, so a shifted or truncated copy shows up. The largest use here
// ends at 188 * 512 = 96256, which a float still holds exactly.
std::vector<float> counting(std::size_t count, float from) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

int32_t firstInt(const platform::ml::MultiArray& array) {
    return array.data<int32_t>()[0];
}

TEST(SortformerModelsTest, InputsArePaddedWithZerosAndNothingOfAnEarlierRunRemains) {
    const auto config = SortformerConfig::defaultConfig();
    const SortformerModels models = loadedModels(config);
    EXPECT_EQ(models.chunkArray().shape(), (std::vector<int64_t>{1, 112, 128}));
    EXPECT_EQ(models.fifoArray().shape(), (std::vector<int64_t>{1, 40, 512}));
    EXPECT_EQ(models.spkcacheArray().shape(), (std::vector<int64_t>{1, 188, 512}));

    // A first chunk of 104 frames with a full cache.
    const auto chunk = std::vector<float>(104 * 128, -12.0f);
    const auto fullCache = counting(188 * d, 1.0f);
    // The model groups 8 mel frames into one output frame: (104 + 7) / 8 = 13. Predictions cover
    // cache plus chunk, (188 + 13) * 4 = 804 values, while the embeddings keep the model's fixed
    // 14 rows, the last of them padding.
    auto output = models.runMainModel(chunk, 104, fullCache, 188, {}, 0, config);
    EXPECT_EQ(firstInt(models.chunkLengthArray()), 104);
    EXPECT_EQ(firstInt(models.spkcacheLengthArray()), 188);
    EXPECT_EQ(firstInt(models.fifoLengthArray()), 0);
    const float* chunkValues = models.chunkArray().data<float>();
    EXPECT_EQ(chunkValues[104 * 128 - 1], -12.0f);
    EXPECT_TRUE(std::all_of(chunkValues + 104 * 128, chunkValues + 112 * 128, [](float v) { return v == 0.0f; }));
    const float* fifoValues = models.fifoArray().data<float>();
    EXPECT_TRUE(std::all_of(fifoValues, fifoValues + 40 * d, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(output.chunkLength, 13);
    EXPECT_EQ(output.predictions.size(), static_cast<std::size_t>((188 + 13) * 4));
    EXPECT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(14 * d));
    EXPECT_FLOAT_EQ(output.chunkEmbeddings[0], -12.0f);

    // A smaller cache afterwards: its tail is cleared, not left from the previous run.
    const SortformerModels copy = models;  // copies share the arrays
    // Running the copy must show through `models`, because the checks below read the arrays of the
    // original. The last cache value written is 100 * 512 = 51200, and the 88 rows after it held
    // data from the first run.
    copy.runMainModel(chunk, 104, counting(100 * d, 1.0f), 100, counting(6 * d, 0.5f), 6, config);
    const float* cacheValues = models.spkcacheArray().data<float>();
    EXPECT_EQ(cacheValues[100 * d - 1], static_cast<float>(100 * d));
    EXPECT_TRUE(std::all_of(cacheValues + 100 * d, cacheValues + 188 * d, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(firstInt(models.fifoLengthArray()), 6);
}

TEST(SortformerModelsTest, HalfPrecisionEmbeddingsAreWidened) {
    const auto config = SortformerConfig::defaultConfig();
    auto chunk = counting(112 * 128, -20.0f);
    // Brings the values down to about -0.02 to 14. Undivided they would reach 14315, and the test
    // model fails on purpose for anything above 25.
    for (float& value : chunk) value /= 1024.0f;
    const auto single = loadedModels(config).runMainModel(chunk, 112, {}, 0, {}, 0, config);
    const auto half =
        loadedModels(config, {.halfPrecisionEmbeddings = true}).runMainModel(chunk, 112, {}, 0, {}, 0, config);
    // Must hold before the loop, which indexes both vectors by the size of one. Between 8 and 16
    // half-precision numbers lie 1/128 apart, so a converted value is off by less than the 0.01
    // allowed.
    ASSERT_EQ(half.chunkEmbeddings.size(), single.chunkEmbeddings.size());
    for (std::size_t i = 0; i < single.chunkEmbeddings.size(); ++i)
        EXPECT_NEAR(half.chunkEmbeddings[i], single.chunkEmbeddings[i], 1e-2f) << i;
    // Exact equality is right here: only the embeddings output is described as float16, and the
    // model computes its predictions from the unconverted embeddings.
    EXPECT_EQ(half.predictions, single.predictions);
}

TEST(SortformerModelsTest, MissingOutputsAreInferenceFailures) {
    const auto config = SortformerConfig::defaultConfig();
    const std::vector<float> chunk(112 * 128, -10.0f);
    struct Case {
        testsupport::SortformerModelOptions options;
        std::string message;
    };
    for (const Case& c :
         {Case{{.predictionsName = "other_preds"}, "Inference failed: Missing model outputs"},
          Case{{.embeddingsName = "other_embs"}, "Inference failed: Missing chunk_pre_encoder_embs_out"}}) {
        // The option renames the output in both the description and the script, so the model
        // itself runs normally and the error can only come from looking up the expected name.
        const auto models = loadedModels(config, c.options);
        try {
            models.runMainModel(chunk, 112, {}, 0, {}, 0, config);
            // Reached only when nothing was thrown; without it a run that succeeds would pass the
            // test unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.errorCase(), SortformerError::Case::inferenceFailed);
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(SortformerModelsTest, LoadsAPackageFromAPathAndRefusesAnUnknownPresetBeforeDownloading) {
    testsupport::TemporaryDirectory dir;
    const auto config = SortformerConfig::defaultConfig();
    const auto package = testsupport::writeModelPackage(dir.path(), testsupport::sortformerModel(config));
    const auto models = SortformerModels::load(config, package);
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_EQ(models.mainModel.configuration().computeUnits, platform::ml::ComputeUnits::all);
    EXPECT_THROW(SortformerModels::load(config, dir / "missing.mlpackage"), std::exception);

    auto unsupported = config;
    // Only this field differs from the default configuration, which is enough to make the preset
    // unknown.
    unsupported.chunkLen = 5;
    try {
        SortformerModels::loadFromHuggingFace(unsupported, dir / "cache");
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    // The cache directory was never created, which shows that the refusal comes before any file is
    // written there.
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
}

TEST(SortformerModelsTest, DefaultConfigurationFollowsCI) {
    testsupport::ScopedEnvironment environment;
    environment.set("CI", "");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    // The second query has to see the changed environment, so the result of the first must not be
    // remembered.
    environment.unset("CI");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, platform::ml::ComputeUnits::all);
}

}  // namespace
