/*
 * Drives the meeting controller from start to stored meeting, with fake audio inputs and a fake
 * language model server. The fixture hands the controller a Host of callbacks: those that report
 * record what they are told, those that ask return values the test sets. Starting a meeting builds
 * a session with new input handles, through which the test delivers audio. Stopping sends the work
 * to a background thread, and its result comes back as tasks on the main executor, which the test
 * has to pump. The usual order is therefore start, deliver, stop, pump, and then look at the
 * store, notices and events.
 */
#include "KavelNativeApp/Meetings/MeetingController.h"
#include "LoadedRuntime.h"
#include "MeetingsTestSupport.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavel::app::AppConfig;
using kavel::app::BackendOption;
using kavel::app::DictationState;
using kavel::app::MeetingController;
using kavel::app::MeetingNotice;
using kavel::app::MeetingSession;
using kavel::app::MeetingSummaryClient;
using kavel::app::testing::audioFiles;
using kavel::app::testing::ScriptedTranscriber;

// The controller's side as the meeting control sees it: what it was told, in order.
class MeetingControl : public testing::Test {
protected:
    void SetUp() override {
        // Recordings go below TMPDIR, so pointing it at the test's own directory lets audioFiles()
        // show whether one was left behind.
        environment_.set("TMPDIR", temporary_.path().string()).unset("XDG_RUNTIME_DIR").set("TZ", "UTC");
        environment_.unset("OPENAI_API_KEY").unset("OPENROUTER_API_KEY");
        // The C library has to reread TZ after the change above, or local times could keep the
        // machine's zone.
        tzset();
        store_->migrateIfNeeded();
        config_.meetingSummaryBackend = "openai";
        config_.openAIAPIKey = "sk-meeting";
        server_.reply("/v1/chat/completions", {.body = R"({"choices":[{"message":{"content":"Launch Review"}}]})"});
        server_.reply("/v1/responses", {.body = R"({"output_text":"## Meeting Summary\nReviewed the launch."})"});
        controller_ = std::make_shared<MeetingController>(host());
    }
    void TearDown() override { tzset(); }

    MeetingController::Host host() {
        MeetingController::Host host;
        host.main = main_;
        host.background = background_;
        host.store = store_;
        host.config = [this] { return config_; };
        host.selectedBackend = [] { return BackendOption::offered(); };
        // Called for each start, so mic_ and system_ are replaced then: a test must use them after
        // the start, and a handle kept from an earlier meeting belongs to that one's inputs.
        host.makeSession = [this](const std::string& title, const BackendOption& backend, const AppConfig& config) {
            // Either the coordinator or the scripted transcriber is set, never both: with
            // coordinator_ empty the first is null, otherwise the second is.
            MeetingSession::Services services{
                .coordinator = coordinator_,
                .transcriber = coordinator_ ? nullptr : transcriber_,
                .summaryClient = std::make_shared<MeetingSummaryClient>(kavel::app::testing::clientFor(server_)),
                .mainExecutor = main_};
            // Changes services in place, so it must come before they are moved into the session.
            const auto inputs = kavel::app::testing::useFakeRecorders(services);
            mic_ = inputs.first;
            system_ = inputs.second;
            // The failure is armed on the system input, and the flag is cleared at once so that
            // later meetings start normally.
            if (failNextStart_) system_->failStartWith(std::make_exception_ptr(std::runtime_error("no output")));
            failNextStart_ = false;
            return std::make_unique<MeetingSession>(title, std::nullopt, backend, config, std::move(services));
        };
        host.setState = [this](DictationState state) { events_.push_back("state " + std::string(rawValue(state))); };
        host.updateConfig = [this](const std::function<void(AppConfig&)>& change) {
            change(config_);
            events_.push_back("config " + config_.meetingSummaryBackend);
        };
        host.syncAppState = [this] { events_.push_back("sync"); };
        host.rebuildMenu = [this] { events_.push_back("menu"); };
        host.setStatusTitle = [this](const std::string& title) { events_.push_back(title); };
        host.setIndicator = [this](bool meeting, DictationState state) {
            events_.push_back(std::string("indicator ") + (meeting ? "meeting " : "") + std::string(rawValue(state)));
        };
        host.setPowerProvider = [this](std::function<float()> provider) { power_ = std::move(provider); };
        host.showNotice = [this](MeetingNotice notice) { notices_.push_back(std::move(notice)); };
        host.openMeetingsTab = [this] { events_.push_back("meetings tab"); };
        host.confirmDiscard = [this] { return answerDiscard_; };
        host.hasChatGPTAccessToken = [this] { return signedIn_; };
        // Only keeps the callback; the sign-in stays open until the test calls signInDone_, with
        // an error text for failure or nullopt for success.
        host.signIn = [this](std::function<void(std::optional<std::string>)> done) {
            events_.push_back("sign-in");
            signInDone_ = std::move(done);
        };
        return host;
    }
    // Runs the main loop until the background stop has come back to it.
    void waitForStopToFinish() {
        // Gives up after 20000 rounds of at least 1 ms, some 20 s. The sleep lets the background
        // thread get on between rounds. A failed assertion leaves this helper only, so the calling
        // test goes on.
        for (int i = 0; i < 20000 && controller_->exists(); ++i) {
            main_->runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(controller_->exists());
    }
    // Reads through the command line program, a separate process on the same database file, so the
    // checks see what was written to disk.
    nlohmann::json cliMeeting(int64_t id) const {
        const auto run = testsupport::runProcess(KAVEL_CLI_PATH, {"meetings", "get", std::to_string(id), "--db-path",
                                                                  (temporary_.path() / "kavel.db").string()});
        // EXPECT because ASSERT cannot be used in a function that returns a value; if the output
        // is not JSON, parse throws and the test ends there.
        EXPECT_EQ(run.status, 0) << run.standardError;
        return nlohmann::json::parse(run.standardOutput);
    }

    // Declared first because store_ takes its path during construction; being destroyed last, the
    // directory outlives the store.
    testsupport::TemporaryDirectory temporary_;
    testsupport::ScopedEnvironment environment_;
    testsupport::FakeLanguageModelServer server_;
    std::shared_ptr<testsupport::VirtualClockExecutor> main_ = std::make_shared<testsupport::VirtualClockExecutor>();
    std::shared_ptr<platform::LoopThreadExecutor> background_ = std::make_shared<platform::LoopThreadExecutor>();
    std::shared_ptr<kavel::DictationStore> store_ =
        std::make_shared<kavel::DictationStore>(temporary_.path() / "kavel.db");
    std::shared_ptr<ScriptedTranscriber> transcriber_ = std::make_shared<ScriptedTranscriber>();
    /// When set, sessions run on this coordinator instead of the scripted transcriber.
    std::shared_ptr<kavel::app::TranscriptionCoordinator> coordinator_;
    AppConfig config_;
    std::shared_ptr<MeetingController> controller_;
    std::shared_ptr<testsupport::FakeAudioInput::Handle> mic_, system_;
    std::vector<std::string> events_;
    std::vector<MeetingNotice> notices_;
    std::function<float()> power_;
    std::function<void(std::optional<std::string>)> signInDone_;
    bool answerDiscard_ = false;
    bool signedIn_ = false;
    bool failNextStart_ = false;
};

TEST_F(MeetingControl, ToggleStartsAndStopsAMeetingThatIsStoredAndAnnounced) {
    controller_->toggleMeetingRecording();
    ASSERT_TRUE(controller_->isRecording());
    // Read before any audio arrives; once the meeting has stopped the same provider gives -160.
    EXPECT_EQ(power_(), -30.0f);
    EXPECT_EQ(controller_->detectionSuppressedUntil(), platform::MainExecutor::Clock::time_point::max());
    mic_->deliver(std::vector<float>(16000, 0.2f));
    system_->deliver(std::vector<float>(16000, 0.2f));
    EXPECT_EQ(events_, (std::vector<std::string>{"Status: Meeting: Meeting", "indicator meeting recording", "menu"}));
    events_.clear();

    controller_->toggleMeetingRecording();
    EXPECT_FALSE(controller_->isRecording());
    // Nothing has been pumped yet, so these two come from the toggle itself; the remaining events
    // wait for the main loop.
    EXPECT_EQ(events_, (std::vector<std::string>{"indicator idle", "state transcribing"}));
    waitForStopToFinish();
    EXPECT_EQ(power_(), -160.0f);
    EXPECT_THAT(events_, testing::ElementsAre("indicator idle", "state transcribing", "state idle", "menu", "sync"));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, "Transcription complete");
    // The title comes from the server's chat reply, in place of the "Meeting" the recording
    // started with.
    EXPECT_EQ(notices_[0].subtitle, "Launch Review");
    EXPECT_EQ(notices_[0].actionLabel, "View Notes");
    notices_[0].onAction();
    EXPECT_EQ(events_.back(), "meetings tab");

    const auto stored = store_->recentMeetings(10);
    ASSERT_EQ(stored.size(), 1u);
    const auto meeting = cliMeeting(stored[0].id);
    const auto& data = meeting.contains("data") ? meeting["data"] : meeting;
    EXPECT_THAT(data.dump(), testing::HasSubstr("Launch Review"));
    EXPECT_THAT(data.dump(), testing::HasSubstr("You: chunk"));
    EXPECT_THAT(data.dump(), testing::HasSubstr("Others: From the call."));
    EXPECT_THAT(data.dump(), testing::HasSubstr("Reviewed the launch."));
    EXPECT_THAT(audioFiles(temporary_.path()), testing::IsEmpty());
}

// The offered backend with neither a voice-activity detector nor a diarizer (their loads fail, which
// is not critical): the 60 s timer alone rotates the microphone's chunks, whisper recognises each,
// the system audio gets the fallback speaker label, and the meeting is stored with its text.
TEST_F(MeetingControl, AMeetingOnWhisperWithoutDetectorOrDiarizerIsStoredWithText) {
    // A home without engine models and a hub that refuses: both loads fail at once.
    environment_.set("HOME", (temporary_ / "home").string()).set("REGISTRY_URL", "http://127.0.0.1:9");
    testsupport::LogRecorder log;
    coordinator_ = kavel::app::testing::loadedWhisperCoordinator(temporary_ / "models");
    ASSERT_EQ(BackendOption::offered().backend, "whisper");

    controller_->toggleMeetingRecording();
    ASSERT_TRUE(controller_->isRecording());
    mic_->deliver(std::vector<float>(24000, 0.2f));
    system_->deliver(std::vector<float>(24000, -0.2f));
    // Without a detector the rotation set-up ends, in the background, by arming the 60 s timer.
    ASSERT_TRUE(testsupport::holdsWithinHangBound([this] { return main_->pendingCount() > 0; }));
    // Advancing before the timer is pending would move the clock on with nothing due, and no chunk
    // would rotate.
    main_->advance(60);
    // Delivered after the rotation, so it forms the second chunk, which the stop closes.
    mic_->deliver(std::vector<float>(24000, 0.2f));
    controller_->toggleMeetingRecording();
    waitForStopToFinish();

    const auto lines = log.messages("Runtime");
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("[kavel-native] VAD load failed (non-critical)")));
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("[kavel-native] Diarization load failed (non-critical)")));
    EXPECT_THAT(lines, testing::Contains("[meeting] VAD not available, using max-duration fallback only"));
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("[meeting] rotating chunk at offset=")));
    EXPECT_THAT(lines, testing::Contains("[kavel-native] diarization not available, skipping"));

    const auto stored = store_->recentMeetings(10);
    ASSERT_EQ(stored.size(), 1u);
    const auto meeting = cliMeeting(stored[0].id);
    const std::string transcript = (meeting.contains("data") ? meeting["data"] : meeting)["rawTranscript"];
    // Two microphone chunks and the system audio, each recognised by the tiny model as "Hello".
    EXPECT_THAT(transcript, testing::ContainsRegex("You: Hello"));
    EXPECT_THAT(transcript, testing::ContainsRegex("Others: Hello"));
    // The regex checks pass with one match each, so the words are counted too: a lost second chunk
    // would leave 2, a repeated one would make 4.
    size_t words = 0;
    for (size_t at = transcript.find("Hello"); at != std::string::npos; at = transcript.find("Hello", at + 1)) ++words;
    EXPECT_EQ(words, 3u) << transcript;
    EXPECT_THAT(audioFiles(temporary_.path()), testing::IsEmpty());
}

// The heap bytes the process holds in use (glibc's own count, mapped blocks included).
size_t heapBytesInUse() {
    // Large buffers may be mapped outside the arena, where uordblks does not count them, so hblkhd
    // is added.
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
}

// whisper.cpp keeps the buffers of its largest call (the mel spectrogram alone is 1.9 MB a minute of
// audio, with 30 s of padding). A meeting's system audio recognised whole left a 4-minute meeting's
// size in use for good; recognised in pieces of at most 90 s, a 4-minute meeting after a short one
// leaves the heap in use near where the short one left it, not the 7.4 MB more its whole mel took.
TEST_F(MeetingControl, AStoredMeetingOnWhisperLeavesNothingOfItsLengthInUse) {
    environment_.set("HOME", (temporary_ / "home").string()).set("REGISTRY_URL", "http://127.0.0.1:9");
    coordinator_ = kavel::app::testing::loadedWhisperCoordinator(temporary_ / "models");
    // A failed assertion here returns from the lambda only; the count of stored meetings at the
    // end catches a run that broke off.
    const auto meeting = [&](int systemSeconds) {
        controller_->toggleMeetingRecording();
        ASSERT_TRUE(controller_->isRecording());
        mic_->deliver(std::vector<float>(24000, 0.2f));
        system_->deliver(std::vector<float>(static_cast<size_t>(systemSeconds) * 16000, -0.2f));
        ASSERT_TRUE(testsupport::holdsWithinHangBound([this] { return main_->pendingCount() > 0; }));
        controller_->toggleMeetingRecording();
        // The stop recognises minutes of audio: on a busy machine under a sanitizer that outlasts
        // one hang bound, so the wait allows a few.
        const auto deadline = std::chrono::steady_clock::now() + 4 * testsupport::hangBound;
        while (controller_->exists() && std::chrono::steady_clock::now() < deadline) {
            main_->runUntilIdle();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(controller_->exists());
        // What the stop's queue runs after it has run too.
        std::promise<void> drained;
        // drained is captured by reference, which holds because the wait below keeps it alive
        // until the task has run.
        background_->post([&drained] { drained.set_value(); });
        drained.get_future().wait();
    };
    // The short meeting comes first so that what the first recognition allocates for good is
    // already in the baseline.
    meeting(10);
    const size_t afterShort = heapBytesInUse();
    meeting(240);
    const size_t afterLong = heapBytesInUse();
    ASSERT_EQ(store_->recentMeetings(10).size(), 2u);
    // Added on the right, not subtracted on the left: size_t would wrap if the heap had shrunk. 4
    // MiB is about 4.2 MB, below the 7.4 MB that a retained 4-minute spectrogram would add.
    EXPECT_LT(afterLong, afterShort + 4 * 1024 * 1024)
        << "after the short meeting " << afterShort << " bytes in use, after the long one " << afterLong;
}

TEST_F(MeetingControl, FailedStartsFailedStopsAndDiscards) {
    testsupport::LogRecorder log;
    failNextStart_ = true;
    controller_->toggleMeetingRecording();
    EXPECT_FALSE(controller_->exists());
    // No status, indicator or menu event: the failure comes before the meeting is shown, and the
    // state goes back to idle.
    EXPECT_EQ(events_, (std::vector<std::string>{"state idle"}));
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[kavel-native] failed to start meeting: no output"));
    EXPECT_THAT(audioFiles(temporary_.path()), testing::IsEmpty());

    // "Cancel" keeps the meeting; "Discard" deletes it and its audio.
    controller_->startMeetingRecording("Standup");
    mic_->deliver(std::vector<float>(16000, 0.2f));
    controller_->discardWithConfirmation();
    EXPECT_TRUE(controller_->isRecording());
    answerDiscard_ = true;
    controller_->discardWithConfirmation();
    EXPECT_FALSE(controller_->exists());
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[kavel-native] meeting recording discarded"));
    EXPECT_THAT(audioFiles(temporary_.path()), testing::IsEmpty());
    EXPECT_TRUE(store_->recentMeetings(10).empty());

    // A database that refuses the meeting: logged, no notice.
    controller_->startMeetingRecording("Standup");
    fs::remove(temporary_.path() / "kavel.db");
    // A directory under the database's name cannot be opened as a file, so the write at the stop
    // fails although the store was good when the meeting began.
    fs::create_directory(temporary_.path() / "kavel.db");
    controller_->stop();
    waitForStopToFinish();
    EXPECT_TRUE(log.hasMessageStartingWith("Runtime", "[kavel-native] meeting transcription failed: "));
    EXPECT_TRUE(notices_.empty());
}

TEST_F(MeetingControl, QuittingDuringAMeetingStopsAndStoresIt) {
    controller_->startMeetingRecording("Meeting");
    mic_->deliver(std::vector<float>(16000, 0.2f));
    // Returns with the meeting already stored: the test itself does not pump the main executor
    // before the checks.
    controller_->shutdown();
    EXPECT_FALSE(controller_->exists());
    const auto stored = store_->recentMeetings(10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].title, "Meeting");
    // No system audio was delivered, hence the note in its place; the microphone text is kept.
    EXPECT_THAT(stored[0].rawTranscript,
                testing::EndsWith("You: chunk\n[System audio could not be transcribed: no system audio was captured]"));
    // With no summary, the notes are a heading followed by the transcript itself.
    EXPECT_EQ(stored[0].formattedNotes, "## Raw Transcript\n\n" + stored[0].rawTranscript);
    EXPECT_TRUE(server_.requests().empty()) << "quitting does not wait for a language model";
    EXPECT_THAT(audioFiles(temporary_.path()), testing::IsEmpty());

    // A stop already running when the program quits is finished and stored too.
    auto second = std::make_shared<MeetingController>(host());
    // Starting replaces mic_ through makeSession, so the next delivery reaches this second
    // meeting.
    second->startMeetingRecording("Meeting");
    mic_->deliver(std::vector<float>(16000, 0.2f));
    second->stop();
    // Called with the stop under way, so it has to wait for that one rather than start another; 2
    // stored meetings, not 1 or 3, show it.
    second->shutdown();
    EXPECT_EQ(store_->recentMeetings(10).size(), 2u);
}

TEST_F(MeetingControl, TheSummaryRouteIsChosenByLabelAndTheAccountRouteNeedsASignIn) {
    testsupport::LogRecorder log;
    // An unknown label and no label at all are ignored without an event; OpenRouter is the only
    // one of the three calls to change the config.
    controller_->selectMeetingSummaryBackendFromMenu("Claude");
    controller_->selectMeetingSummaryBackendFromMenu(std::nullopt);
    controller_->selectMeetingSummaryBackendFromMenu("OpenRouter");
    EXPECT_EQ(events_, (std::vector<std::string>{"config openrouter"}));

    controller_->selectMeetingSummaryBackendFromMenu("ChatGPT");
    EXPECT_EQ(events_.back(), "sign-in");
    EXPECT_EQ(config_.meetingSummaryBackend, "openrouter") << "unchanged until the sign-in succeeds";
    signInDone_("Sign-in timed out — no response from browser");
    EXPECT_EQ(config_.meetingSummaryBackend, "openrouter");
    EXPECT_THAT(
        log.messages("Runtime"),
        testing::Contains("[kavel-native] ChatGPT sign-in failed: Sign-in timed out — no response from browser"));
    controller_->selectMeetingSummaryBackendFromMenu("ChatGPT");
    // nullopt means success: the route changes and a sync follows, so the last event is sync.
    signInDone_(std::nullopt);
    EXPECT_EQ(config_.meetingSummaryBackend, "chatgpt");
    EXPECT_EQ(events_.back(), "sync");

    signedIn_ = true;
    // Moves the route away first, or the choice of ChatGPT would change nothing.
    controller_->selectMeetingSummaryBackendFromMenu("OpenAI");
    controller_->selectMeetingSummaryBackendFromMenu("ChatGPT");
    EXPECT_EQ(events_.back(), "config chatgpt") << "with a stored token the route changes at once";
}

}  // namespace
