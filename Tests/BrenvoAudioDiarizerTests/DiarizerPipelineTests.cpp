/*
 * Runs the diarizer end to end on small TorchScript models written to temporary folders, so that
 * each expected number can be worked out by hand. Audio is cut into chunks; a segmentation model
 * marks the active frames, an embedding model describes each local speaker, and the speaker
 * manager turns embeddings into ids that persist between recordings on one DiarizerManager.
 * initialize() must come before diarization, and cleanup() returns the manager to the
 * uninitialized state. Synthetic models pin down the chunk grid, thresholds, quality scores and
 * failures, while a spoken conversation checks that ids stay stable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "BrenvoAudio/Diarizer/AudioValidation.h"
#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/Diarizer/DiarizerManager.h"
#include "BrenvoAudio/Diarizer/DiarizerModels.h"
#include "BrenvoAudio/Diarizer/EmbeddingExtractor.h"
#include "BrenvoAudio/Diarizer/SegmentationProcessor.h"
#include "TestSupport/AddressSpaceLimit.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/Diarization/SpokenConversation.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace brenvo;
using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::Model;

namespace {

// Reports what the extractor handed the model: [0] mask row 0 sum, [1] rows 1-2 of both inputs,
// [2] waveform row 0 sum, [3] the mask's value at frame 150 (the first repeated one), then ones.
testsupport::TestModel probeEmbeddingModel() {
    // The mask's second dimension of -1 is left open, so the model takes the 600 values per row
    // that the test supplies. The unused places stay at one, which makes a result that came from
    // the model easy to tell from a zeroed one.
    return {.name = "wespeaker_v2",
            .description = {.inputs = {FeatureDescription::multiArray("waveform", ArrayDataType::float32, {3, 160000}),
                                       FeatureDescription::multiArray("mask", ArrayDataType::float32, {3, -1})},
                            .outputs = {FeatureDescription::multiArray("embedding", ArrayDataType::float32, {1, 256})}},
            .torchScript = R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    e = torch.ones(256)
    e[0] = mask[0].sum()
    e[1] = mask[1:].abs().sum() + waveform[1:].abs().sum()
    e[2] = waveform[0].sum()
    e[3] = mask[0, 150]
    return {"embedding": e.reshape(1, 256)}
)",
            .buffers = {}};
}

// The directory is declared first because the initializer of models writes into it, and it is also
// destroyed last.
struct Models {
    testsupport::TemporaryDirectory dir;
    DiarizerModels models =
        DiarizerModels::loadLocal(testsupport::writeCompiledModel(dir.path(), testsupport::segmentationModel()),
                                  testsupport::writeCompiledModel(dir.path(), testsupport::embeddingModel()));
};

}  // namespace

TEST(DiarizerModels, CIVariableSelectsComputeUnits) {
    testsupport::ScopedEnvironment env;
    // A variable that is set but empty still counts as set; only unsetting it below changes the
    // compute units.
    env.set("CI", "");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    env.unset("CI");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::ComputeUnits::all);
}

TEST(DiarizerModels, DownloadUsesTheRepositoryFolderBesideTheTarget) {
    testsupport::TemporaryDirectory dir;
    const auto repo = dir / "speaker-diarization-coreml";
    testsupport::writeCompiledModel(repo, testsupport::segmentationModel());
    testsupport::writeCompiledModel(repo, testsupport::embeddingModel());
    testsupport::ScopedEnvironment env;
    env.set("CI", "true");
    // The target's parent is the models root: a target elsewhere in dir finds the same cache.
    const DiarizerModels models = DiarizerModels::download(dir / "elsewhere");
    EXPECT_GE(models.compilationDuration, 0.0);
    // Shows that the default configuration chosen under CI reaches the loaded model.
    EXPECT_EQ(models.segmentationModel.configuration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_NE(models.embeddingModel.modelDescription().output("embedding"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    // Written with a trailing separator the target is the same folder: its parent is still dir.
    const DiarizerModels again = DiarizerModels::download(std::filesystem::path((dir / "elsewhere").string() + "/"));
    EXPECT_NE(again.embeddingModel.modelDescription().output("embedding"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization-coreml");
}

TEST(DiarizerModels, LocalLoadPassesOnTheFailure) {
    testsupport::TemporaryDirectory dir;
    // The model library's own error comes through as it is, not wrapped in a DiarizerError.
    EXPECT_THROW(DiarizerModels::loadLocal(dir / "missing.mlmodelc", dir / "also-missing.mlmodelc"),
                 platform::ml::ModelError);
}

TEST(EmbeddingExtractor, MasksWeightsAndTiling) {
    testsupport::TemporaryDirectory dir;
    EmbeddingExtractor extractor(Model::load(testsupport::writeCompiledModel(dir.path(), probeEmbeddingModel())));
    // The 40000 samples are a quarter of the model's input, so only the first quarter of each
    // 600-value mask, 150 values, describes real audio.
    const std::vector<float> audio(40000, 0.5f);  // repeated four times to 160,000
    std::vector<float> exact(600, 0.0f), below(600, 0.0f), ramp(600, 0.0f);
    for (int f = 0; f < 10; ++f) exact[static_cast<size_t>(f)] = 1.0f;  // sums to exactly 10
    // The sum of 9 is just under the limit of 10 passed below, while exact sits on it.
    for (int f = 0; f < 9; ++f) below[static_cast<size_t>(f)] = 1.0f;
    for (int f = 0; f < 600; ++f) ramp[static_cast<size_t>(f)] = f < 150 ? 1.0f : 0.5f;

    // Results keep the order of the masks, and a rejected mask still holds its place.
    const auto e = extractor.getEmbeddings(audio, {exact, below, ramp}, 10.0f);
    ASSERT_EQ(e.size(), 3u);
    // Ten ones in the first 150 values, repeated four times, give 40. The embedding is not zeroed,
    // so a sum equal to the limit is enough.
    EXPECT_FLOAT_EQ(e[0][0], 40.0f);     // the first u = 150 values, repeated to 600
    EXPECT_FLOAT_EQ(e[0][1], 0.0f);      // rows 1 and 2 stay zero
    EXPECT_FLOAT_EQ(e[0][2], 80000.0f);  // 160,000 × 0.5
    // The probe model returns ones in the places it does not use, so a row of nothing but zeros
    // cannot be its output.
    EXPECT_EQ(e[1], std::vector<float>(256, 0.0f));
    EXPECT_FLOAT_EQ(e[2][0], 600.0f);  // only the 150 ones survive, tiled
    // Frame 150 is the first one of the second repetition and holds ramp[0], which is 1; without
    // tiling it would be ramp[150], which is 0.5.
    EXPECT_FLOAT_EQ(e[2][3], 1.0f);
    EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 10.0f).empty());
}

TEST(SegmentationProcessor, RunsTheModelAndDecodes) {
    Models m;
    SegmentationProcessor processor;
    // An empty chunk still gives the full grid of 589 frames with three local speakers each, all
    // inactive, because the chunk size is passed separately.
    const auto result = processor.getSegments(std::vector<float>{}, m.models.segmentationModel, 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), 589u);
    EXPECT_EQ(result.segments[0][0], (std::vector<float>{0, 0, 0}));
    EXPECT_NE(result.featureProvider.multiArray("segments"), nullptr);
}

TEST(DiarizerManager, LifecycleAndErrors) {
    Models m;
    DiarizerManager diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    const std::vector<float> audio(16000, 0.1f);
    EXPECT_THROW(diarizer.performCompleteDiarization(audio), DiarizerError);
    EXPECT_THROW(diarizer.extractSpeakerEmbedding(audio), DiarizerError);
    // With no configuration given, both thresholds derive from 0.7: 0.84 for the speaker threshold
    // and 0.56 for the embedding threshold.
    EXPECT_FLOAT_EQ(diarizer.speakerManager().speakerThreshold(), 0.7f * 1.2f);
    EXPECT_FLOAT_EQ(diarizer.speakerManager().embeddingThreshold(), 0.7f * 0.8f);

    diarizer.initialize(m.models);
    EXPECT_TRUE(diarizer.isAvailable());
    // Once initialized, an empty recording is a valid input with an empty result, not an error.
    EXPECT_TRUE(diarizer.performCompleteDiarization(std::vector<float>{}).segments.empty());
    diarizer.cleanup();
    try {
        diarizer.performCompleteDiarization(audio);
        FAIL();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.errorCase(), DiarizerError::Case::notInitialized);
    }

    DiarizerConfig noStep;
    // The overlap equals the default chunk length of 10 s, so the step is zero and the chunk
    // position would never advance. That is refused with an exception, unlike a negative step,
    // which simply runs no chunk.
    noStep.chunkOverlap = 10.0f;
    DiarizerManager broken(noStep);
    broken.initialize(m.models);
    EXPECT_THROW(broken.performCompleteDiarization(audio), std::invalid_argument);

    DiarizerConfig debug;
    debug.debugMode = true;
    DiarizerManager debugging(debug);
    debugging.initialize(m.models);
    const auto empty = debugging.performCompleteDiarization(std::vector<float>{});
    ASSERT_TRUE(empty.timings && empty.speakerDatabase);
    EXPECT_DOUBLE_EQ(empty.timings->segmentationSeconds(), 0.0);
    // The compilation time is the one stored with the models at load time, so it is present even
    // though this run processed nothing.
    EXPECT_DOUBLE_EQ(empty.timings->modelCompilationSeconds(), m.models.compilationDuration);
}

/// How many unusable sample rates the whole-recording diarizer did not refuse before allocating.
int acceptedBadSampleRates() {
    // Without the refusal a rate below would ask for tens of gigabytes: fail the allocation instead.
    testsupport::limitAddressSpaceGrowth(4ull << 30);
    struct Case {
        int sampleRate;
        float chunkDuration;
    };
    // At 10^9 Hz a 10 s chunk would hold 10^10 floats, or 40 GB. The last case has an ordinary
    // rate, but 3600 s of it make 172,800,000 samples, so the refusal depends on rate and duration
    // together.
    const Case cases[] = {{-16000, 10.0f}, {0, 10.0f}, {1000000000, 10.0f}, {2147483647, 10.0f}, {48000, 3600.0f}};
    Models m;
    const std::vector<float> audio(16000, 0.1f);
    // The count becomes the child's exit code, so zero means that each case was refused in the
    // expected way.
    int faults = 0;
    for (const Case& c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        DiarizerManager diarizer(config);
        diarizer.initialize(m.models);
        try {
            diarizer.performCompleteDiarization(audio, c.sampleRate, 0.0);
            std::fprintf(stderr, "accepted rate %d\n", c.sampleRate);
            ++faults;
        } catch (const std::invalid_argument& e) {
            // An invalid_argument about something else also counts as a fault: the message has to
            // name the sample rate, or the refusal came from a different check.
            if (std::string(e.what()).find("sample rate") == std::string::npos) {
                std::fprintf(stderr, "rate %d: %s\n", c.sampleRate, e.what());
                ++faults;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "rate %d: %s\n", c.sampleRate, e.what());
            ++faults;
        }
    }
    return faults;
}

TEST(DiarizerManager, RefusesUnusableSampleRatesBeforeAllocating) {
    // In a child, so that a regression fails one allocation there instead of exhausting memory here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The models and their folder are gone by the time acceptedBadSampleRates() returns, so _Exit,
    // which runs no destructors, leaves nothing of them behind.
    EXPECT_EXIT(std::_Exit(acceptedBadSampleRates()), testing::ExitedWithCode(0), "");
}

TEST(DiarizerManager, TwoVoicesKeepOneStableSpeakerIdEach) {
    Models m;
    const auto talk =
        testsupport::conversation({{0, "Good morning everyone, thank you for joining the call today."},
                                   {1, "Thanks, I have the numbers from the last quarter ready to share."},
                                   {0, "Great, please go ahead and walk us through them slowly."},
                                   {1, "Revenue grew by twelve percent while costs stayed almost flat."},
                                   {0, "That is excellent news for the whole team, well done."},
                                   {1, "We should plan the next steps before the end of the month."}},
                                  0.8, 0.5);
    // More than 20 s of audio spreads the talk over at least three chunks, which is what puts the
    // stability of the ids to the test.
    ASSERT_GT(talk.samples.size(), 16000u * 20);

    DiarizerConfig config;
    config.debugMode = true;
    DiarizerManager diarizer(config);
    diarizer.initialize(m.models);
    const auto result = diarizer.performCompleteDiarization(talk.samples, 16000, 0.0);
    ASSERT_FALSE(result.segments.empty());

    // Attribute every segment to the turn it overlaps most and collect the ids per voice.
    std::map<int, std::set<std::string>> idsByVoice;
    std::map<int, double> coveredByVoice;
    for (const auto& segment : result.segments) {
        // Optional output for diagnosis. The index of the largest embedding value is mapped
        // linearly to the printed pitch: index 0 prints 60 and index 255 prints 400.
        if (std::getenv("DIARIZER_TRACE")) {
            const auto& e = segment.embedding();
            const auto peak = std::max_element(e.begin(), e.end()) - e.begin();
            std::printf("segment %s %.2f-%.2f pitch %.0f\n", segment.speakerId().c_str(), segment.startTimeSeconds(),
                        segment.endTimeSeconds(), 60.0 + static_cast<double>(peak) * 340.0 / 255.0);
        }
        double best = 0;
        // Stays at -1 when no turn overlaps the segment, since the overlap has to exceed zero to
        // be taken; the assertion after the loop then reports a segment in silence.
        int voice = -1;
        for (const auto& span : talk.spans) {
            // The earlier end minus the later start; for intervals that do not meet this is
            // negative and loses against best. The explicit double lets float and double times be
            // mixed.
            const double overlap = std::min<double>(segment.endTimeSeconds(), span.end) -
                                   std::max<double>(segment.startTimeSeconds(), span.start);
            if (overlap > best) {
                best = overlap;
                voice = span.voice;
            }
        }
        ASSERT_GE(voice, 0) << "a segment in silence: " << segment.startTimeSeconds() << " s";
        EXPECT_GT(best, 0.5 * segment.durationSeconds()) << "mostly outside speech: " << segment.startTimeSeconds();
        idsByVoice[voice].insert(segment.speakerId());
        // Only the part inside the matched turn is added, so a segment running into silence cannot
        // inflate the coverage.
        coveredByVoice[voice] += best;
    }
    // This must stop the test on failure, because indexing the map below would insert an empty set
    // for a missing voice and begin() could not be dereferenced.
    ASSERT_EQ(idsByVoice.size(), 2u);
    EXPECT_EQ(idsByVoice[0].size(), 1u);
    EXPECT_EQ(idsByVoice[1].size(), 1u);
    EXPECT_NE(*idsByVoice[0].begin(), *idsByVoice[1].begin());
    // Most of each voice's speech is attributed.
    for (int voice : {0, 1}) {
        double spoken = 0;
        for (const auto& span : talk.spans) spoken += span.voice == voice ? span.end - span.start : 0;
        EXPECT_GT(coveredByVoice[voice], 0.5 * spoken) << "voice " << voice;
    }
    EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2u);
    ASSERT_TRUE(result.speakerDatabase && result.timings);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_GT(result.timings->segmentationSeconds(), 0.0);

    // A later recording of the low voice is matched against the speakers learned before.
    const auto again = testsupport::conversation({{0, "One more thing before we finish the meeting today."}}, 0.5);
    // The same diarizer is used on purpose, as its speaker manager still holds both voices. The
    // last argument shifts the reported times by 100 s.
    const auto later = diarizer.performCompleteDiarization(again.samples, 16000, 100.0);
    ASSERT_FALSE(later.segments.empty());
    EXPECT_EQ(later.segments.front().speakerId(), *idsByVoice[0].begin());
    EXPECT_GE(later.segments.front().startTimeSeconds(), 100.0f);

    const auto embedding = diarizer.extractSpeakerEmbedding(again.samples);
    EXPECT_EQ(embedding.size(), 256u);
    EXPECT_TRUE(AudioValidation::validateEmbedding(embedding));
}

namespace {

// Local speaker 0 in every frame that holds a non-zero sample, silence elsewhere.
testsupport::TestModel anySoundSegmentationModel() {
    // Windows of 991 samples every 270 fit 589 times into 160000 samples: 159009 / 270 is 588
    // whole steps, plus the first window. The scatter puts a score of 1 in class 0 for a silent
    // frame and in class 1 for one with sound, so the decoder has no close call to make.
    return {
        .name = "pyannote_segmentation",
        .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, 1, 160000})},
                        .outputs = {FeatureDescription::multiArray("segments", ArrayDataType::float32, {1, 589, 7})}},
        .torchScript = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    frames = audio[0, 0].unfold(0, 991, 270)
    active = (frames.abs().sum(dim=1) > 0.0).long()
    scores = torch.zeros(frames.size(0), 7)
    scores = scores.scatter(1, active.unsqueeze(1), 1.0)
    return {"segments": scores.unsqueeze(0)}
)",
        .buffers = {}};
}

testsupport::TestModel constantEmbeddingModel() {
    // The output ignores both inputs, so active speakers in different chunks look identical and
    // are merged under one id.
    return {.name = "wespeaker_v2",
            .description = {.inputs = {FeatureDescription::multiArray("waveform", ArrayDataType::float32, {3, 160000}),
                                       FeatureDescription::multiArray("mask", ArrayDataType::float32, {3, -1})},
                            .outputs = {FeatureDescription::multiArray("embedding", ArrayDataType::float32, {1, 256})}},
            .torchScript = R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    return {"embedding": torch.ones(1, 256)}
)",
            .buffers = {}};
}

}  // namespace

TEST(DiarizerManager, ChunkGridFollowsRoundedDurationsAndOverlap) {
    testsupport::TemporaryDirectory dir;
    const DiarizerModels models =
        DiarizerModels::loadLocal(testsupport::writeCompiledModel(dir.path(), anySoundSegmentationModel()),
                                  testsupport::writeCompiledModel(dir.path(), constantEmbeddingModel()));
    const std::vector<float> audio(25 * 16000, 0.5f);
    auto starts = [&](float chunk, float overlap, double atTime) {
        DiarizerConfig config;
        config.chunkDuration = chunk;
        config.chunkOverlap = overlap;
        // A new manager for each call starts with no known speakers, which is why the id is 1 in
        // each run.
        DiarizerManager diarizer(config);
        diarizer.initialize(models);
        std::vector<float> result;
        for (const auto& s : diarizer.performCompleteDiarization(audio, 16000, atTime).segments) {
            EXPECT_EQ(s.speakerId(), "1");
            result.push_back(s.startTimeSeconds());
        }
        return result;
    };
    // The 25 s of audio need three chunks, the last one half full.
    EXPECT_EQ(starts(10.0f, 0.0f, 0.0), (std::vector<float>{0, 10, 20}));
    EXPECT_EQ(starts(10.0f, 0.0f, 100.0), (std::vector<float>{100, 110, 120}));
    // The step is 10 − 2 = 8 s, and the chunk at 24 s holds just the final second of audio.
    EXPECT_EQ(starts(10.0f, 2.0f, 0.0), (std::vector<float>{0, 8, 16, 24}));
    EXPECT_EQ(starts(10.4f, 0.0f, 0.0), (std::vector<float>{0, 10, 20}));  // rounded to 10 s
    EXPECT_EQ(starts(10.5f, 0.0f, 0.0), (std::vector<float>{0, 11, 22}));  // halves away from zero
    EXPECT_TRUE(starts(10.0f, 12.0f, 0.0).empty());                        // a negative step runs nothing
    // Every sample count below 2^63 is usable: an overlap just under it is only a negative step.
    EXPECT_TRUE(starts(10.0f, 5.76e14f, 0.0).empty());

    // The last chunk holds 5 s of audio padded with zeros: its segment ends with the audio; a full
    // chunk's segment ends at F × 0.016875 s.
    DiarizerManager diarizer;
    diarizer.initialize(models);
    const auto segments = diarizer.performCompleteDiarization(audio, 16000, 0.0).segments;
    ASSERT_EQ(segments.size(), 3u);
    // This is 9.939375 s, a little short of the 10 s chunk, because the end is counted in
    // segmentation frames and not in samples.
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), static_cast<float>(589 * 0.016875));
    // The chunk's 80000 real samples reach frame 296, which starts at sample 79920, so 297 frames
    // are active. The end comes to 25.011875 s, slightly past the audio.
    EXPECT_FLOAT_EQ(segments[2].endTimeSeconds(), static_cast<float>(297 * 0.016875 + 20.0));

    DiarizerConfig huge;
    // The limit of a signed 64-bit sample count is about 9.22e18, so this has to be refused before
    // the product is converted to an integer.
    huge.chunkDuration = 6e14f;  // 9.6e18 samples do not fit
    DiarizerManager tooLarge(huge);
    tooLarge.initialize(models);
    EXPECT_THROW(tooLarge.performCompleteDiarization(audio), std::invalid_argument);

    // Representable but huge: 10^6 s would be 1.6e10 samples (64 GB) held at once. Refused first.
    DiarizerConfig large;
    large.chunkDuration = 1e6f;
    DiarizerManager refused(large);
    refused.initialize(models);
    try {
        refused.performCompleteDiarization(audio);
        FAIL();
    } catch (const std::invalid_argument& error) {
        // The message must name the setting at fault, which tells this refusal apart from a failed
        // allocation or a complaint about the sample rate.
        EXPECT_THAT(error.what(), testing::StartsWith("DiarizerConfig.chunkDuration must be"));
    }
}

namespace {

// Every embedding is `value` in all 256 places (norm 16 × value); with `failOn`, a waveform holding
// that sample value makes the model fail.
testsupport::TestModel uniformEmbeddingModel(const std::string& value, const std::string& failOn = "") {
    // The value is pasted into the model source as text, so an expression such as float('nan')
    // works as well as a number.
    std::string source = "def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:\n";
    if (!failOn.empty()) {
        // Only row 0 is searched, as the extractor puts the audio there and leaves the other rows
        // at zero.
        source += "    assert not bool((waveform[0] == " + failOn + ").any()), \"embedding model failed\"\n";
    }
    source += "    return {\"embedding\": torch.ones(1, 256) * " + value + "}\n";
    // Borrows the name and the input and output shapes, so only the computation differs.
    testsupport::TestModel model = constantEmbeddingModel();
    model.torchScript = source;
    return model;
}

// anySoundSegmentationModel, failing on a chunk that holds the sample value 0.75.
testsupport::TestModel failingSegmentationModel() {
    testsupport::TestModel model = anySoundSegmentationModel();
    // The comparison with 0.75 is exact: the value has an exact binary form, and the test relies
    // on samples reaching the model unscaled.
    model.torchScript = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    assert not bool((audio == 0.75).any()), "segmentation model failed"
    frames = audio[0, 0].unfold(0, 991, 270)
    active = (frames.abs().sum(dim=1) > 0.0).long()
    scores = torch.zeros(frames.size(0), 7)
    scores = scores.scatter(1, active.unsqueeze(1), 1.0)
    return {"segments": scores.unsqueeze(0)}
)";
    return model;
}

// 10 s of silence with sound in the given sample ranges (frame f of the segmentation covers
// samples [270 f, 270 f + 991), so sound in [0, 270 (n − 1) + 1) is active in frames 0 … n − 1).
std::vector<float> soundIn(const std::vector<std::pair<int64_t, int64_t>>& ranges, float value = 0.5f) {
    std::vector<float> audio(160000, 0.0f);
    // The end of a range is exclusive, and ranges have to lie within the 160000 samples, as
    // std::fill checks no bounds.
    for (const auto& [from, to] : ranges) std::fill(audio.begin() + from, audio.begin() + to, value);
    return audio;
}

}  // namespace

// A local speaker is assigned (and gets segments) only with more activity than
// minActiveFramesCount and an embedding of norm above 0.1.
TEST(DiarizerManager, AssignmentGateNeedsActivityAboveTheMinimumAndAUsableEmbedding) {
    testsupport::TemporaryDirectory dir;
    struct Case {
        const char* name;
        int64_t activeFrames;
        float minActiveFramesCount;
        std::string embeddingValue;
        bool assigned;
    };
    // Activity has to exceed the minimum: 101 passes against 100, while 100 does not. The norm is
    // 16 times the value, so 0.007 gives 0.112, above the limit of 0.1, and 0.006 gives 0.096,
    // below it. A NaN norm fails as well.
    const Case cases[] = {
        {"above the minimum", 101, 100.0f, "1.0", true},     {"exactly the minimum", 100, 100.0f, "1.0", false},
        {"below the minimum", 99, 100.0f, "1.0", false},     {"default minimum", 70, 10.0f, "1.0", true},
        {"norm just above 0.1", 101, 100.0f, "0.007", true}, {"norm below 0.1", 101, 100.0f, "0.006", false},
        {"a zero embedding", 101, 100.0f, "0.0", false},     {"not finite", 101, 100.0f, "float('nan')", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own because the models share their names, and a second
        // write would otherwise land on the first.
        const auto folder = dir / c.name;
        const DiarizerModels models =
            DiarizerModels::loadLocal(testsupport::writeCompiledModel(folder, anySoundSegmentationModel()),
                                      testsupport::writeCompiledModel(folder, uniformEmbeddingModel(c.embeddingValue)));
        DiarizerConfig config;
        config.minActiveFramesCount = c.minActiveFramesCount;
        DiarizerManager diarizer(config);
        diarizer.initialize(models);
        // For 101 active frames the sound ends after sample 27000, the first sample of frame 100.
        // Frame 101 starts at 27270 and stays silent, so the count is exact.
        const auto result = diarizer.performCompleteDiarization(soundIn({{0, 270 * (c.activeFrames - 1) + 1}}));
        // A speaker that fails the gate is not registered either, so it leaves no trace for later
        // recordings.
        EXPECT_EQ(diarizer.speakerManager().speakerCount(), c.assigned ? 1u : 0u);
        ASSERT_EQ(result.segments.size(), c.assigned ? 1u : 0u);
        if (c.assigned) {
            EXPECT_EQ(result.segments[0].speakerId(), "1");
            EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds(), 0.0f);
            EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds(), static_cast<float>(c.activeFrames * 0.016875));
        }
    }
}

// A segment's quality is the speaker's activity in the whole chunk over the segment's frames,
// times the embedding's norm over 10 (at most 1).
TEST(DiarizerManager, SegmentQualityWeighsActivityAndEmbeddingNorm) {
    testsupport::TemporaryDirectory dir;
    // Two runs of one local speaker: frames 0 … 119 and 197 … 276 (200 active frames in all).
    const auto audio = soundIn({{0, 270 * 119 + 1}, {54000, 270 * 276 + 1}});
    struct Case {
        std::string embeddingValue;
        float normFactor;
    };
    // The norms are 4, 8, 16 and 32; divided by 10 they give 0.4 and 0.8, and the last two are
    // capped at 1.
    const Case cases[] = {{"0.25", 0.4f}, {"0.5", 0.8f}, {"1.0", 1.0f}, {"2.0", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.embeddingValue);
        const auto folder = dir / c.embeddingValue;
        const DiarizerModels models =
            DiarizerModels::loadLocal(testsupport::writeCompiledModel(folder, anySoundSegmentationModel()),
                                      testsupport::writeCompiledModel(folder, uniformEmbeddingModel(c.embeddingValue)));
        DiarizerManager diarizer;
        diarizer.initialize(models);
        const auto segments = diarizer.performCompleteDiarization(audio).segments;
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), static_cast<float>(120 * 0.016875));
        EXPECT_FLOAT_EQ(segments[1].startTimeSeconds(), static_cast<float>(197 * 0.016875));
        // With the value 0.25 this is 200 / 120 × 0.4, about 0.667. The shorter second run scores
        // higher, 200 / 80 × 0.4 = 1.0, and reaches 2.5 at full norm, so the score is not bounded
        // by 1.
        EXPECT_NEAR(segments[0].qualityScore(), 200.0f / 120.0f * c.normFactor, 1e-5);
        EXPECT_NEAR(segments[1].qualityScore(), 200.0f / 80.0f * c.normFactor, 1e-5);
        EXPECT_EQ(segments[0].speakerId(), segments[1].speakerId());
    }
}

// A model failing in the middle of a recording ends the run with its error, no partial result;
// the diarizer still works for the next recording.
TEST(DiarizerManager, AModelFailingMidSignalEndsTheRun) {
    testsupport::TemporaryDirectory dir;
    struct Case {
        const char* name;
        testsupport::TestModel segmentation;
        testsupport::TestModel embedding;
        const char* message;
    };
    const Case cases[] = {
        {"segmentation", failingSegmentationModel(), uniformEmbeddingModel("1.0"), "segmentation model failed"},
        {"embedding", anySoundSegmentationModel(), uniformEmbeddingModel("1.0", "0.75"), "embedding model failed"},
    };
    // Three chunks of sound; the second holds the value the models fail on.
    std::vector<float> audio(30 * 16000, 0.5f);
    // Samples 192000 to 223999 lie inside the second chunk, which starts at 160000, so the first
    // chunk completes before the failure and the third is still to come.
    std::fill(audio.begin() + 16000 * 12, audio.begin() + 16000 * 14, 0.75f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = dir / c.name;
        const DiarizerModels models = DiarizerModels::loadLocal(testsupport::writeCompiledModel(folder, c.segmentation),
                                                                testsupport::writeCompiledModel(folder, c.embedding));
        DiarizerManager diarizer;
        diarizer.initialize(models);
        try {
            diarizer.performCompleteDiarization(audio);
            // Records the failure without leaving the test, so the recovery below is still
            // checked.
            ADD_FAILURE() << "the failure was not reported";
        } catch (const std::exception& error) {
            // The text of the model's assertion has to survive in the reported error, which also
            // shows that the intended model failed.
            EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
        }
        // Holds no 0.75, so the same failing models accept it and the manager can be used again
        // without another initialize().
        const std::vector<float> clean(16000 * 10, 0.5f);
        const auto again = diarizer.performCompleteDiarization(clean);
        ASSERT_EQ(again.segments.size(), 1u);
        EXPECT_EQ(again.segments[0].speakerId(), "1");  // the speaker the first chunk created
    }
}
