/*
 * Takes a meeting recording from its start to a stored record. Starting creates a session and
 * keeps it in activeMeetingSession_; stopping hands the session's blocking stop to the background
 * executor and publishes its outcome through pendingStop_, a shared future that either
 * completeStop() on the main executor or shutdown() consumes. Both of these, and the synchronous
 * stop at quit, end in finish(), which stores the meeting and releases the session. The choice of
 * summary route is separate from this and goes through the host's configuration, after a sign-in
 * where one is needed.
 */
#include "KavelNativeApp/Meetings/MeetingController.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/System/HeapTrimmer.h"

namespace kavel::app {

namespace {

// Added to the main executor's clock when a meeting is finished or discarded: with a stop
// completed at 100 s on that clock, suppression ends at 115 s.
constexpr double detectionQuietSeconds = 15.0;

}  // namespace

MeetingController::MeetingController(Host host) : host_(std::move(host)) {}

MeetingController::~MeetingController() {
    // Never leave a recording running, nor its audio behind, when the controller goes.
    if (!shutDown_) shutdown();
}

bool MeetingController::isRecording() const {
    // A meeting being stopped no longer records, even before the background stop has begun.
    return activeMeetingSession_ && !pendingStop_.valid() && activeMeetingSession_->isRecording();
}

void MeetingController::toggleMeetingRecording() {
    if (isRecording()) {
        stopMeetingRecording();
    } else {
        startMeetingRecording("Meeting");
    }
}

void MeetingController::startMeetingRecording(const std::string& title) {
    if (isRecording() || shutDown_) return;
    // Held in a local until start() has returned, so an exception from either call leaves
    // activeMeetingSession_ as it was.
    std::shared_ptr<MeetingSession> session;
    try {
        session = host_.makeSession(title, host_.selectedBackend(), host_.config());
        session->start();
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[kavel-native] failed to start meeting: ") + error.what());
        host_.setState(DictationState::idle);
        return;
    }
    activeMeetingSession_ = session;
    // Suppression has no end while the meeting runs; finish() or a discard later replaces this
    // with a time 15 seconds ahead.
    suppressUntil_ = platform::MainExecutor::Clock::time_point::max();
    if (host_.setStatusTitle) host_.setStatusTitle("Status: Meeting: " + title);
    // The provider must not keep the session alive, so it holds it weakly. It reports a fixed -30
    // while the session exists and -160 once it is gone, not a measured level.
    std::weak_ptr<MeetingSession> weak = session;
    host_.setPowerProvider([weak] { return weak.expired() ? -160.0f : -30.0f; });
    host_.setIndicator(true, DictationState::recording);
    host_.rebuildMenu();
}

void MeetingController::stopMeetingRecording() {
    // A valid pendingStop_ marks a stop in progress, so a second request is ignored until the
    // first one has been completed.
    if (!activeMeetingSession_ || pendingStop_.valid()) return;
    host_.setIndicator(false, DictationState::idle);
    host_.setState(DictationState::transcribing);
    auto outcome = std::make_shared<std::promise<StopOutcome>>();
    pendingStop_ = outcome->get_future().share();
    std::weak_ptr<MeetingController> self = weak_from_this();
    // The block owns the session, which therefore lives through its stop whatever happens to the
    // controller. The controller is held weakly, and completeStop() is skipped when it is gone.
    host_.background->post([session = activeMeetingSession_, outcome, self, main = host_.main] {
        StopOutcome stopped;
        try {
            stopped.result = session->stop();
        } catch (const std::exception& error) {
            stopped.error = error.what();
        }
        // The outcome is set before the main executor is told, so the get() in completeStop()
        // finds it ready and does not block the main thread.
        outcome->set_value(std::move(stopped));
        main->post([self] {
            if (auto controller = self.lock()) controller->completeStop();
        });
    });
}

void MeetingController::completeStop() {
    if (!pendingStop_.valid()) return;  // shutdown() already finished it
    const StopOutcome outcome = pendingStop_.get();
    // The outcome was copied out first; clearing the future is what lets a later stop or discard
    // pass its check again.
    pendingStop_ = {};
    finish(outcome);
}

void MeetingController::finish(const StopOutcome& outcome) {
    // Stays false when the insert throws, so the completion notice appears only for a meeting that
    // reached the store.
    bool stored = false;
    // No result means that the session's stop threw: the error text is logged, and the steps after
    // this still release the session and return the state to idle.
    if (outcome.result) {
        const MeetingSessionResult& result = *outcome.result;
        try {
            host_.store->insertMeeting(result.title, result.calendarEventID, result.startTime, result.endTime,
                                       result.rawTranscript, result.formattedNotes, result.micAudioPath,
                                       result.systemAudioPath);
            stored = true;
        } catch (const std::exception& error) {
            runtimeLog::line(std::string("[kavel-native] meeting transcription failed: ") + error.what());
        }
    } else {
        runtimeLog::line("[kavel-native] meeting transcription failed: " + outcome.error);
    }
    activeMeetingSession_.reset();
    // At shutdown only storing the meeting and releasing the session matter; no trim, menu update
    // or notice is started.
    if (shutDown_) return;
    // The meeting's audio, transcripts and recognition buffers are freed now, but the allocator
    // keeps such memory for the process's lifetime: it goes back once the stop's own work is gone
    // (its queue runs the trim after it).
    host_.background->post([] { platform::HeapTrimmer::trim(); });
    host_.setState(DictationState::idle);
    suppressUntil_ = host_.main->now() + std::chrono::duration_cast<platform::MainExecutor::Clock::duration>(
                                             std::chrono::duration<double>(detectionQuietSeconds));
    host_.rebuildMenu();
    if (host_.refreshHistoryWindow) host_.refreshHistoryWindow();
    host_.syncAppState();
    if (stored) {
        std::weak_ptr<MeetingController> self = weak_from_this();
        // The notice carries its own copy of the tab callback, so its button does not need this
        // controller to be alive.
        host_.showNotice(MeetingNotice{.title = "Transcription complete",
                                       .subtitle = outcome.result->title,
                                       .actionLabel = "View Notes",
                                       .onAction = [open = host_.openMeetingsTab] {
                                           if (open) open();
                                       }});
    }
}

void MeetingController::discardMeetingRecording() {
    if (!activeMeetingSession_) return;
    if (pendingStop_.valid()) return;  // already stopping: its audio goes with the stop
    activeMeetingSession_->discard();
    // If this was the last reference, the session's destructor runs here and waits on this thread
    // for chunk transcriptions that are already queued.
    activeMeetingSession_.reset();
    host_.setIndicator(false, DictationState::idle);
    suppressUntil_ = host_.main->now() + std::chrono::duration_cast<platform::MainExecutor::Clock::duration>(
                                             std::chrono::duration<double>(detectionQuietSeconds));
    host_.setState(DictationState::idle);
    host_.rebuildMenu();
    host_.syncAppState();
    runtimeLog::line("[kavel-native] meeting recording discarded");
}

void MeetingController::discardWithConfirmation() {
    // A host without an alert counts as a refusal, so nothing is discarded unless the user was
    // asked and agreed.
    if (host_.confirmDiscard && host_.confirmDiscard()) discardMeetingRecording();
}

void MeetingController::selectMeetingSummaryBackendFromMenu(const std::optional<std::string>& representedObject) {
    if (!representedObject) return;
    const auto& options = MeetingSummaryBackendOption::options();
    // Menu items are matched by their label; an unknown label leaves the configured route
    // unchanged.
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const auto& option) { return option.label == *representedObject; });
    if (found == options.end()) return;
    // A missing token check counts as having no token, which also leads to the sign-in.
    if (found->backend == "chatgpt" && !(host_.hasChatGPTAccessToken && host_.hasChatGPTAccessToken())) {
        signInWithChatGPT();  // the route changes only once the sign-in succeeded
        return;
    }
    const std::string backend = found->backend;
    host_.updateConfig([backend](AppConfig& config) { config.meetingSummaryBackend = backend; });
}

void MeetingController::signInWithChatGPT() {
    if (!host_.signIn) {
        runtimeLog::line("[kavel-native] ChatGPT sign-in failed: sign-in is not available");
        return;
    }
    std::weak_ptr<MeetingController> self = weak_from_this();
    // The sign-in may finish after the controller is gone, so the callback holds it weakly and
    // then changes nothing.
    host_.signIn([self](std::optional<std::string> error) {
        auto controller = self.lock();
        if (!controller) return;
        if (error) {
            runtimeLog::line("[kavel-native] ChatGPT sign-in failed: " + *error);
            return;
        }
        controller->host_.updateConfig([](AppConfig& config) { config.meetingSummaryBackend = "chatgpt"; });
        controller->host_.syncAppState();
    });
}

void MeetingController::shutdown() {
    if (shutDown_) return;
    // Set before any work, because finish() reads it to leave out the interface updates, and
    // because it turns a second call, such as the destructor's, into a no-op.
    shutDown_ = true;
    if (pendingStop_.valid()) {
        // A stop is running in the background: its meeting is stored before the program ends.
        const StopOutcome outcome = pendingStop_.get();
        pendingStop_ = {};
        finish(outcome);
        return;
    }
    if (!activeMeetingSession_) return;
    if (!activeMeetingSession_->isRecording()) {
        activeMeetingSession_.reset();
        return;
    }
    runtimeLog::line("[kavel-native] stopping the meeting before quitting");
    StopOutcome outcome;
    try {
        // Runs on the calling thread. Without summarizing, the session keeps its given title and
        // builds its notes without the summary client's requests.
        outcome.result = activeMeetingSession_->stop(MeetingSession::StopOptions{.summarize = false});
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    finish(outcome);
}

}  // namespace kavel::app
