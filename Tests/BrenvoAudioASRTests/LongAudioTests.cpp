/*
 * Runs recordings longer than one model window through the recogniser and checks text, token
 * positions, progress reports and clean-up. The audio is synthetic: each event places a known
 * token at a known encoder frame, so the expected output can be worked out by hand. Samples passed
 * in memory and files on disk are both covered, with long files going through a temporary raw
 * file. Progress is read from a stream obtained before transcription starts, which ends normally,
 * with the recogniser's error, or with a cancellation.
 */
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "ParakeetFixture.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/StandardDirectories.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace brenvo {
namespace {

using testsupport::tokenAudio;
using testsupport::TokenEvent;

// Reads the timings without checking for them, so the result must carry token timings.
std::vector<int> tokenIds(const ASRResult& result) {
    std::vector<int> ids;
    for (const auto& timing : *result.tokenTimings) ids.push_back(static_cast<int>(timing.tokenId));
    return ids;
}

std::vector<int> frames(const ASRResult& result) {
    std::vector<int> out;
    for (const auto& timing : *result.tokenTimings)
        out.push_back(static_cast<int>(std::lround(timing.startTime / 0.08)));
    return out;
}

// Reads until the stream ends normally. If the session failed, next throws and the values
// collected so far are lost, so tests that expect a failure run the loop themselves.
std::vector<double> drain(const ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream->next()) values.push_back(*value);
    return values;
}

// Lists leftover raw files by name prefix. The result is meaningful because SetUp gives each test
// its own temporary folder; in a shared one, files of other processes would show up.
std::set<std::string> temporaryRawFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::privateTemporaryDirectory())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("brenvoaudio-streaming-")) names.insert(name);
    }
    return names;
}

class LongAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A private temporary folder of this test's own, so that only its raw files are seen.
        environment.set("TMPDIR", runtime.path().string());
        // The manager is new for each test, while the models behind it are loaded once and shared.
        manager.initialize(*testing::v3Models().models);
    }
    AsrManager manager;
    testsupport::TemporaryDirectory folder;
    testsupport::TemporaryDirectory runtime;
    testsupport::ScopedEnvironment environment;
};

// 500,000 samples: windows at frames 0, 161 and 322 (each later one with a frame of context).
const std::vector<TokenEvent> seamEvents = {{.frame = 5, .token = 200},   {.frame = 100, .token = 202},
                                            {.frame = 170, .token = 204}, {.frame = 250, .token = 206},
                                            {.frame = 330, .token = 208}, {.frame = 380, .token = 210}};

TEST_F(LongAudioTest, OverlappingWindowsMergeAtTheSeamsWithGlobalFrames) {
    // The stream has to be taken before the call: the session closes when transcription ends, and
    // asking afterwards would give a new stream without these values.
    auto stream = manager.transcriptionProgressStream();
    ASRResult result = manager.transcribe(tokenAudio(500000, seamEvents), AudioSource::system);
    // Tokens 204 and 208 are heard by two windows each and kept once, at their own frames.
    EXPECT_EQ(tokenIds(result), (std::vector<int>{200, 202, 204, 206, 208, 210}));
    EXPECT_EQ(frames(result), (std::vector<int>{5, 100, 170, 250, 330, 380}));
    EXPECT_EQ(result.text, "w200 w202 w204 w206 w208 w210");
    EXPECT_DOUBLE_EQ(result.duration, 500000.0 / 16000.0);
    EXPECT_NEAR(result.confidence, 1.0f, 1e-6);
    // A frame is 1,280 samples. The first window covers 186 frames and ends at 238,080; the second
    // starts at frame 161 (sample 206,080) and ends at 444,160. The third reaches past the end of
    // the audio, so its report is the closing 1.0.
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 238080.0 / 500000.0, 444160.0 / 500000.0, 1.0}));
    auto next = manager.transcriptionProgressStream();
    EXPECT_NE(next, stream);
}

TEST_F(LongAudioTest, TokensHeardByBothWindowsAreMatchedOnce) {
    // Windows overlap in frames 161 to 185, so tokens 302, 304 and 306 are heard twice and have to
    // be matched as a run. Token 308 at frame 220 belongs to the second window alone.
    ASRResult result = manager.transcribe(tokenAudio(300000, {{.frame = 10, .token = 300},
                                                              {.frame = 165, .token = 302},
                                                              {.frame = 172, .token = 304},
                                                              {.frame = 180, .token = 306},
                                                              {.frame = 220, .token = 308}}),
                                          AudioSource::system);
    EXPECT_EQ(tokenIds(result), (std::vector<int>{300, 302, 304, 306, 308}));
    EXPECT_EQ(frames(result), (std::vector<int>{10, 165, 172, 180, 220}));
}

TEST_F(LongAudioTest, FilesAboveTheThresholdGoThroughAMappedTemporaryFile) {
    struct Case {
        std::size_t samples;
        bool streamingEnabled;
        bool mapped;
    };
    // The threshold is exclusive: 480,000 samples stay in memory and one more switches to the
    // mapped file. The last case shows that the switch also needs streaming to be enabled.
    const Case cases[] = {{480000, true, false}, {480001, true, true}, {480001, false, false}};
    for (const auto& c : cases) {
        ASRConfig config;
        config.streamingEnabled = c.streamingEnabled;
        AsrManager asr(config);
        asr.initialize(*testing::v3Models().models);
        auto file = folder / ("take-" + std::to_string(c.samples) + ".wav");
        // The last event is left out because frame 380 starts at sample 486,400, beyond the end of
        // these files.
        testsupport::writeWav16(file, tokenAudio(c.samples, {seamEvents.begin(), seamEvents.end() - 1}));
        // The disk-backed source factory logs only on the long-file path.
        testsupport::LogRecorder watch;
        ASRResult result = asr.transcribe(file, AudioSource::system);
        EXPECT_EQ(watch.count("StreamingAudioSourceFactory") > 0, c.mapped)
            << c.samples << " streaming " << c.streamingEnabled;
        EXPECT_EQ(tokenIds(result), (std::vector<int>{200, 202, 204, 206, 208})) << c.samples;
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / 16000.0);
        const TdtDecoderState& state = asr.decoderState(AudioSource::system);
        EXPECT_FALSE(state.lastToken || state.timeJump);  // re-primed afterwards
    }
    EXPECT_TRUE(temporaryRawFiles().empty());
}

TEST_F(LongAudioTest, FileLengthIsEstimatedAtSixteenKilohertz) {
    // 44.1 kHz silence: 1,323,003 frames estimate 480,002 samples (mapped), 1,300,000 estimate 471,655.
    const std::pair<std::size_t, bool> cases[] = {{1323003, true}, {1300000, false}};
    for (auto [frameCount, mapped] : cases) {
        auto file = folder / ("cd-" + std::to_string(frameCount) + ".wav");
        testsupport::writeWav16(file, std::vector<float>(frameCount, 0.0f), 44100);
        testsupport::LogRecorder watch;
        ASRResult result = manager.transcribe(file, AudioSource::system);
        EXPECT_EQ(watch.count("StreamingAudioSourceFactory") > 0, mapped) << frameCount;
        EXPECT_EQ(result.text, "");
    }
}

TEST_F(LongAudioTest, ShortFilesFailOnBothPaths) {
    auto file = folder / "short.wav";
    testsupport::writeWav16(file, std::vector<float>(12000, 0.0f));
    // The file holds 0.75 s, less than the required second. A threshold of 8,000 sends its 12,000
    // samples down the long-file path and 480,000 keeps them on the ordinary one; both must report
    // the same error.
    for (std::int64_t threshold : {std::int64_t{8000}, std::int64_t{480000}}) {
        ASRConfig config;
        config.streamingThreshold = threshold;
        AsrManager asr(config);
        asr.initialize(*testing::v3Models().models);
        try {
            asr.transcribe(file, AudioSource::system);
            FAIL() << threshold;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::invalidAudioData) << threshold;
        }
    }
    EXPECT_TRUE(temporaryRawFiles().empty());
}

TEST_F(LongAudioTest, AFailedLongTranscriptionEndsTheProgressStreamWithItsError) {
    auto events = seamEvents;
    // Frame 300 lies after the first window, which ends at frame 186, and before the third, which
    // starts at 322. The default configuration has five duration bins, so index 7 is out of range.
    events.push_back({.frame = 300, .token = 212, .durationIndex = 7});  // the second window fails
    auto stream = manager.transcriptionProgressStream();
    EXPECT_THROW(manager.transcribe(tokenAudio(500000, events), AudioSource::system), ASRError);
    // Collected by hand so that the values delivered before the error can still be checked.
    std::vector<double> values;
    try {
        while (auto value = stream->next()) values.push_back(*value);
        FAIL() << "the stream ended normally";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
    // The first window's fraction is still delivered, and no closing 1.0 follows a failure.
    EXPECT_EQ(values, (std::vector<double>{0.0, 238080.0 / 500000.0}));
}

TEST_F(LongAudioTest, CancellationEndsTheLongFilePathAndRemovesItsFile) {
    auto file = folder / "long.wav";
    testsupport::writeWav16(file, tokenAudio(500000, seamEvents));
    auto stream = manager.transcriptionProgressStream();
    std::stop_source stop;
    // Stop is requested before the call, so the outcome doesn't depend on timing. The session
    // still opens and yields 0.0, but no window completes, so the next read throws.
    stop.request_stop();
    EXPECT_THROW(manager.transcribe(file, AudioSource::system, stop.get_token()), platform::CancellationError);
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_THROW(stream->next(), platform::CancellationError);
    EXPECT_TRUE(temporaryRawFiles().empty());
}

TEST_F(LongAudioTest, CancellingWhileWindowsRunStopsBeforeTheNextWindow) {
    auto stream = manager.transcriptionProgressStream();
    std::stop_source stop;
    std::vector<double> seen;
    bool failedWithCancellation = false;
    // The lambda writes to locals of this test by reference. They may be read only after the join
    // below, which also orders those writes before the checks.
    std::thread consumer([&] {
        try {
            while (auto value = stream->next()) {
                seen.push_back(*value);
                // The opening 0.0 must not trigger the stop, or no window might run at all. At
                // 700,000 samples there are four windows, so several chances to notice the request
                // remain after the first.
                if (*value > 0) stop.request_stop();  // after the first window
            }
        } catch (const platform::CancellationError&) {
            failedWithCancellation = true;
        }
    });
    EXPECT_THROW(
        manager.transcribe(tokenAudio(700000, {{.frame = 500, .token = 400}}), AudioSource::system, stop.get_token()),
        platform::CancellationError);
    // Reached even when the expectation above fails, since EXPECT_THROW does not return. Leaving
    // the scope with a joinable thread would terminate the process.
    consumer.join();
    EXPECT_TRUE(failedWithCancellation);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(seen.back(), 1.0);  // stopped before the end
    // An abandoned run must not leave its last token, predictor output or time offset behind, or
    // the next recording on this source would start from them.
    const TdtDecoderState& state = manager.decoderState(AudioSource::system);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

TEST_F(LongAudioTest, ProgressIsReportedBetweenWindowsWhileDecoding) {
    // A consumer on another thread sees the fractions in rising order while the windows run.
    auto stream = manager.transcriptionProgressStream();
    std::vector<double> seen;
    std::thread consumer([&] { seen = drain(stream); });
    manager.transcribe(tokenAudio(700000, {{.frame = 500, .token = 400}}), AudioSource::microphone);
    consumer.join();
    // At least the opening 0.0, one fraction between windows and the closing 1.0.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace brenvo
