/*
 * Checks how a session hands out stream managers and shares one set of loaded models between them.
 * Asking for a source creates its manager, or returns the one already recorded, and the first
 * request also triggers the model load. Removal takes a source out of the session's records, while
 * cleanup cancels the streams still recorded and drops the models, so a later request loads again.
 * The tests read these steps from the session's log messages as well as from its state, and decode
 * short token audio to show that managers really work.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrSession.h"

#include "SlidingWindowFixture.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <thread>

namespace brenvo {
namespace {

using testing::pcmBuffer;
using testing::tokenText;
using testsupport::tokenAudio;

// The base fixture supplies the environment member, through which the failed-load test points HOME
// at an empty directory.
class StreamingSessionTest : public testing::SyntheticHomeTest {};

TEST_F(StreamingSessionTest, OneManagerPerSourceOverSharedModels) {
    testsupport::LogRecorder log;
    StreamingAsrSession session;
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::info, "Created new StreamingAsrSession"));
    auto microphone = session.createStream(AudioSource::microphone, StreamingAsrConfig::streaming());
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::info, "Loading ASR models for session..."));
    EXPECT_TRUE(
        log.contains("StreamingSession", platform::LogType::info, "Creating new stream for source: microphone"));

    // The second request returns the same manager; its configuration is not applied.
    auto again = session.createStream(AudioSource::microphone, StreamingAsrConfig::defaultConfig());
    EXPECT_EQ(again, microphone);
    EXPECT_EQ(again->config(), StreamingAsrConfig::streaming());
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::error,
                             "Stream already exists for source: microphone. Returning existing stream."));

    auto system = session.createStream(AudioSource::system, StreamingAsrConfig::streaming());
    EXPECT_NE(system, microphone);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    // Two managers exist by now, yet the load message appears once: the second source reused the
    // models fetched for the first. The explicit initialize() below must find them too and only
    // log that it skips.
    EXPECT_EQ(log.count("StreamingSession", platform::LogType::info, "Loading ASR models for session..."), 1);
    session.initialize();
    EXPECT_TRUE(
        log.contains("StreamingSession", platform::LogType::info, "Models already loaded, skipping initialization"));

    // The two streams decode side by side, each with its own decoder state.
    microphone->streamAudio(pcmBuffer(tokenAudio(32000, {{.frame = 3, .token = 50}})));
    system->streamAudio(pcmBuffer(tokenAudio(32000, {{.frame = 6, .token = 52}})));
    // Different tokens at different frames make a mix-up visible: with shared decoder state, token
    // 50 or 52 could turn up in the wrong transcript.
    EXPECT_EQ(microphone->finish(), tokenText({50}));
    EXPECT_EQ(system->finish(), tokenText({52}));
}

TEST_F(StreamingSessionTest, ConcurrentRequestsForOneSourceMakeOneManager) {
    StreamingAsrSession session;
    std::shared_ptr<StreamingAsrManager> first, second;
    // Each thread writes its own pointer, and both are read only after the joins, so the test
    // itself adds no data race. An exception leaving either lambda would end the whole process.
    std::thread a([&] { first = session.createStream(AudioSource::system, {}); });
    std::thread b([&] { second = session.createStream(AudioSource::system, {}); });
    a.join();
    b.join();
    // Two null pointers would compare equal, so this must hold before the comparison below means
    // anything.
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(session.activeStreams().size(), 1u);
}

TEST_F(StreamingSessionTest, RemoveAndCleanup) {
    testsupport::LogRecorder log;
    StreamingAsrSession session;
    session.removeStream(AudioSource::system);  // nothing there: nothing happens
    EXPECT_EQ(log.count("StreamingSession", std::nullopt, "Removed stream"), 0);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);

    auto microphone = session.createStream(AudioSource::microphone, {});
    auto system = session.createStream(AudioSource::system, {});
    session.removeStream(AudioSource::system);
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::info, "Removed stream for source: system"));
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    EXPECT_EQ(session.getStream(AudioSource::microphone), microphone);

    // The update stream is taken before cleanup, while the manager is still recorded, so that its
    // end can be observed afterwards.
    auto updates = microphone->transcriptionUpdates();
    session.cleanup();
    EXPECT_TRUE(updates->isFinished());  // the recorded stream was cancelled
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::info, "Cancelled stream for source: microphone"));
    // The system stream left the records earlier, so cleanup has no hold on it and must not cancel
    // it; the decoding below depends on that.
    EXPECT_EQ(log.count("StreamingSession", std::nullopt, "Cancelled stream for source: system"), 0);
    EXPECT_TRUE(log.contains("StreamingSession", platform::LogType::info, "StreamingAsrSession cleanup complete"));
    EXPECT_FALSE(session.hasLoadedModels());
    EXPECT_TRUE(session.activeStreams().empty());

    // The removed manager still works for whoever holds it; the session loads anew on demand.
    system->streamAudio(pcmBuffer(tokenAudio(16000, {{.frame = 2, .token = 60}})));
    EXPECT_EQ(system->finish(), tokenText({60}));
    session.createStream(AudioSource::microphone, {});
    // One load came from the first createStream and one from the request just above, because
    // cleanup dropped the models in between. The system request reused the first load.
    EXPECT_EQ(log.count("StreamingSession", platform::LogType::info, "Loading ASR models for session..."), 2);
}

TEST_F(StreamingSessionTest, CleanupWithoutStreamsAndAFailedLoad) {
    testsupport::LogRecorder log;
    StreamingAsrSession session;
    session.cleanup();
    // Comparing the complete list also proves what is absent: cleaning up a session that never
    // loaded anything logs no load and no cancelled stream.
    EXPECT_EQ(log.messages("StreamingSession"),
              (std::vector<std::string>{"Created new StreamingAsrSession", "Cleaning up StreamingAsrSession...",
                                        "StreamingAsrSession cleanup complete"}));

    // No models in this home and no hub to fetch them from: the request fails, nothing is recorded.
    testsupport::TemporaryDirectory emptyHome;
    // The session already exists when HOME changes, so this works only because the models are
    // looked up at the time of the request and not in the constructor.
    environment.set("HOME", emptyHome.path().string());
    EXPECT_THROW(session.createStream(AudioSource::microphone, {}), std::exception);
    EXPECT_FALSE(session.hasLoadedModels());
    EXPECT_TRUE(session.activeStreams().empty());
}

}  // namespace
}  // namespace brenvo
