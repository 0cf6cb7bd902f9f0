/*
 * Runs VadManager from audio to results against small models that the tests write to a temporary
 * directory and load from there. With the echo model the samples themselves set the probability,
 * so a test picks probabilities by choosing sample values; the energy model is used where state
 * must build up or speech must be told from silence. Single chunks are tested first, then whole
 * signals, then streaming, where the caller must hand the state returned by one step to the next.
 * Sample positions are counted at 16 kHz, in chunks of 4096 unless a test sets other lengths.
 */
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
    // Must stay above echo: members are initialised in declaration order, and echo's initialiser
    // writes its model into this directory. Destruction runs the other way, so the manager goes
    // first.
    testsupport::TemporaryDirectory dir;
    VadManager echo{VadConfig::defaultConfig(), loaded(testsupport::echoVadModel(), dir.path())};
};

std::vector<float> constant(size_t n, float value) {
    return std::vector<float>(n, value);
}

}  // namespace

TEST_F(VadManagerTest, ChunksArePaddedWithTheirLastSample) {
    // Only sample 99 is non-zero. Filling the other 3996 places with zeros would give a context of
    // zeros, whereas repeating 0.4 makes the last 64 samples, which become the next context, all
    // 0.4.
    std::vector<float> chunk(100, 0.0f);
    chunk[99] = 0.4f;
    const VadResult r = echo.processChunk(chunk);
    EXPECT_FLOAT_EQ(r.probability, 0.4f);  // the model saw the last sample repeated to the end
    EXPECT_EQ(r.outputState.context, constant(64, 0.4f));
    EXPECT_EQ(r.outputState.hiddenState.size(), 128u);
    // Leaving the state out gives the same probability as passing the initial one.
    EXPECT_EQ(echo.processChunk(chunk).probability, echo.processChunk(chunk, VadState::initial()).probability);
    // An empty chunk has no last sample to repeat, so it is filled with zeros and still processed.
    EXPECT_EQ(echo.processChunk({}).outputState.context, constant(64, 0.0f));
}

TEST_F(VadManagerTest, ThresholdIsInclusive) {
    // The samples and the default threshold are the same float, 0.85f, so this hits exact
    // equality.
    EXPECT_TRUE(echo.processChunk(constant(4096, 0.85f)).isVoiceActive);
    EXPECT_FALSE(echo.processChunk(constant(4096, 0.84f)).isVoiceActive);
}

TEST_F(VadManagerTest, WholeSignalsAreCutInto4096SampleChunksWithCarriedContext) {
    // An empty signal gives no results at all, unlike an empty chunk, which is padded and run.
    EXPECT_TRUE(echo.process(std::span<const float>()).empty());
    EXPECT_EQ(echo.process(constant(4096, 0.2f)).size(), 1u);
    // One sample more than a chunk, so the second chunk holds a single real sample, the 0.9 set
    // below, and padding.
    std::vector<float> samples = constant(4097, 0.2f);
    // The last 64 samples of the first chunk get distinct values, 0.4032 to 0.4095, so a context
    // taken from the wrong place or in the wrong order would show up.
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
    // 16000 / 4096 is 3.9, hence four chunks; the unconverted 48000 samples would have given
    // twelve.
    ASSERT_EQ(results.size(), 4u);  // one second at 16 kHz: 16000 samples
    // An inner chunk is compared, away from the ends of the signal, and with a tolerance because
    // resampling need not return exactly 0.3.
    EXPECT_NEAR(results[1].probability, 0.3f, 0.01f);
}

TEST(VadManager, RecurrentStateTravelsFromChunkToChunk) {
    testsupport::TemporaryDirectory dir;
    VadManager vad(VadConfig::defaultConfig(), loaded(testsupport::energyVadModel(), dir.path()));
    const auto results = vad.processAudioSamples(constant(3 * 4096, 0.1f));
    ASSERT_EQ(results.size(), 3u);
    // A 3 after three chunks is a count that builds up when each chunk receives the cell state the
    // previous one returned.
    EXPECT_FLOAT_EQ(results[2].outputState.cellState[0], 3.0f);
}

TEST(VadManager, ErrorsNameTheMissingOutput) {
    testsupport::TemporaryDirectory dir;
    // This tag builds a manager without a model, so availability is false and processing must
    // throw instead of returning a default result.
    VadManager none(VadManager::SkipModelLoading{});
    EXPECT_FALSE(none.isAvailable());
    try {
        none.processChunk(constant(4096, 0.5f));
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }

    // Each model lacks one output the manager needs: the first has no output with a recognised
    // probability name, the second no cell state. The prefix appears twice in the expected text
    // because the inner error, which already carries it, becomes the message of the outer one.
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
        // Capturing starts after the manager is built, so only what processChunk writes to stderr
        // is searched for the message.
        testsupport::CapturedStream err(STDERR_FILENO);
        try {
            vad.processChunk(constant(4096, 0.5f));
            // Records the failure without leaving the test, so the capture is still finished and
            // the remaining case still runs.
            ADD_FAILURE() << "no error";
        } catch (const VadError& e) {
            EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed);
            EXPECT_STREQ(e.what(), c.description);
        }
        EXPECT_NE(err.finish().find("Model processing failed: "), std::string::npos);
        // A failed chunk leaves the manager usable.
        EXPECT_THROW(vad.processChunk(constant(10, 0.5f)), VadError);
    }

    // The probability output is found whatever its letter case and with extra text after the name,
    // while plain "probability" above is not accepted.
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
    // Must be set before the manager is constructed, since the constructor does the download and
    // has to reach the local hub.
    env.set("REGISTRY_URL", hub.baseURL());

    int reports = 0;
    // The callback holds a reference to reports, which is therefore declared before the manager.
    VadManager vad(VadConfig::defaultConfig(), dir / "base", [&](const DownloadProgress&) { ++reports; });
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_GT(reports, 0);
    // Checks the cache layout below the given base directory: Models, then the repository folder,
    // then the compiled model.
    EXPECT_TRUE(std::filesystem::exists(dir / "base" / "Models" / "silero-vad-coreml" /
                                        std::string(ModelNames::VAD::sileroVadFile) / "coremldata.bin"));
    // Only the last path component is compared, as the parent depends on the machine and user.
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
    // Division rounded up: a partial last chunk gives a result too, so 4097 samples make (4097 +
    // 4095) / 4096 = 2.
    ASSERT_EQ(results.size(), (talk.samples.size() + 4095) / 4096);
    // Gives the index of the chunk containing a time. A chunk lasts 0.256 s, so 1.0 s is 3.9
    // chunks and falls in chunk 3.
    auto chunkAt = [](double seconds) { return static_cast<size_t>(seconds * 16000 / 4096); };
    EXPECT_LT(results[0].probability, 0.5f);  // leading silence
    const auto& first = talk.spans[0];
    const size_t middle = chunkAt((first.start + first.end) / 2);
    // The best of three neighbouring chunks is taken, so a short dip between words at the exact
    // middle does not fail the test.
    EXPECT_GT(std::max({results[middle - 1].probability, results[middle].probability, results[middle + 1].probability}),
              0.5f);
    EXPECT_LT(results[chunkAt(first.end + 0.9)].probability, 0.5f);  // inside the pause

    // Offline segmentation: one segment per turn, each covering its speech.
    const auto segments = vad.segmentSpeech(talk.samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(segments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& span = talk.spans[i];
        const double middleOfSpeech = (span.start + span.end) / 2;
        // Segment edges depend on the model and padding, so each segment is only required to
        // straddle the middle of its turn.
        EXPECT_LT(segments[i].startTime, middleOfSpeech);
        EXPECT_GT(segments[i].endTime, middleOfSpeech);
    }
    const auto audio = vad.segmentSpeechAudio(talk.samples, VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(audio.size(), 2u);
    // Both calls get the same samples and settings, so the cut audio must be exactly as long as
    // the segment describes.
    EXPECT_EQ(static_cast<int64_t>(audio[0].size()), segments[0].sampleCount(16000));

    // Streaming in 4096-sample chunks: start, end, start, end.
    VadStreamState state = vad.makeStreamState();
    std::vector<VadStreamEvent> events;
    for (size_t start = 0; start < talk.samples.size(); start += 4096) {
        // The last chunk may be shorter; its true length is passed on, without padding by the
        // caller.
        const size_t n = std::min<size_t>(4096, talk.samples.size() - start);
        const auto step = vad.processStreamingChunk(std::span<const float>(talk.samples).subspan(start, n), state,
                                                    VadSegmentationConfig::defaultConfig(), true, 1);
        // Without this, every chunk would be judged from the fresh state and the stream would have
        // no memory of ongoing speech.
        state = step.state;
        if (step.event) events.push_back(*step.event);
    }
    // The position counts real samples only, so the padding of a short last chunk must not be
    // included.
    EXPECT_EQ(state.processedSamples, static_cast<int64_t>(talk.samples.size()));
    // The second end is not required: it is reported only once the minimum silence has passed, and
    // the stream may stop before that.
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events[0].isStart());
    EXPECT_TRUE(events[1].isEnd());
    EXPECT_TRUE(events[2].isStart());
    // The time is present because seconds were requested in the call; the sample index is there
    // either way.
    ASSERT_TRUE(events[0].time);
    EXPECT_NEAR(*events[0].time, talk.spans[0].start, 0.5);
    // The first end has to lie between the starts of the two turns.
    EXPECT_GT(events[1].sampleIndex, static_cast<int64_t>(talk.spans[0].start * 16000));
    EXPECT_LT(events[1].sampleIndex, static_cast<int64_t>(talk.spans[1].start * 16000));
}

namespace {

// Speech events of a stream of constant chunks (the echo model reads each chunk's value as its
// probability), fed through the manager.
std::vector<VadStreamEvent> streamEvents(VadManager& vad, const std::vector<std::pair<int64_t, float>>& chunks,
                                         const VadSegmentationConfig& config) {
    std::vector<VadStreamEvent> events;
    // One state runs through the whole stream. A step yields at most one event, so a start and its
    // end come from different chunks.
    VadStreamState state = vad.makeStreamState();
    for (const auto& [length, p] : chunks) {
        const auto samples = constant(static_cast<size_t>(length), p);
        const VadStreamResult step = vad.processStreamingChunk(samples, state, config);
        if (step.event) events.push_back(*step.event);
        state = step.state;
    }
    return events;
}

}  // namespace

// The manager's threshold is the onset of both streaming and segmentation, and the offset follows
// from it, unless the segmentation settings name their own negative threshold.
TEST(VadManager, DefaultThresholdFlowsIntoStreamingAndSegmentation) {
    testsupport::TemporaryDirectory dir;
    // Six chunks at 0.6, then six at 0.4.
    std::vector<std::pair<int64_t, float>> chunks(6, {4096, 0.6f});
    chunks.insert(chunks.end(), 6, {4096, 0.4f});
    // The same samples in one piece, so that segmentation and streaming can be compared on equal
    // input.
    std::vector<float> signal;
    for (const auto& [length, p] : chunks) signal.insert(signal.end(), static_cast<size_t>(length), p);

    using Kind = VadStreamEvent::Kind;
    // With a threshold of 0.6 the offset is 0.45, so 0.4 is silence. Speech covers 6 × 4096 =
    // 24576 samples and ends at 24576 + 1600 = 26176. The stream gets there differently: silence
    // is pending from 28672, three chunks later 12288 samples have passed, and 28672 + 1600 - 4096
    // is again 26176. Where 0.4 is not below the offset, segmentation closes the speech at the
    // signal's end, 49152, while the stream reports a start and no end.
    struct Case {
        float defaultThreshold;
        std::optional<float> negativeThreshold;
        std::vector<VadSegment> segments;
        std::vector<std::pair<Kind, int64_t>> events;
    };
    // Padding 1600 samples; an end is declared after 12,000 samples below the offset.
    const std::vector<Case> cases{
        {0.85f, std::nullopt, {}, {}},
        {0.6f, std::nullopt, {{0.0, 26176.0 / 16000}}, {{Kind::speechStart, 0}, {Kind::speechEnd, 26176}}},
        {0.5f, std::nullopt, {{0.0, 49152.0 / 16000}}, {{Kind::speechStart, 0}}},  // 0.4 is above 0.35
        {0.85f, 0.42f, {{0.0, 26176.0 / 16000}}, {{Kind::speechStart, 0}, {Kind::speechEnd, 26176}}},
        {0.85f, 0.38f, {{0.0, 49152.0 / 16000}}, {{Kind::speechStart, 0}}},
        {0.3f, 0.5f, {}, {}},  // onset 0.65
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.defaultThreshold << " / " << c.negativeThreshold.value_or(-1));
        VadConfig config = VadConfig::defaultConfig();
        config.defaultThreshold = c.defaultThreshold;
        VadManager vad(config, loaded(testsupport::echoVadModel(), dir.path()));
        VadSegmentationConfig segmentation;
        segmentation.negativeThreshold = c.negativeThreshold;

        const auto segments = vad.segmentSpeech(signal, segmentation);
        ASSERT_EQ(segments.size(), c.segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_DOUBLE_EQ(segments[i].startTime, c.segments[i].startTime);
            EXPECT_DOUBLE_EQ(segments[i].endTime, c.segments[i].endTime);
        }
        std::vector<std::pair<Kind, int64_t>> events;
        for (const auto& event : streamEvents(vad, chunks, segmentation))
            events.emplace_back(event.kind, event.sampleIndex);
        EXPECT_EQ(events, c.events);
    }
}

// A stream of any chunk length: speech starts one padding before its first chunk and ends one
// padding after its last; the end is placed from the chunk that completes the minimum silence.
TEST(VadManager, StreamingBoundariesArePaddedForEveryChunkLength) {
    testsupport::TemporaryDirectory dir;
    VadManager vad(VadConfig::defaultConfig(), loaded(testsupport::echoVadModel(), dir.path()));
    // In the last case silence is pending from 8 × 4096 = 32768. Six chunks of 2000 complete the
    // 12000 samples, so the end is 32768 + 1600 - 2000 = 32368. With equal chunks of length L the
    // same steps give 8L + 1600 - L, which is 7L + 1600.
    struct Case {
        int64_t chunk;         // every chunk's length
        int64_t laterSilence;  // the length of the silent chunks after the first silent one
        int64_t start, end;
    };
    // Three quiet chunks, four speech chunks, then silence: speech spans [3L, 7L).
    const Case cases[] = {
        {4096, 4096, 3 * 4096 - 1600, 7 * 4096 + 1600},
        {1600, 1600, 3 * 1600 - 1600, 7 * 1600 + 1600},
        {500, 500, 0, 7 * 500 + 1600},  // the start cannot go below zero
        {8000, 8000, 3 * 8000 - 1600, 7 * 8000 + 1600},
        {513, 513, 0, 7 * 513 + 1600},
        // The silence's first chunk is as long as the others, the rest are 2,000 samples: the end is
        // moved back by the length of the chunk in which the minimum silence was reached.
        {4096, 2000, 3 * 4096 - 1600, 8 * 4096 + 1600 - 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chunk << " / " << c.laterSilence);
        std::vector<std::pair<int64_t, float>> chunks(3, {c.chunk, 0.1f});
        chunks.insert(chunks.end(), 4, {c.chunk, 0.9f});
        // The first silent chunk only marks where the silence is pending from, namely its end; the
        // minimum is counted from there.
        chunks.push_back({c.chunk, 0.1f});
        // Adds one chunk more than the minimum silence needs, for example seven of 2000 where six
        // suffice, so a second end event would be noticed by the size check below.
        for (int64_t silent = 0; silent < 12000 + c.laterSilence; silent += c.laterSilence)
            chunks.push_back({c.laterSilence, 0.1f});
        const auto events = streamEvents(vad, chunks, VadSegmentationConfig::defaultConfig());
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].isStart());
        EXPECT_EQ(events[0].sampleIndex, c.start);
        EXPECT_TRUE(events[1].isEnd());
        EXPECT_EQ(events[1].sampleIndex, c.end);
    }
}
