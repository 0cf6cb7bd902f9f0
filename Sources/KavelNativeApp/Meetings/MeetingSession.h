#pragma once
// One meeting from start to finish: the microphone in chunk files rotated at speech pauses (at the
// latest every 60 s), the system audio in one file, each closed chunk transcribed while the meeting
// goes on, and at the end one speaker-labelled transcript with a title and notes.
//
//   kavel::app::MeetingSession session("Meeting", std::nullopt, backend, config,
//                                      {.coordinator = coordinator, .summaryClient = summaries,
//                                       .mainExecutor = mainLoop});
//   session.start();                                  // throws the recorders' errors
//   …
//   kavel::app::MeetingSessionResult result = session.stop();   // blocks: transcribes, summarises
//   // or session.discard();
//
// Fault handling beyond a plain recording: a start that fails stops what it had started; stop()
// waits for chunk transcriptions still running, so none is missing from the transcript; a system
// audio that cannot be transcribed leaves the microphone transcript intact (with a note); every
// chunk and system-audio file is deleted once used or discarded; a session destroyed while it
// records stops its recorders and deletes their audio.
// Thread-safety: start, stop, discard and the destructor come from one owner thread; the
// destructor must run on the main executor's thread (its timers call into the session there).
// Rotations arrive from the detector's thread and the main executor; the session's fields are
// guarded by one mutex and one rotation runs at a time.
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Meetings/MeetingSummaryClient.h"
#include "KavelNativeApp/Meetings/MeetingTranscriber.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "KavelNativeApp/Runtime/StreamingVadController.h"
#include "KavelNativeApp/Runtime/SystemAudioRecorder.h"
#include "Platform/Core/LoopThreadExecutor.h"
#include "Platform/Core/MainExecutor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavel::app {

struct MeetingSessionResult {
    std::string title;
    std::optional<std::string> calendarEventID;
    std::chrono::system_clock::time_point startTime;
    std::chrono::system_clock::time_point endTime;
    double durationSeconds = 0;
    std::string rawTranscript;
    std::string formattedNotes;
    std::optional<std::string> micAudioPath;     // always none: the chunks are deleted once used
    std::optional<std::string> systemAudioPath;  // always none: the file is deleted once used
};

class MeetingSession {
public:
    using Clock = std::chrono::system_clock;

    struct Services {
        /// The controller's coordinator; or `transcriber` in its place.
        std::shared_ptr<TranscriptionCoordinator> coordinator{};
        std::shared_ptr<MeetingTranscriber> transcriber{};
        std::shared_ptr<const MeetingSummaryClient> summaryClient{};
        /// Runs the 60 s timers (the application's main loop; a virtual clock in tests).
        std::shared_ptr<platform::MainExecutor> mainExecutor{};
        /// The recorders; by default the default microphone and the output monitor.
        std::function<std::unique_ptr<StreamingMicRecorder>()> makeMicRecorder{};
        std::function<std::unique_ptr<SystemAudioRecorder>()> makeSystemAudioRecorder{};
        /// Wall-clock time of the meeting (start, chunk offsets, end).
        std::function<Clock::time_point()> clock{};
    };

    struct StopOptions {
        /// False: no language-model requests (the session title and the raw-transcript notes),
        /// for a stop that must end quickly, such as at quit.
        bool summarize = true;
    };

    MeetingSession(std::string title, std::optional<std::string> calendarEventID, BackendOption backend,
                   AppConfig config, Services services);
    ~MeetingSession();
    MeetingSession(const MeetingSession&) = delete;
    MeetingSession& operator=(const MeetingSession&) = delete;

    void start();
    /// Closes the current chunk, opens the next and transcribes the closed one in the background.
    void rotateChunk();
    void discard();
    MeetingSessionResult stop(StopOptions options);
    MeetingSessionResult stop() { return stop(StopOptions{}); }

    bool isRecording() const;
    const std::string& title() const { return title_; }
    const BackendOption& backend() const { return backend_; }
    /// The settings' custom words as the runtime takes them: (word, replacement) in order.
    std::vector<std::pair<std::string, std::optional<std::string>>> serializedCustomWords() const;

private:
    void setUpRotation();
    void armFallbackTimer();
    void transcribeChunk(const std::filesystem::path& file, double offset);
    /// Stops the rotation sources and waits until none of them can call rotateChunk any more.
    void stopRotation();
    void waitForChunkTranscriptions();
    Clock::time_point now() const { return services_.clock(); }

    const std::string title_;
    const std::optional<std::string> calendarEventID_;
    const BackendOption backend_;
    const AppConfig config_;
    Services services_;
    std::unique_ptr<SystemAudioRecorder> systemAudioRecorder_;
    std::unique_ptr<StreamingMicRecorder> streamingMicRecorder_;
    std::shared_ptr<platform::LoopThreadExecutor> detectorQueue_;

    mutable std::mutex lock_;  // guards the fields below
    std::shared_ptr<StreamingVadController> vadController_;
    std::shared_ptr<platform::ScheduledTask> fallbackRotationTimer_;
    std::vector<SpeechSegment> accumulatedMicSegments_;
    std::optional<Clock::time_point> currentChunkStartTime_;
    std::optional<Clock::time_point> startTime_;
    bool isRecording_ = false;
    bool finished_ = false;  // stop() or discard() has run

    std::mutex rotationMutex_;  // one rotation (file swap and new chunk start) at a time
    // Last: destroyed first, after the destructor has let its queued work finish.
    platform::LoopThreadExecutor worker_;
};

}  // namespace kavel::app
