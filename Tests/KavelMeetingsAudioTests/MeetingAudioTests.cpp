/*
 * Records one meeting against a running PulseAudio server, with speech recognition and speaker
 * diarization taking part. A synthesized voice is played through paplay while the session runs,
 * and the microphone side gets its sound from the pipe source. The test follows the session
 * through its log: it waits for a chunk rotation before stopping, and looks for the system audio
 * lines only after stop() has returned. The result and the temporary folder are checked last.
 */
#include "KavelNativeApp/Meetings/MeetingSession.h"
#include "LoadedRuntime.h"
#include "MeetingsTestSupport.h"
#include "Platform/Core/Environment.h"
#include "RuntimeFixture.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits for a line of real capture and recognition, polling; the bound only keeps a broken run finite.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so the condition runs at
        // least once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(MeetingAudio, TheMicrophoneRotatesAtSpeechPausesAndTheOutputIsTranscribedAndDiarized) {
    if (!platform::environmentHas("KAVEL_TEST_PULSE")) GTEST_SKIP() << "needs scripts/with-services (PulseAudio)";
    testsupport::TemporaryDirectory voices;  // made before the runtime's own temporary folder
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::energy);
    testsupport::ScopedEnvironment keys;
    // With either key set, the notes could differ from the raw transcript that the check at the
    // end compares them with.
    keys.unset("OPENAI_API_KEY").unset("OPENROUTER_API_KEY");
    testsupport::LogRecorder log;
    auto coordinator = kavel::app::testing::loadedParakeetCoordinator();
    const auto voice =
        testsupport::makeSpeech(voices.path(), "other-voice", "The second speaker answers from the call.");

    const kavel::app::AppConfig settings;
    // This thread blocks in paplay, in the polling and in stop() and drains no queue, so the main
    // executor must run its work by itself.
    kavel::app::MeetingSession session(
        "Meeting", std::nullopt, kavel::app::testing::parakeetBackend(), settings,
        {.coordinator = coordinator, .mainExecutor = std::make_shared<platform::LoopThreadExecutor>()});
    session.start();
    // The pipe source speaks about 3 s, then pauses 1 s: the detector closes chunks at the pauses.
    const auto played = testsupport::runProcess("/usr/bin/paplay", {voice.string()});
    EXPECT_EQ(played.status, 0) << played.standardError;
    ASSERT_TRUE(
        eventually([&] { return log.hasMessageStartingWith("Runtime", "[meeting] rotating chunk at offset="); }));
    ASSERT_TRUE(log.contains("Runtime", std::nullopt, "[meeting] started with VAD-driven chunk rotation"));
    const auto result = session.stop();

    EXPECT_THAT(log.messages("Runtime"),
                testing::IsSupersetOf({"[meeting] transcribing system audio (batch)",
                                       "[kavel-native] running speaker diarization on system audio..."}));
    EXPECT_GT(result.durationSeconds, 3.0);
    EXPECT_EQ(result.formattedNotes, "## Raw Transcript\n\n" + result.rawTranscript) << "no API key configured";
    // Looks at the temporary folder after stop() has returned, when no recorded chunk may be left
    // in it.
    EXPECT_THAT(kavel::app::testing::audioFiles(runtime.temporaryRoot()), testing::IsEmpty());
}

}  // namespace
