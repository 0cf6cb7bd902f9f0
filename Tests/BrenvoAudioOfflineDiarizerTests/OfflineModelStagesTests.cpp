/*
 * Checks the stages of the offline diarizer one at a time: finding and reloading models,
 * segmentation, weight resampling, the PLDA projection and embedding extraction. Small TorchScript
 * models with known outputs take the place of the real ones, so expected values can be computed
 * from the input. The compiled helper writes and loads such a model, and failure turns an
 * exception into its text so that whole messages can be compared. Each stage is also given wrong
 * shapes, types or sizes, and must refuse them with a message that names the cause.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerManager.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineEmbeddingExtractor.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineSegmentationProcessor.h"
#include "BrenvoAudio/Diarizer/Offline/PLDATransform.h"
#include "BrenvoAudio/Diarizer/Offline/WeightInterpolation.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "OfflineTestModels.h"
#include "Platform/ML/Model.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using brenvo::OfflineDiarizationError;
using brenvo::OfflineDiarizerConfig;
using brenvo::OfflineDiarizerModels;
using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::Model;
using testsupport::TemporaryDirectory;

// Each call gets a numbered subfolder of its own, since several models here share a name and would
// otherwise overwrite each other. The folder is static, so the files remain for as long as the
// tests of this process run.
Model compiled(const testsupport::TestModel& model) {
    static const auto folder = std::make_unique<TemporaryDirectory>();
    static int made = 0;
    const auto path = testsupport::writeCompiledModel(folder->path() / std::to_string(++made), model);
    return Model::load(path);
}

// The error description of `call`, or "" when it succeeds.
template <typename Call>
std::string failure(Call&& call) {
    // An unexpected success gives the empty string, which fails the comparison with the expected
    // message. Exceptions not derived from std::exception pass through.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

TEST(OfflineDiarizerModels, PsiFileLookupAndDecoding) {
    TemporaryDirectory dir;
    // The files written here stay in place for the rest of the test, so each lookup also sees the
    // earlier ones. That is how the order of preference is tested.
    const auto psiAt = [&](const fs::path& file, const std::string& contents) {
        testsupport::writeFile(file, contents);
        return OfflineDiarizerModels::loadPLDAPsi(dir.path());
    };
    EXPECT_EQ(failure([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
              "Processing failed: PLDA parameters file not found in " + dir.path().string());
    EXPECT_EQ(psiAt(dir / "speaker-diarization-offline/plda-parameters.json", offlinetest::psiFile({4.0f})),
              (std::vector<double>{4.0}));
    // The file in the offline folder is still there with 4.0, so reading 2.5 and -1 shows that the
    // coreml folder is preferred to it.
    EXPECT_EQ(psiAt(dir / "speaker-diarization-coreml/plda-parameters.json", offlinetest::psiFile({2.5f, -1.0f})),
              (std::vector<double>{2.5, -1.0}));
    // The top-level file wins; line breaks inside the Base64 are skipped.
    std::vector<float> many(40);
    // Multiples of 0.25 are exact in both float and double, so the decoded values can be compared
    // without a tolerance.
    for (size_t i = 0; i < many.size(); ++i) many[i] = 0.25f * static_cast<float>(i);
    const auto decoded = psiAt(dir / "plda-parameters.json", offlinetest::psiFile(many, 16));
    ASSERT_EQ(decoded.size(), many.size());
    for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(decoded[i], static_cast<double>(many[i]));

    // Puts the text into the JSON unchecked, so that a case can supply Base64 of any length or
    // with misplaced padding.
    const auto raw = [](const std::string& base64) {
        return R"({"tensors": {"psi": {"data_base64": ")" + base64 + R"("}}})";
    };
    // 7 bytes: one value, the rest ignored; 3 bytes: too few.
    EXPECT_EQ(psiAt(dir / "plda-parameters.json", raw(offlinetest::base64({0, 0, 128, 63, 1, 2, 3}))).size(), 1u);
    // The first case is valid Base64 but too short for a single 4-byte value, so it counts as
    // empty. The others fail earlier: no data field, a number in place of the string, an array in
    // place of the object, and padding followed by more characters.
    const std::vector<std::pair<std::string, std::string>> broken{
        {raw(offlinetest::base64({0, 0, 128})), "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"psi": {"shape": [1]}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": 5}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"([1, 2])", "Processing failed: Failed to decode PLDA psi parameters"},
        {raw("AAA=AAAA"), "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& [contents, message] : broken) {
        testsupport::writeFile(dir / "plda-parameters.json", contents);
        EXPECT_EQ(failure([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }), message) << contents;
    }
}

TEST(OfflineDiarizerModels, ForcedReloadKeepsTheOnlineDiarizerModels) {
    TemporaryDirectory models, hubFolder;
    // The local cache and the folder served by the hub start with the same offline repository, so
    // the request counts tell where the models were taken from.
    const fs::path repo = offlinetest::writeOfflineRepository(models.path());
    offlinetest::writeOfflineRepository(hubFolder.path());
    // The online diarizer's model shares the repository folder.
    const fs::path online = testsupport::writeFile(repo / "pyannote_segmentation.mlmodelc/coremldata.bin", "{}");
    testsupport::FakeModelHub hub;
    hub.serveRepository(brenvo::Repo(brenvo::Repo::diarizer).remotePath(), hubFolder / "speaker-diarization-coreml");
    testsupport::ScopedEnvironment environment;
    // Must be set before the first prepareModels, so that a download goes to the local hub.
    environment.set("REGISTRY_URL", hub.baseURL());

    brenvo::OfflineDiarizerManager manager;
    manager.prepareModels(models.path());
    ASSERT_TRUE(manager.models());
    const auto segmentationFile = testsupport::FakeModelHub::filePath(brenvo::Repo(brenvo::Repo::diarizer).remotePath(),
                                                                      "Segmentation.mlmodelc/model.pt");
    EXPECT_EQ(hub.count(segmentationFile), 0u);  // everything was in the cache

    testsupport::LogRecorder log;
    manager.prepareModels(models.path());
    EXPECT_TRUE(log.contains("OfflineDiarizer", platform::LogType::debug,
                             "Offline diarizer models already prepared; skipping load"));

    // The last argument forces the reload. The online model's file is not in the folder the hub
    // serves, so had the purge removed it, no download could bring it back; its presence
    // afterwards means it was spared.
    manager.prepareModels(models.path(), std::nullopt, true);
    EXPECT_EQ(hub.count(segmentationFile), 1u);  // the purged offline models came back from the hub
    EXPECT_TRUE(fs::exists(online));
    EXPECT_TRUE(fs::exists(repo / "FBank.mlmodelc/coremldata.bin"));
}

TEST(OfflineSegmentation, WindowsCarryTheRightSamplesInOrder) {
    // Class 1 scores the window's sample at every 270th position, so each decoded frame tells which
    // sample the window held there: lp[1] − lp[0] = score.
    const Model echo = compiled(
        {.name = "Segmentation",
         .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {-1, 1, 160000})},
                         .outputs = {FeatureDescription::multiArray("log_probs", ArrayDataType::float32,
                                                                    {-1, 589, 7})}},
         .torchScript = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    picked = audio[:, 0, 0::270][:, :589]
    scores = torch.zeros(audio.size(0), 589, 7)
    scores[:, :, 1] = picked
    return {"log_probs": scores}
)",
         .buffers = {}});
    const int64_t total = 1048000;  // 65.5 s: 33 windows of 2 s steps, two batches
    std::vector<float> ramp(static_cast<size_t>(total));
    // The ramp runs from 1.0 to about 11.48 and never reaches 0, so real samples cannot be
    // mistaken for padding. Neighbouring frames are 270 samples apart and differ by 0.0027, well
    // above the tolerance of 1e-4 used below.
    for (int64_t i = 0; i < total; ++i) ramp[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i) * 1e-5f;
    const brenvo::ArrayAudioSampleSource source(ramp);

    // With ratio 0.2 the windows overlap and start every 32000 samples; with 1.0 they lie end to
    // end, 160000 samples apart.
    for (const double stepRatio : {0.2, 1.0}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.segmentation.stepRatio = stepRatio;
        const int64_t step = config.samplesPerStep();
        std::vector<int64_t> delivered;
        const auto output = brenvo::OfflineSegmentationProcessor().process(
            source, echo, config, [&](const brenvo::SegmentationChunk& chunk) {
                delivered.push_back(chunk.chunkIndex);
                return brenvo::SegmentationChunkContinuation::proceed;
            });
        // Division rounded up, so the remainder gets a window too: 1048000 / 32000 = 32.75 gives
        // 33 windows, and 1048000 / 160000 = 6.55 gives 7.
        const int64_t windows = (total + step - 1) / step;
        ASSERT_EQ(output.numChunks, windows);
        EXPECT_EQ(static_cast<int64_t>(delivered.size()), windows);
        EXPECT_EQ(output.numFrames, 589);
        EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589);
        for (int64_t k = 0; k < windows; ++k) {
            EXPECT_EQ(delivered[static_cast<size_t>(k)], k);
            EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<size_t>(k)], static_cast<double>(k * step) / 16000.0);
            for (const int64_t f : {int64_t{0}, int64_t{1}, int64_t{300}, int64_t{588}}) {
                const auto& lp = output.logProbs[static_cast<size_t>(k)][static_cast<size_t>(f)];
                const int64_t sample = k * step + f * 270;
                // Past the end of the audio a window must hold zeros. With the short step, window
                // 32 starts at sample 1024000 and has 24000 real samples: frames 0 and 1 read the
                // ramp, frames 300 and 588 read padding.
                const float expected = sample < total ? ramp[static_cast<size_t>(sample)] : 0.0f;
                // The difference of two classes is compared because turning scores into log
                // probabilities subtracts the same amount from each class and leaves the
                // difference as it was.
                EXPECT_NEAR(lp[1] - lp[0], expected, 1e-4) << "window " << k << " frame " << f;
            }
        }
    }

    // A handler that says stop hears one chunk; the output still holds every window.
    int calls = 0;
    const auto stopped = brenvo::OfflineSegmentationProcessor().process(
        brenvo::ArrayAudioSampleSource(std::vector<float>(16000, 0.1f)), echo, OfflineDiarizerConfig::defaultConfig(),
        [&](const brenvo::SegmentationChunk&) {
            ++calls;
            return brenvo::SegmentationChunkContinuation::stop;
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stopped.numChunks, 1);
    EXPECT_EQ(stopped.chunkOffsets, (std::vector<double>{0.0}));
}

TEST(OfflineSegmentation, RefusesEmptyAudioAndMalformedOutputs) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    const brenvo::ArrayAudioSampleSource second(std::vector<float>(16000, 0.0f));
    const brenvo::OfflineSegmentationProcessor processor;
    const Model good = compiled(offlinetest::segmentationModel());
    // The model is a valid one, so the error can only come from the empty source.
    EXPECT_EQ(failure([&] { processor.process(brenvo::ArrayAudioSampleSource({}), good, config); }),
              "No speech detected in audio");

    const Model half = compiled(offlinetest::segmentationModel({.outputType = ArrayDataType::float16}));
    EXPECT_EQ(failure([&] { processor.process(second, half, config); }),
              "Processing failed: Segmentation model returned segments that is not 32-bit float");

    // The description gives no output shape, so the extra dimension shows only in the array that a
    // prediction returns, and the check has to be made there.
    const Model rank4 = compiled(
        {.name = "Segmentation",
         .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {-1, 1, 160000})},
                         .outputs = {FeatureDescription::multiArray("scores", ArrayDataType::float32, {})}},
         .torchScript = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    return {"scores": torch.zeros(audio.size(0), 1, 589, 7)}
)",
         .buffers = {}});
    EXPECT_EQ(failure([&] { processor.process(second, rank4, config); }),
              "Processing failed: Unexpected segmentation output shape [1, 1, 589, 7]");

    // Seven classes: the all-speakers class is padded as zero and never marks a speaker.
    const auto output = processor.process(second, good, config);
    EXPECT_EQ(output.logProbs[0][0].size(), 7u);
    EXPECT_EQ(output.speakerWeights[0][0], (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(WeightInterpolation, ResamplesLinearly) {
    // Output i reads the source at (i + 0.5) * 4 / 8 - 0.5, held within the first and last index.
    // Output 0 falls at -0.25 and gives 1, output 1 at 0.25 gives 1.25, and output 7 at 3.25 is
    // held at index 3 and gives 4.
    const brenvo::WeightInterpolation::InterpolationCoefficients up(4, 8);
    const auto values = up.interpolate({1, 2, 3, 4});
    ASSERT_EQ(values.size(), 8u);
    EXPECT_FLOAT_EQ(values.front(), 1.0f);
    EXPECT_FLOAT_EQ(values[1], 1.25f);
    EXPECT_FLOAT_EQ(values.back(), 4.0f);
    EXPECT_EQ(up.maxSourceIndex, 3);
    const std::vector<float> same{0.5f, 1, 0, 2, 3};
    // With equal lengths each output falls exactly on its source value, so the result is identical
    // and not merely close.
    EXPECT_EQ(brenvo::WeightInterpolation::InterpolationCoefficients(5, 5).interpolate(same), same);
    // Empty input has to return before the source indices, which go up to 3, are used on it.
    EXPECT_TRUE(up.interpolate({}).empty());
}

TEST(PLDATransform, ProjectsInSlicesAndRefusesMalformedOutputs) {
    const Model rho = compiled(offlinetest::pldaRhoModel());
    const brenvo::PLDATransform plda(rho, std::vector<double>(128, 1.0));
    // The type is spelled out because transform also takes a single embedding, and a bare pair of
    // braces would fit both forms.
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());

    // The projection works in slices of 32, so 33 embeddings leave one row for a second slice. Row
    // 32, checked below, shows that this slice is appended in its right place.
    std::vector<std::vector<float>> embeddings(33, std::vector<float>(256));
    for (size_t i = 0; i < embeddings.size(); ++i)
        for (size_t k = 0; k < 256; ++k) embeddings[i][k] = static_cast<float>(i) + 0.001f * static_cast<float>(k);
    const auto rows = plda.transform(embeddings);
    ASSERT_EQ(rows.size(), 33u);
    EXPECT_EQ(rows[32].size(), 128u);
    // Values 10 and 11 of embedding 32 are 32.010 and 32.011. Their sum, 64.021, times 8 is
    // 512.168.
    EXPECT_NEAR(rows[32][5], 8 * (2 * 32 + 0.001 * 21), 1e-3);  // pair (10, 11) of embedding 32, scaled

    auto wrong = embeddings;
    // One short embedding in the middle of the batch is enough to refuse the whole batch.
    wrong[20].resize(255);
    EXPECT_EQ(failure([&] { plda.transform(wrong); }), "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(failure([&] { plda.transform(std::vector<float>(255)); }),
              "Invalid configuration: Expected 256-dim embedding, got 255");

    // The first slice has 32 rows: 64 values for each make 2048, where 128 for each would make
    // 4096.
    const brenvo::PLDATransform shortRho(compiled(offlinetest::pldaRhoModel(64)), {});
    EXPECT_EQ(failure([&] { shortRho.transform(embeddings); }),
              "Processing failed: PldaRho model returned 2048 rho values, expected 4096");
    const brenvo::PLDATransform doubleRho(compiled(offlinetest::pldaRhoModel(128, ArrayDataType::float64)), {});
    EXPECT_EQ(failure([&] { doubleRho.transform(embeddings); }),
              "Processing failed: PldaRho model returned rho that is not 32-bit float");

    const std::vector<double> a(128, 0.5), zero(128, 0.0);
    // A vector scored against itself gives 1. A zero vector has no direction and gives 0 rather
    // than NaN, and so do vectors whose length is not 128, even when the two lengths agree.
    EXPECT_DOUBLE_EQ(plda.score(a, a), 1.0);
    EXPECT_EQ(plda.score(zero, a), 0.0);
    EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    EXPECT_EQ(plda.score(std::vector<double>(129, 1.0), std::vector<double>(129, 1.0)), 0.0);
}

TEST(OfflineEmbeddingExtractor, ChecksModelsAndYieldsOnePerActiveSpeaker) {
    const auto& models = offlinetest::sharedOfflineModels();
    const brenvo::PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    auto config = OfflineDiarizerConfig::defaultConfig();
    // The constructor itself checks the model inputs. A mix-up of models is therefore reported
    // when the extractor is built, before any audio is processed.
    EXPECT_EQ(
        failure([&] { brenvo::OfflineEmbeddingExtractor(models.pldaRhoModel, models.embeddingModel, plda, config); }),
        "Model not loaded: FBANK model is missing `audio` multiarray input; required for offline pipeline");
    EXPECT_EQ(failure([&] { brenvo::OfflineEmbeddingExtractor(models.fbankModel, models.fbankModel, plda, config); }),
              "Model not loaded: Embedding model missing `fbank_features` multiarray input");

    config.embedding.batchSize = 0;  // behaves as 1
    const brenvo::OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
    EXPECT_EQ(extractor.modelBatchLimit(), 1);
    EXPECT_EQ(extractor.weightFrameCount(), 589);
    EXPECT_EQ(extractor.fbankInputShape(), (std::vector<int64_t>{1, 1, 160000}));

    // Window 0: slot 1 speaks frames 100–199 (slot 0 silent); window 1 starts past the audio.
    brenvo::SegmentationOutput segmentation;
    // The weights are indexed by window, frame and speaker slot. 589 frames match the extractor's
    // own weight frame count, and each frame lasts 10 / 589 s, about 17 ms.
    segmentation.numChunks = 2;
    segmentation.numFrames = 589;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = 10.0 / 589;
    // The second window starts at 30 s but the audio below lasts 12 s, so it yields nothing
    // although its slot 0 is active in every frame.
    segmentation.chunkOffsets = {0.0, 30.0};
    segmentation.speakerWeights.assign(2, std::vector<std::vector<float>>(589, std::vector<float>(3, 0.0f)));
    for (int f = 100; f < 200; ++f) segmentation.speakerWeights[0][static_cast<size_t>(f)][1] = 1.0f;
    for (int f = 0; f < 589; ++f) segmentation.speakerWeights[1][static_cast<size_t>(f)][0] = 1.0f;
    std::vector<float> audio(16000 * 12, 0.0f);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 120.0 * i / 16000.0));
    const auto embeddings = extractor.extractEmbeddings(audio, segmentation);
    // Only the speaking slot of window 0 gives an embedding; silent slots are skipped and do not
    // appear as empty entries.
    ASSERT_EQ(embeddings.size(), 1u);
    EXPECT_EQ(embeddings[0].chunkIndex, 0);
    EXPECT_EQ(embeddings[0].speakerIndex, 1);
    EXPECT_EQ(embeddings[0].startFrame, 100);
    EXPECT_EQ(embeddings[0].endFrame, 199);
    // endFrame is the last active frame, 199, while endTime is the moment that frame ends: 200
    // frames of 10 / 589 s, about 3.396 s.
    EXPECT_NEAR(embeddings[0].endTime, 200 * 10.0 / 589, 1e-12);
    EXPECT_EQ(embeddings[0].embedding256.size(), 256u);
    EXPECT_EQ(embeddings[0].rho128.size(), 128u);

    // The extractor is built outside the failure helper, so the constructor has to accept this
    // model; the wrong output type is reported once a prediction is read.
    const brenvo::OfflineEmbeddingExtractor doubles(
        models.fbankModel, compiled(offlinetest::embeddingModel(ArrayDataType::float64)), plda, config);
    EXPECT_EQ(failure([&] { doubles.extractEmbeddings(audio, segmentation); }),
              "Processing failed: Embedding model returned embedding that is not 32-bit float");
}

}  // namespace
