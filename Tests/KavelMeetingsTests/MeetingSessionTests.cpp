/*
 * Runs whole meetings against two fake audio inputs, a virtual-time executor and a local
 * language-model server, then compares the transcript, notes, duration and leftover WAV files. A
 * test takes a session from the fixture, calls start(), delivers samples through the input
 * handles, moves time forward so that microphone chunks rotate, and ends with stop() or discard().
 * The session's clock reads the same virtual time, which makes time stamps exact. Rotation set-up
 * and chunk transcription still run on real background threads, so tests must synchronise with
 * them before advancing time or checking files.
 */
#include "KavelNativeApp/Meetings/MeetingSession.h"
#include "LoadedRuntime.h"
#include "MeetingsTestSupport.h"
#include "Platform/AudioCapture/AudioCaptureError.h"
#include "RuntimeFixture.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavel::app::AppConfig;
using kavel::app::BackendOption;
using kavel::app::MeetingSession;
using kavel::app::MeetingSessionResult;
using kavel::app::MeetingSummaryClient;
using kavel::app::MeetingTranscriber;
using kavel::app::SpeechSegment;
using kavel::app::SpeechTranscriptionResult;
using kavel::app::testing::audioFiles;
using kavel::app::testing::ScriptedTranscriber;
using testsupport::FakeAudioInput;

// 2026-03-02 10:00:00 UTC.
const MeetingSession::Clock::time_point meetingDay = MeetingSession::Clock::from_time_t(1772445600);

// A constant non-zero signal; at 16 kHz, 16,000 samples make one second. The scripted transcriber
// ignores the content, so only the amount matters.
std::vector<float> tone(size_t samples) {
    return std::vector<float>(samples, 0.25f);
}

class MeetingSessions : public testing::Test {
protected:
    void SetUp() override {
        // Transcript stamps are compared as wall-clock text, so the zone is pinned to UTC. Both
        // keys are removed because a key in the developer's environment would make the sessions
        // send summary requests.
        environment_.set("TZ", "UTC").unset("OPENAI_API_KEY").unset("OPENROUTER_API_KEY");
        // The C library caches the zone; without this call a changed TZ might not reach local-time
        // conversions.
        tzset();
    }
    void TearDown() override { tzset(); }

    std::unique_ptr<MeetingSession> makeSession(MeetingSession::Services services) {
        return makeSession(std::move(services), defaultConfig_);
    }
    // Overwrites the recorders, executor and clock in `services` but keeps a summary client the
    // caller supplied. The input handles are replaced on each call, so after a second call the
    // test drives the newest session and no longer the earlier one.
    std::unique_ptr<MeetingSession> makeSession(MeetingSession::Services services, AppConfig config) {
        const auto inputs = kavel::app::testing::useFakeRecorders(services);
        mic_ = inputs.first;
        system_ = inputs.second;
        services.mainExecutor = main_;
        // Session time is the start time plus virtual seconds plus a shift: after advance(60) it
        // reads 10:01:00. The lambda holds `this` and reads the shift at each call, so a test can
        // change the clock in mid-meeting, and the session must not outlive the fixture.
        services.clock = [this] {
            return clockStart_ +
                   std::chrono::duration_cast<MeetingSession::Clock::duration>(
                       std::chrono::duration<double>(main_->elapsedSeconds())) +
                   clockShift_;
        };
        // The default client talks to the fixture's loopback server, so no test reaches a real
        // service.
        if (!services.summaryClient) {
            services.summaryClient = std::make_shared<MeetingSummaryClient>(kavel::app::testing::clientFor(server_));
        }
        config.openAIAPIKey = "";  // no language model unless a test sets one
        return std::make_unique<MeetingSession>("Meeting", std::nullopt, kavel::app::testing::parakeetBackend(), config,
                                                std::move(services));
    }
    // The rotation set-up runs in the background; without a detector it ends by arming the 60 s timer.
    void waitForFallbackTimer() {
        // Advancing before the timer is armed would fire nothing and no chunk would rotate. The
        // wait is bounded, so a set-up that never finishes fails the test instead of hanging it.
        ASSERT_TRUE(testsupport::holdsWithinHangBound([this] { return main_->pendingCount() > 0; }));
    }
    const AppConfig defaultConfig_{};
    testsupport::ScopedEnvironment environment_;
    testsupport::FakeLanguageModelServer server_;
    std::shared_ptr<testsupport::VirtualClockExecutor> main_ = std::make_shared<testsupport::VirtualClockExecutor>();
    MeetingSession::Clock::time_point clockStart_ = meetingDay;
    // Added to the session's clock but not to the executor, so the wall clock can jump while
    // timers keep their pace.
    MeetingSession::Clock::duration clockShift_{};
    std::shared_ptr<FakeAudioInput::Handle> mic_;
    std::shared_ptr<FakeAudioInput::Handle> system_;
};

TEST_F(MeetingSessions, AMeetingOnTheRuntimeIsChunkedTranscribedMergedSummarisedAndLeavesNoAudio) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    testsupport::LogRecorder log;
    auto coordinator = kavel::app::testing::loadedParakeetCoordinator();
    // The title is requested from the chat endpoint and the notes from the responses endpoint,
    // which gives the two requests counted at the end.
    server_.reply("/v1/chat/completions", {.body = R"({"choices":[{"message":{"content":"Planning Call"}}]})"});
    server_.reply("/v1/responses", {.body = R"({"output_text":"## Meeting Summary\nPlanned."})"});
    auto session = makeSession({.coordinator = coordinator});
    // The key travels in the session's own copy of the settings.
    environment_.set("OPENAI_API_KEY", "sk-test");

    session->start();
    EXPECT_TRUE(session->isRecording());
    // These samples belong to the chunk at offset 0; what is delivered after each 60 s step
    // belongs to the next one, at offsets 60 and 120.
    mic_->deliver(kavel::app::testing::parakeetAudio({10, 12, 13}));
    system_->deliver(kavel::app::testing::parakeetAudio({30, 32}));
    waitForFallbackTimer();
    main_->advance(60);
    mic_->deliver(kavel::app::testing::parakeetAudio({20}));
    main_->advance(60);
    mic_->deliver(kavel::app::testing::parakeetAudio({12, 10}));
    // Thirty seconds do not reach the next rotation at 180 s, so stop() itself must close and
    // transcribe the chunk begun at 120 s. The duration becomes 60 + 60 + 30 = 150 s.
    main_->advance(30);
    const MeetingSessionResult result = session->stop();

    EXPECT_FALSE(session->isRecording());
    EXPECT_THAT(
        log.messages("Runtime"),
        testing::IsSupersetOf(
            {"[meeting] VAD not available, using max-duration fallback only", "[meeting] rotating chunk at offset=0s",
             "[meeting] rotating chunk at offset=60s", "[meeting] transcribing final mic chunk (offset=120s)",
             "[meeting] transcribing system audio (batch)", "[meeting] 3 mic chunks transcribed during meeting"}));
    // Consecutive microphone chunks form one turn stamped with its first chunk's time; the
    // system audio's own segments come as the backend gave them.
    // (The chunk files hold 16-bit audio, so the synthetic model's tokens may shift by one.)
    EXPECT_THAT(result.rawTranscript, testing::MatchesRegex("\\[10:00:00\\] You: [PW][0-9]+[pw][0-9]+[pw][0-9]+\n"
                                                            "\\[10:00:00\\] Others: [pw][0-9]+ ?[pw][0-9]+\n"
                                                            "\\[10:01:00\\] You: [PW][0-9]+ [PW][0-9]+[pw ]+[0-9]+"));
    EXPECT_EQ(result.title, "Planning Call");
    EXPECT_EQ(result.formattedNotes, "## Meeting Summary\nPlanned.");
    EXPECT_EQ(result.startTime, meetingDay);
    EXPECT_DOUBLE_EQ(result.durationSeconds, 150);
    EXPECT_EQ(result.micAudioPath, std::nullopt);
    EXPECT_EQ(result.systemAudioPath, std::nullopt);
    // The chunk files and the system recording must all be gone once stop() has returned, which
    // agrees with the two empty paths in the result.
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(MeetingSessions, StopWaitsForChunksStillBeingTranscribed) {
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    // Atomic because the first call is still spinning on a background thread while the test thread
    // goes on to deliver audio and stop the session.
    std::atomic<int> chunks = 0;
    transcriber->chunk = [&](const fs::path&) {
        if (chunks++ == 0) {
            // The first chunk finishes only once stop() has already stopped the microphone.
            while (mic_->isRunning()) std::this_thread::sleep_for(1ms);
            return SpeechTranscriptionResult{"Late first chunk.", {}};
        }
        return SpeechTranscriptionResult{"Final chunk.", {}};
    };
    auto session = makeSession({.transcriber = transcriber});
    session->start();
    waitForFallbackTimer();
    mic_->deliver(tone(16000));
    // Closes the first chunk, whose transcription now blocks until the microphone stops. If stop()
    // waited for it before stopping the microphone, the two would wait for each other forever.
    main_->advance(60);
    mic_->deliver(tone(16000));
    system_->deliver(tone(16000));
    const auto result = session->stop();
    // Turns are placed by their start, not by when their text arrived: 0 s for the late chunk, 1 s
    // for the scripted system segment, 60 s for the final chunk. The line from the other side lies
    // between the two microphone chunks, so they are not joined into one turn.
    EXPECT_EQ(result.rawTranscript,
              "[10:00:00] You: Late first chunk.\n[10:00:01] Others: From the call.\n[10:01:00] You: Final chunk.");
}

TEST_F(MeetingSessions, AFailedSystemAudioTranscriptionKeepsTheMicrophoneTranscript) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    testsupport::LogRecorder log;
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    // The error text must reach the transcript word for word, since it tells the user why the
    // other side is missing.
    transcriber->whole = [](const fs::path&) -> SpeechTranscriptionResult {
        throw std::runtime_error("Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    };
    auto session = makeSession({.transcriber = transcriber});
    session->start();
    mic_->deliver(tone(16000));
    // 800 samples are 0.05 s. The scripted answer throws whatever the length; what counts is that
    // something was delivered, which separates this case from the silent one further down.
    system_->deliver(tone(800));
    const auto result = session->stop();
    EXPECT_EQ(result.rawTranscript,
              "[10:00:00] You: chunk\n[System audio could not be transcribed: Invalid audio data provided. Must be at "
              "least 1 second of 16kHz audio.]");
    // With no key set, the notes are the raw transcript under a heading, and the failure line is
    // carried along with it.
    EXPECT_EQ(result.formattedNotes, "## Raw Transcript\n\n" + result.rawTranscript);
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());

    // Capture that never delivered keeps the microphone's part and says that the other side is missing.
    auto quiet = makeSession({.transcriber = transcriber});
    // Only the microphone delivers here. The throwing answer is still installed, yet the message
    // differs, so the session reports missing audio without asking the transcriber.
    quiet->start();
    mic_->deliver(tone(16000));
    EXPECT_EQ(quiet->stop().rawTranscript,
              "[10:00:00] You: chunk\n[System audio could not be transcribed: no system audio was captured]");
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[meeting] no system audio was captured"));
}

TEST_F(MeetingSessions, StartFailuresAndDroppedSessionsLeaveNothingRunningOrOnDisk) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    {
        auto session = makeSession({.transcriber = transcriber});
        // The failure is planted before start(). The session must then undo its microphone side
        // before the exception leaves, so neither a running input nor a file remains.
        system_->failStartWith(std::make_exception_ptr(
            platform::AudioCaptureError(platform::AudioCaptureError::Case::streamFailed, "the output refused")));
        EXPECT_THROW(session->start(), platform::AudioCaptureError);
        EXPECT_FALSE(session->isRecording());
        EXPECT_FALSE(mic_->isRunning());
        EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());
    }
    {
        auto session = makeSession({.transcriber = transcriber});
        session->start();
        mic_->deliver(tone(16000));
        system_->deliver(tone(16000));
        // One open file for the microphone and one for the system audio. The session is then
        // destroyed without stop() or discard(), so its destructor has to end the capture and
        // delete both files.
        EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::SizeIs(2));
    }
    // The fixture shares ownership of the handles, so the inputs can still be questioned after the
    // session is gone.
    EXPECT_FALSE(mic_->isRunning());
    EXPECT_FALSE(system_->isRunning());
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());
}

TEST_F(MeetingSessions, DiscardDeletesTheAudioAlsoOfChunksStillInTranscription) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    testsupport::LogRecorder log;
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    std::promise<void> release;
    // A shared future lets the answer be copied into a std::function and waited on in more than
    // one call; a plain future is move-only and can be read once.
    auto released = release.get_future().share();
    transcriber->chunk = [released](const fs::path&) {
        released.wait();
        return SpeechTranscriptionResult{"never used", {}};
    };
    auto session = makeSession({.transcriber = transcriber});
    session->start();
    waitForFallbackTimer();
    mic_->deliver(tone(16000));
    main_->advance(60);  // the closed chunk waits in its transcription
    mic_->deliver(tone(16000));
    system_->deliver(tone(16000));
    session->discard();
    EXPECT_FALSE(session->isRecording());
    // Three files existed: the closed chunk, the open chunk and the system recording. The last two
    // go at once, while the closed chunk stays because its transcription has not returned.
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::SizeIs(1));
    main_->advance(120);  // no rotation after the discard
    // Lets the blocked transcription return before the session is destroyed, so destruction cannot
    // get stuck behind it. After reset() the last file must be gone too.
    release.set_value();
    session.reset();
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[meeting] recording discarded"));
}

TEST_F(MeetingSessions, EmptyMeetingsAndAClockSetBack) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    testsupport::LogRecorder log;
    auto transcriber = std::make_shared<ScriptedTranscriber>();
    auto session = makeSession({.transcriber = transcriber});
    session->start();
    // Five seconds stay below the 60 s rotation, so it does not matter whether the background
    // set-up has armed the timer yet.
    main_->advance(5);
    clockShift_ = -1h;  // the user set the clock back during the meeting
    const auto result = session->stop();
    // No speech and no system audio: only the note that the other side is missing.
    EXPECT_EQ(result.rawTranscript, "[System audio could not be transcribed: no system audio was captured]");
    EXPECT_EQ(result.title, "Meeting");
    EXPECT_EQ(result.formattedNotes, "## Raw Transcript\n\n" + result.rawTranscript);
    // The clock now reads 3,595 s before the start (5 − 3,600); the duration is held at zero
    // rather than going negative.
    EXPECT_EQ(result.durationSeconds, 0);
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[meeting] 0 mic chunks transcribed during meeting"));
    EXPECT_THAT(audioFiles(runtime.temporaryRoot()), testing::IsEmpty());

    AppConfig config;
    config.customWords = {kavel::app::CustomWord::make("cavel", "kavel"),
                          kavel::app::CustomWord::make("Brenvo", std::nullopt)};
    // The session is a temporary that ends with this statement, so the words are kept by value. A
    // word without a replacement stays an empty optional and is not turned into an empty string.
    const auto words = makeSession({.transcriber = transcriber}, config)->serializedCustomWords();
    EXPECT_EQ(words, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"cavel", "kavel"},
                                                                                      {"Brenvo", std::nullopt}}));
}

}  // namespace
