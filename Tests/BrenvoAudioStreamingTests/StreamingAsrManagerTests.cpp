/*
 * Runs StreamingAsrManager end to end on synthetic audio whose tokens sit at chosen encoder
 * frames, so the text, times and number of updates can be worked out by hand. The usual order is
 * start, transcriptionUpdates, streamAudio, finish, then drain. The reader is taken before the
 * audio is streamed so that it receives the first window's update. finish() returns the text of
 * the whole stream, while the updates show how it was split into windows. Log lines are checked
 * where a decision or a recovery step can't be seen in the results.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"

#include "SlidingWindowFixture.h"
#include "TestSupport/LogRecorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

using testing::drain;
using testing::pcmBuffer;
using testing::tokenText;
using testsupport::tokenAudio;
using testsupport::TokenEvent;

// Windows on whole encoder frames (1,280 samples): centre 40 frames, left context 25 (what the
// recogniser skips of a continued window), right context 10. Window k ≥ 2 starts at frame 40k − 65
// and is decoded once 40k + 10 frames have arrived. Confirmation needs 1 s of audio and 0.8.
const StreamingAsrConfig aligned(3.2, 1, 2.0, 0.8, 1.0, 0.8);
// At 16 kHz this is 0.08 s, the factor behind the expected token times below: frame 55 starts at
// 55 * 0.08 = 4.4 s.
constexpr std::size_t frame = 1280;

// Event frames count from the start of this piece of audio, not from the start of the stream. A
// piece sent second therefore has its tokens shifted by the length of the first.
std::vector<float> framesOfAudio(std::size_t frames, const std::vector<TokenEvent>& events) {
    return tokenAudio(frames * frame, events);
}

// Tests that load models use this fixture for its HOME and registry settings. The configuration
// and error tests need neither and stay plain TESTs.
class SlidingWindowTest : public testing::SyntheticHomeTest {};

TEST(StreamingAsrConfigTest, PresetsAndSampleCounts) {
    const auto byDefault = StreamingAsrConfig::defaultConfig();
    EXPECT_EQ(byDefault, StreamingAsrConfig(15, 2, 10, 2, 10, 0.85));
    // Sample counts are seconds times 16,000, so 15 s gives 240,000.
    EXPECT_EQ(byDefault.chunkSamples(), 240000);
    EXPECT_EQ(byDefault.leftContextSamples(), 160000);
    EXPECT_EQ(byDefault.rightContextSamples(), 32000);
    const auto streaming = StreamingAsrConfig::streaming();
    EXPECT_EQ(streaming, StreamingAsrConfig(11, 1, 2, 2, 10, 0.8));
    EXPECT_EQ(streaming.chunkSamples(), 176000);
    EXPECT_EQ(streaming.leftContextSamples(), 32000);
    EXPECT_EQ(StreamingAsrConfig::custom(1.5, 0.9), StreamingAsrConfig(1.5, 0.75, 10, 2, 10, 0.9));
    // The two-argument form takes the confirmation threshold first and the chunk length second:
    // 0.9 ends up last in the full form and 4.0 first.
    EXPECT_EQ(StreamingAsrConfig(0.9, 4.0), StreamingAsrConfig(4, 1, 10, 2, 10, 0.9));
    EXPECT_EQ(StreamingAsrConfig(1, 1, 1, 1, 1, 1.0 / 3).chunkSamples(), 16000);
    // 0.00009 s * 16,000 is 1.44 samples, cut to 1. This is close to the smallest chunk that is
    // accepted: 0.00005 s below gives 0.8, which is cut to 0 and refused.
    EXPECT_EQ(StreamingAsrConfig(0.00009, 1, 0, 0, 1, 1).chunkSamples(), 1);  // truncated toward zero

    // One entry per way to be unusable: a chunk of no samples, a negative left or right context,
    // NaN, infinity, and a chunk far too long for an integer sample count. Building such a config
    // succeeds; the manager's constructor is what throws.
    const StreamingAsrConfig refused[] = {{0.00005, 1, 1, 1, 1, 1}, {1, 1, -1, 1, 1, 1},       {1, 1, 1, -0.5, 1, 1},
                                          {NAN, 1, 1, 1, 1, 1},     {1, 1, INFINITY, 1, 1, 1}, {1e300, 1, 1, 1, 1, 1}};
    for (const auto& config : refused) {
        try {
            StreamingAsrManager manager(config);
            ADD_FAILURE() << "accepted chunk " << config.chunkSeconds;
        } catch (const StreamingAsrError& error) {
            EXPECT_EQ(error.errorCase(), StreamingAsrError::Case::invalidConfiguration);
            // rfind with position 0 can match only at the start, so this checks the prefix and
            // leaves the detail after it free.
            EXPECT_EQ(std::string(error.what()).rfind("Invalid configuration: ", 0), 0u);
        }
    }
}

TEST(StreamingAsrErrorTest, Descriptions) {
    EXPECT_STREQ(StreamingAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(StreamingAsrError::audioBufferProcessingFailed("x").what(), "Audio buffer processing failed: x");
    EXPECT_STREQ(StreamingAsrError::audioConversionFailed("y").what(), "Audio conversion failed: y");
    EXPECT_STREQ(StreamingAsrError::modelProcessingFailed("z").what(), "Model processing failed: z");
    EXPECT_STREQ(StreamingAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(StreamingAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
}

// Covers the regular schedule and the flush with 128 frames. Window 1 has centre frames 0 to 39
// and is due at 50, window 2 has 40 to 79 and is due at 90. Window 3 would be due at 130, which
// never arrives, so finish() decodes centre 80 to 119 and then 120 to 127.
TEST_F(SlidingWindowTest, WindowScheduleAndFinalFlush) {
    // Must exist before the manager, because the constructor itself writes the line checked next.
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Initialized StreamingAsrManager with config: chunk=3.2s left=2.0s right=0.8s"));
    manager.start(testing::cachedV3Models(), AudioSource::system);
    EXPECT_EQ(manager.source(), AudioSource::system);
    auto updates = manager.transcriptionUpdates();

    // One token in each centre chunk, none in a right context (a neighbour would decode it too).
    const auto audio = framesOfAudio(128, {{.frame = 5, .token = 10},
                                           {.frame = 20, .token = 12},
                                           {.frame = 55, .token = 14},
                                           {.frame = 95, .token = 16},
                                           {.frame = 121, .token = 18}});
    // The first window is due at 50 frames: it arrives before the input ends.
    manager.streamAudio(pcmBuffer({audio.begin(), audio.begin() + 50 * frame}));
    // Read before the remaining audio is sent, which proves that 50 frames are enough for window 1
    // and that it doesn't wait for finish().
    const auto first = updates->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tokenIds, (std::vector<int>{10, 12}));
    EXPECT_EQ(first->text, tokenText({10, 12}));
    ASSERT_EQ(first->tokenTimings.size(), 2u);
    // Token 12 sits at frame 20, and 20 * 0.08 s = 1.6 s.
    EXPECT_DOUBLE_EQ(first->tokenTimings[1].startTime, 1.6);
    EXPECT_EQ(first->tokens(), (std::vector<std::string>{" w10", " w12"}));

    // The rest ends 8 frames past the last scheduled centre start plus a chunk: window 2 by the
    // schedule (due at 90 frames), then two flush windows: a whole chunk and the 8-frame rest.
    manager.streamAudio(pcmBuffer({audio.begin() + 50 * frame, audio.end()}));
    // The result also holds tokens 10 and 12, although their update has already been read: reading
    // updates takes nothing away from the final text.
    EXPECT_EQ(manager.finish(), tokenText({10, 12, 14, 16, 18}));
    const auto rest = drain(updates);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].tokenIds, (std::vector<int>{14}));
    EXPECT_EQ(rest[1].tokenIds, (std::vector<int>{16}));
    EXPECT_EQ(rest[2].tokenIds, (std::vector<int>{18}));
    EXPECT_DOUBLE_EQ(rest[0].tokenTimings[0].startTime, 55 * 0.08);
    // Times count from the start of the stream even in the last flush window: frame 121 gives 9.68
    // s.
    EXPECT_DOUBLE_EQ(rest[2].tokenTimings[0].startTime, 121 * 0.08);
    // Five pieces of three characters and four spaces between them make 19.
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info, "Final transcription: 19 characters"));
}

TEST_F(SlidingWindowTest, ShortStreamsAreDecodedByTheFlush) {
    {  // Less than one window: one flush window from sample 0.
        StreamingAsrManager manager(aligned);
        manager.start(testing::cachedV3Models(), AudioSource::microphone);
        auto updates = manager.transcriptionUpdates();
        // 30 frames stay below the 50 that the first scheduled window needs, so the single update
        // can come only from finish().
        manager.streamAudio(pcmBuffer(framesOfAudio(30, {{.frame = 3, .token = 20}})));
        EXPECT_EQ(manager.finish(), tokenText({20}));
        EXPECT_EQ(drain(updates).size(), 1u);
    }
    {  // No audio: nothing decoded, empty text.
        StreamingAsrManager manager(aligned);
        manager.start(testing::cachedV3Models(), AudioSource::microphone);
        auto updates = manager.transcriptionUpdates();
        EXPECT_EQ(manager.finish(), "");
        EXPECT_TRUE(drain(updates).empty());
    }
}

// Separates the two running transcripts from the final text. A window's own text never becomes
// confirmed at once: it first becomes volatile, and a later confirmed window promotes it. A
// low-confidence window overwrites the volatile text without promoting it, so that text is missing
// from both transcripts but is still in what finish() returns.
TEST_F(SlidingWindowTest, ConfirmedAndVolatileTranscripts) {
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    const auto audio = framesOfAudio(128, {{.frame = 5, .token = 10},
                                           {.frame = 55, .token = 14},
                                           {.frame = 95, .token = 16, .probability = 0.5f},
                                           {.frame = 121, .token = 18}});
    manager.streamAudio(pcmBuffer(audio));
    EXPECT_EQ(manager.finish(), tokenText({10, 14, 16, 18}));
    const auto all = drain(updates);
    ASSERT_EQ(all.size(), 4u);
    // All audio arrived in one buffer, so every window saw 10.24 s received.
    // Confirmed, confirmed, low confidence, confirmed: each confirmation promotes the text that
    // was volatile; a volatile window replaces the volatile text.
    EXPECT_TRUE(all[0].isConfirmed);
    EXPECT_TRUE(all[1].isConfirmed);
    EXPECT_FALSE(all[2].isConfirmed);
    EXPECT_FLOAT_EQ(all[2].confidence, 0.5f);
    EXPECT_TRUE(all[3].isConfirmed);
    // Step by step: window 1 makes w10 volatile, window 2 promotes w10 and makes w14 volatile,
    // window 3 (0.5, below 0.8) replaces w14 with w16, and window 4 promotes w16 and leaves w18
    // volatile. So w14 appears in neither transcript.
    EXPECT_EQ(manager.confirmedTranscript(), tokenText({10, 16}));
    EXPECT_EQ(manager.volatileTranscript(), tokenText({18}));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::debug,
                             "VOLATILE (0.5): low confidence - updated volatile 'w16'"));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::debug,
                             "CONFIRMED (1.0, 10.2s context): promoted to confirmed; new volatile 'w14'"));
}

TEST_F(SlidingWindowTest, NothingIsConfirmedBeforeTheMinimumContext) {
    testsupport::LogRecorder log;
    StreamingAsrConfig config = aligned;
    // 100 frames are 8.0 s of audio, below this 10 s minimum, so even windows with confidence 1.0
    // stay volatile.
    config.minContextForConfirmation = 10;
    StreamingAsrManager manager(config);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    // The second window has no tokens: confidence 0.1.
    manager.streamAudio(pcmBuffer(framesOfAudio(100, {{.frame = 5, .token = 10}, {.frame = 95, .token = 16}})));
    EXPECT_EQ(manager.finish(), tokenText({10, 16}));
    const auto all = drain(updates);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& update : all) EXPECT_FALSE(update.isConfirmed);
    // Window 2 reads frames 15 to 89 and new tokens could come from 40 onwards, so it misses both
    // frame 5 and frame 95. It still publishes an update, with empty text.
    EXPECT_FLOAT_EQ(all[1].confidence, 0.1f);
    EXPECT_EQ(all[1].text, "");
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_EQ(manager.volatileTranscript(), tokenText({16}));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::debug,
                             "VOLATILE (1.0): insufficient context (8.0s) - updated volatile 'w10'"));
}

TEST_F(SlidingWindowTest, TokenTimesAreTheAudiosOwnWhenAWindowStartsMidFrame) {
    // Streaming preset: window 2 starts at sample 144,000, 112.5 encoder frames in. A token at
    // that window's frame 30 lies at sample 182,400 of the stream: 11.4 s.
    StreamingAsrManager manager(StreamingAsrConfig::streaming());
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    std::vector<float> audio = tokenAudio(390000, {{.frame = 10, .token = 10}});
    const auto token = tokenAudio(frame, {{.frame = 0, .token = 30}});
    // The target, sample 182,400, is 142.5 frames into the stream, which a frame-based event can't
    // express. The token is therefore generated as a one-frame clip and copied over the silence at
    // the exact sample.
    std::copy(token.begin(), token.end(), audio.begin() + 144000 + 30 * frame);
    manager.streamAudio(pcmBuffer(audio));
    EXPECT_EQ(manager.finish(), tokenText({10, 30}));
    const auto all = drain(updates);
    // Window 1 at 208,000 samples, window 2 at 384,000, and the flush of the last 6,000.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[2].tokenIds.empty());
    EXPECT_EQ(all[0].tokenIds, (std::vector<int>{10}));
    ASSERT_EQ(all[1].tokenIds, (std::vector<int>{30}));
    // Rounding the window start to whole frames would give 11.36 or 11.44 s, far outside this
    // tolerance. The end lies one frame, 0.08 s, after the start.
    EXPECT_NEAR(all[1].tokenTimings[0].startTime, 11.4, 1e-9);
    EXPECT_NEAR(all[1].tokenTimings[0].endTime, 11.48, 1e-9);
}

TEST_F(SlidingWindowTest, UpdatesGoToTheLatestReaderAndCancelEndsThem) {
    {
        StreamingAsrManager manager(aligned);
        manager.start(testing::cachedV3Models(), AudioSource::microphone);
        auto earlier = manager.transcriptionUpdates();
        auto later = manager.transcriptionUpdates();
        manager.streamAudio(pcmBuffer(framesOfAudio(60, {{.frame = 5, .token = 10}, {.frame = 52, .token = 14}})));
        manager.finish();
        // Checked before drain(), which finishes the stream itself and would hide the difference.
        EXPECT_FALSE(earlier->isFinished());  // replaced, not ended
        EXPECT_EQ(drain(later).size(), 2u);
        EXPECT_TRUE(drain(earlier).empty());
    }
    {
        // Buffers queued before start wait; after cancel they are still decoded, publishing nothing.
        testsupport::LogRecorder log;
        StreamingAsrManager manager(aligned);
        // No recogniser exists yet, so the buffer waits in the queue. cancel() closes the input to
        // later buffers but keeps this one, and the start() that follows still decodes it.
        manager.streamAudio(pcmBuffer(framesOfAudio(60, {{.frame = 5, .token = 10}, {.frame = 52, .token = 14}})));
        auto updates = manager.transcriptionUpdates();
        manager.cancel();
        EXPECT_TRUE(updates->isFinished());
        EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info, "StreamingAsrManager cancelled"));
        manager.start(testing::cachedV3Models(), AudioSource::microphone);
        manager.streamAudio(pcmBuffer(framesOfAudio(10, {})));  // after cancel: dropped
        EXPECT_EQ(manager.finish(), tokenText({10, 14}));
        // The text is complete, yet the reader gets nothing, because cancel() ended its stream
        // before any window was decoded.
        EXPECT_FALSE(updates->next());
    }
}

TEST_F(SlidingWindowTest, ResetStartsANewTranscriptAtStreamIndexZero) {
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    manager.streamAudio(pcmBuffer(framesOfAudio(50, {{.frame = 5, .token = 10}})));
    // Waiting for this update makes sure window 1 is decoded before the reset, so there is a
    // transcript and a stream position to clear.
    ASSERT_TRUE(updates->next());  // the first window is in
    manager.reset();
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_EQ(manager.volatileTranscript(), "");
    EXPECT_TRUE(
        log.contains("StreamingASR", platform::LogType::info, "StreamingAsrManager reset for source: microphone"));

    manager.streamAudio(pcmBuffer(framesOfAudio(20, {{.frame = 7, .token = 22}})));
    EXPECT_EQ(manager.finish(), tokenText({22}));
    const auto after = drain(updates);
    ASSERT_EQ(after.size(), 1u);
    // Had the 50 frames before the reset still counted, the token would be at frame 57, 4.56 s,
    // instead of 0.56 s.
    EXPECT_DOUBLE_EQ(after[0].tokenTimings[0].startTime, 7 * 0.08);
}

// A failing window loses all its tokens, but the stream goes on. Here resetting the decoder is
// enough, so the recogniser isn't rebuilt.
TEST_F(SlidingWindowTest, AFailedWindowIsSkippedAndTheNextStartsFromAFreshState) {
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    // Window 2 (frames 15 … 89) meets a duration the recogniser refuses at frame 52.
    manager.streamAudio(pcmBuffer(framesOfAudio(100, {{.frame = 5, .token = 10},
                                                      {.frame = 52, .token = 12, .durationIndex = 7},
                                                      {.frame = 60, .token = 14},
                                                      {.frame = 95, .token = 16}})));
    // Window 3 (frames 55 …) starts afresh at its own first frame, so it also reads frame 60.
    EXPECT_EQ(manager.finish(), tokenText({10, 14, 16}));
    const auto all = drain(updates);
    ASSERT_EQ(all.size(), 2u);
    // Token 14 comes back because a fresh state doesn't skip the 25 frames of left context, which
    // begin at frame 55. Token 12 at frame 52 lies before that and stays lost. The failed window
    // publishes no update, hence two updates for three windows.
    EXPECT_EQ(all[1].tokenIds, (std::vector<int>{14, 16}));
    EXPECT_TRUE(log.hasMessageStartingWith("StreamingASR", "Model processing error: Model processing failed: "));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Successfully reset decoder state during error recovery"));
}

// Covers the second stage of recovery, used when resetting the decoder fails as well. The
// replacement models are looked up in the cache under HOME, so this depends on the fixture having
// filled it; the registry address it sets can't supply them.
TEST_F(SlidingWindowTest, RecoveryRebuildsTheRecognizerOnFreshV3Models) {
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    // These models' decoder fails for good once fed token 78, so the decoder reset fails too.
    manager.start(testing::poisonedModels(78), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    manager.streamAudio(pcmBuffer(
        framesOfAudio(100, {{.frame = 5, .token = 10}, {.frame = 60, .token = 78}, {.frame = 95, .token = 16}})));
    // Token 10 was decoded before the failure and survives the rebuild. The last window starts at
    // frame 55 on the new models, which accept token 78, so it yields 78 and 16 in one update.
    EXPECT_EQ(manager.finish(), tokenText({10, 78, 16}));
    EXPECT_TRUE(log.hasMessageStartingWith("StreamingASR", "Failed to reset decoder state during recovery: "));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info,
                             "Successfully reinitialized ASR manager during error recovery"));
    EXPECT_EQ(drain(updates).size(), 2u);
}

TEST_F(SlidingWindowTest, ABufferThatCannotBeConvertedIsDropped) {
    testsupport::LogRecorder log;
    StreamingAsrManager manager(aligned);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    manager.streamAudio(pcmBuffer(framesOfAudio(10, {{.frame = 2, .token = 40}})));
    // Three-channel input is refused by the conversion. Good buffers on both sides show that the
    // error costs this buffer alone and neither ends the stream nor discards audio already
    // collected.
    platform::PCMBuffer unmixable(platform::AudioFormat{platform::CommonFormat::int16, 48000, 3, false}, 10);
    unmixable.setFrameLength(10);
    manager.streamAudio(unmixable);
    manager.streamAudio(pcmBuffer(framesOfAudio(10, {{.frame = 4, .token = 42}})));
    EXPECT_EQ(manager.finish(), tokenText({40, 42}));
    EXPECT_TRUE(
        log.hasMessageStartingWith("StreamingASR", "Audio buffer processing error: Audio buffer processing failed: "));
    EXPECT_TRUE(log.contains("StreamingASR", platform::LogType::info, "Recovering from audio buffer error"));
}

TEST_F(SlidingWindowTest, StartErrorsAndASecondStart) {
    StreamingAsrManager manager(aligned);
    manager.start(testing::cachedV3Models(), AudioSource::microphone);
    try {
        manager.start(testing::cachedV3Models(), AudioSource::system);
        ADD_FAILURE() << "started twice";
    } catch (const StreamingAsrError& error) {
        EXPECT_EQ(error.errorCase(), StreamingAsrError::Case::streamAlreadyExists);
    }
    // The refused start must leave the running stream's source as it was.
    EXPECT_EQ(manager.source(), AudioSource::microphone);

    // start(source) finds the v3 models in the cache of the home folder.
    StreamingAsrManager cached(aligned);
    // No models are passed, so this works only because SetUp pointed HOME at the synthetic home,
    // whose cache is filled when syntheticHome() first runs.
    cached.start(AudioSource::system);
    cached.streamAudio(pcmBuffer(framesOfAudio(10, {{.frame = 2, .token = 40}})));
    EXPECT_EQ(cached.finish(), tokenText({40}));
}

}  // namespace
}  // namespace brenvo
