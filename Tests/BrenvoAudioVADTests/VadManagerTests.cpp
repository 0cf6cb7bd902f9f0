#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/VAD/VadManager.h"
#include "Platform/Audio/PCMBuffer.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/Diarization/SpokenConversation.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace brenvo;

namespace {

platform::ml::Model loaded(const testsupport::TestModel& model, const std::filesystem::path& folder) {
    return platform::ml::Model::load(testsupport::writeCompiledModel(folder, model));
}

class VadManagerTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory dir;
    VadManager echo{VadConfig::defaultConfig(), loaded(testsupport::echoVadModel(), dir.path())};
};

std::vector<float> constant(size_t n, float value) {
    return std::vector<float>(n, value);
}

}  // namespace

TEST_F(VadManagerTest, ChunksArePaddedWithTheirLastSample) {
    std::vector<float> chunk(100, 0.0f);
    chunk[99] = 0.4f;
    const VadResult r = echo.processChunk(chunk);
    EXPECT_FLOAT_EQ(r.probability, 0.4f);  // the model saw the last sample repeated to the end
    EXPECT_EQ(r.outputState.context, constant(64, 0.4f));
    EXPECT_EQ(r.outputState.hiddenState.size(), 128u);
    EXPECT_EQ(echo.processChunk(chunk).probability, echo.processChunk(chunk, VadState::initial()).probability);
    EXPECT_EQ(echo.processChunk({}).outputState.context, constant(64, 0.0f));
}

TEST_F(VadManagerTest, ThresholdIsInclusive) {
    EXPECT_TRUE(echo.processChunk(constant(4096, 0.85f)).isVoiceActive);
    EXPECT_FALSE(echo.processChunk(constant(4096, 0.84f)).isVoiceActive);
}

TEST_F(VadManagerTest, WholeSignalsAreCutInto4096SampleChunksWithCarriedContext) {
    EXPECT_TRUE(echo.process(std::span<const float>()).empty());
    EXPECT_EQ(echo.process(constant(4096, 0.2f)).size(), 1u);
    std::vector<float> samples = constant(4097, 0.2f);
    for (size_t i = 4032; i < 4096; ++i) samples[i] = static_cast<float>(i) / 10000.0f;
    samples[4096] = 0.9f;
    const auto results = echo.process(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[1].probability, 0.9f);
    // The echo model returns the context it was given in the first 64 cell-state values.
    for (size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(results[1].outputState.cellState[i], samples[4032 + i]);
}

TEST_F(VadManagerTest, BuffersAreConvertedTo16kHzFirst) {
    const platform::AudioFormat format{platform::CommonFormat::float32, 48000.0, 1, false};
    platform::PCMBuffer buffer(format, 48000);
    std::fill_n(buffer.floatChannelData(0), 48000, 0.3f);
    buffer.setFrameLength(48000);
    const auto results = echo.process(buffer);
    ASSERT_EQ(results.size(), 4u);  // one second at 16 kHz: 16000 samples
    EXPECT_NEAR(results[1].probability, 0.3f, 0.01f);
}

TEST(VadManager, RecurrentStateTravelsFromChunkToChunk) {
    testsupport::TemporaryDirectory dir;
    VadManager vad(VadConfig::defaultConfig(), loaded(testsupport::energyVadModel(), dir.path()));
    const auto results = vad.processAudioSamples(constant(3 * 4096, 0.1f));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FLOAT_EQ(results[2].outputState.cellState[0], 3.0f);
}

TEST(VadManager, ErrorsNameTheMissingOutput) {
    testsupport::TemporaryDirectory dir;
    VadManager none(VadManager::SkipModelLoading{});
    EXPECT_FALSE(none.isAvailable());
    try {
        none.processChunk(constant(4096, 0.5f));
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }

    struct Case {
        testsupport::TestModel model;
        const char* description;
    };
    const Case cases[] = {
        {testsupport::echoVadModel("probability"), "Model processing failed: Model processing failed: No VAD output"},
        {testsupport::echoVadModel("vad_output", false),
         "Model processing failed: Model processing failed: No new cell state output"},
    };
    for (const auto& c : cases) {
        VadManager vad(VadConfig::defaultConfig(), loaded(c.model, dir.path()));
        testsupport::CapturedStream err(STDERR_FILENO);
        try {
            vad.processChunk(constant(4096, 0.5f));
            ADD_FAILURE() << "no error";
        } catch (const VadError& e) {
            EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
            EXPECT_STREQ(e.what(), c.description);
        }
        EXPECT_NE(err.finish().find("Model processing failed: "), std::string::npos);
        // A failed chunk leaves the manager usable.
        EXPECT_THROW(vad.processChunk(constant(10, 0.5f)), VadError);
    }

    VadManager upper(VadConfig::defaultConfig(), loaded(testsupport::echoVadModel("VAD_OUTPUT_prob"), dir.path()));
    EXPECT_FLOAT_EQ(upper.processChunk(constant(4096, 0.3f)).probability, 0.3f);
}

TEST(VadManager, LoadsThroughTheModelCacheFromTheHub) {
    testsupport::TemporaryDirectory dir;
    const auto repoFolder = dir / "hub";
    testsupport::writeCompiledModel(repoFolder, testsupport::energyVadModel());
    testsupport::FakeModelHub hub;
    hub.serveRepository(Repo(Repo::vad).remotePath(), repoFolder);
    testsupport::ScopedEnvironment env;
    env.set("REGISTRY_URL", hub.baseURL());

    int reports = 0;
    VadManager vad(VadConfig::defaultConfig(), dir / "base", [&](const DownloadProgress&) { ++reports; });
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_GT(reports, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "base" / "Models" / "silero-vad-coreml" /
                                        std::string(ModelNames::VAD::sileroVadFile) / "coremldata.bin"));
    EXPECT_EQ(VadManager::getDefaultBaseDirectory().filename(), "BrenvoAudio");
}

TEST(VadManager, TellsSpeechFromSilenceInRealSpeech) {
    testsupport::TemporaryDirectory dir;
    VadManager vad(VadConfig::defaultConfig(), loaded(testsupport::energyVadModel(), dir.path()));
    const auto talk = testsupport::conversation(
        {{0, "The meeting starts at nine tomorrow morning."}, {1, "Please bring the quarterly report."}}, 1.5, 1.0);
    ASSERT_FALSE(talk.samples.empty());

    // Whole-file processing of a 16-bit WAV, as the meeting pipeline does.
    const auto wavBytes = AudioWAV::data(talk.samples, 16000.0);
    const auto wav = dir / "talk.wav";
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(wavBytes.data()), static_cast<std::streamsize>(wavBytes.size()));
    const auto results = vad.process(wav);
    ASSERT_EQ(results.size(), (talk.samples.size() + 4095) / 4096);
    auto chunkAt = [](double seconds) { return static_cast<size_t>(seconds * 16000 / 4096); };
    EXPECT_LT(results[0].probability, 0.5f);  // leading silence
    const auto& first = talk.spans[0];
    const size_t middle = chunkAt((first.start + first.end) / 2);
    EXPECT_GT(std::max({results[middle - 1].probability, results[middle].probability, results[middle + 1].probability}),
              0.5f);
    EXPECT_LT(results[chunkAt(first.end + 0.9)].probability, 0.5f);  // inside the pause

    // Offline segmentation: one segment per turn, each covering its speech.
    const auto segments = vad.segmentSpeech(talk.samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(segments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& span = talk.spans[i];
        const double middleOfSpeech = (span.start + span.end) / 2;
        EXPECT_LT(segments[i].startTime, middleOfSpeech);
        EXPECT_GT(segments[i].endTime, middleOfSpeech);
    }
    const auto audio = vad.segmentSpeechAudio(talk.samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(static_cast<int64_t>(audio[0].size()), segments[0].sampleCount(16000));

    // Streaming in 4096-sample chunks: start, end, start, end.
    VadStreamState state = vad.makeStreamState();
    std::vector<VadStreamEvent> events;
    for (size_t start = 0; start < talk.samples.size(); start += 4096) {
        const size_t n = std::min<size_t>(4096, talk.samples.size() - start);
        const auto step = vad.processStreamingChunk(std::span<const float>(talk.samples).subspan(start, n), state,
                                                    VadSegmentationConfig::defaultConfig(), true, 1);
        state = step.state;
        if (step.event) events.push_back(*step.event);
    }
    EXPECT_EQ(state.processedSamples, static_cast<int64_t>(talk.samples.size()));
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events[0].isStart());
    EXPECT_TRUE(events[1].isEnd());
    EXPECT_TRUE(events[2].isStart());
    ASSERT_TRUE(events[0].time);
    EXPECT_NEAR(*events[0].time, talk.spans[0].start, 0.5);
    EXPECT_GT(events[1].sampleIndex, static_cast<int64_t>(talk.spans[0].start * 16000));
    EXPECT_LT(events[1].sampleIndex, static_cast<int64_t>(talk.spans[1].start * 16000));
}
