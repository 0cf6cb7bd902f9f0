/*
 * Records a meeting from the microphone and the system audio and turns both into a transcript with
 * a title and notes. The microphone recording is cut into chunks, at boundaries from a
 * voice-activity detector or else about every 60 seconds, and closed chunks are transcribed on
 * worker_ while the meeting goes on; the system audio is transcribed in one piece at the stop.
 * lock_ guards the recording flag, times and segments, while rotationMutex_ keeps a rotation from
 * overlapping the closing of the microphone recorder. stop() and discard() clear isRecording_
 * before they take the rotation down.
 */
#include "KavelNativeApp/Meetings/MeetingSession.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/TranscriptFormatter.h"
#include "Platform/Core/NumberFormat.h"

#include <future>
#include <system_error>

namespace kavel::app {

namespace fs = std::filesystem;

namespace {

constexpr double fallbackRotationSeconds = 60.0;

std::string wholeSeconds(double seconds) {
    return platform::formatFixed(seconds, 0);
}

double secondsBetween(MeetingSession::Clock::time_point from, MeetingSession::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void removeQuietly(const fs::path& file) {
    // With an error code the removal reports file-system errors instead of throwing, so a file
    // that cannot be removed does not interrupt a stop or a discard.
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Waits until every block queued on `queue` before this call has run.
void drain(platform::MainExecutor& queue) {
    // A marker block is posted and waited for, which relies on the queue running its blocks in
    // order. Calling this from the queue's own thread would wait forever. The promise is shared so
    // that it outlives set_value() even when the waiter returns first.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue.post([done] { done->set_value(); });
    finished.wait();
}

// Whether a WAV file of the recorders holds any audio after its 44-byte header.
bool holdsAudio(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // A file of exactly 44 bytes is a bare header and counts as empty, as does a file whose size
    // cannot be read.
    return !error && size > 44;
}

}  // namespace

MeetingSession::MeetingSession(std::string title, std::optional<std::string> calendarEventID, BackendOption backend,
                               AppConfig config, Services services)
    : title_(std::move(title)),
      calendarEventID_(std::move(calendarEventID)),
      backend_(std::move(backend)),
      config_(std::move(config)),
      services_(std::move(services)),
      detectorQueue_(std::make_shared<platform::LoopThreadExecutor>()) {
    // Services the caller left empty get defaults here, so the other methods use the clock,
    // executor, transcriber and summary client without checking them.
    if (!services_.clock) services_.clock = [] { return Clock::now(); };
    if (!services_.mainExecutor) services_.mainExecutor = std::make_shared<platform::LoopThreadExecutor>();
    if (!services_.transcriber) {
        // The default transcriber gets its model and custom words once, from the session's own
        // copy of the configuration; later changes to the settings do not reach a running meeting.
        services_.transcriber = makeCoordinatorMeetingTranscriber(
            services_.coordinator, MeetingTranscriptionChoice{.backend = backend_.backend,
                                                              .model = backend_.model,
                                                              .multilingual = config_.multilingualTranscription,
                                                              .customWords = serializedCustomWords()});
    }
    if (!services_.summaryClient) {
        services_.summaryClient = std::make_shared<MeetingSummaryClient>(std::make_shared<LanguageModelClient>());
    }
    systemAudioRecorder_ = services_.makeSystemAudioRecorder ? services_.makeSystemAudioRecorder()
                                                             : std::make_unique<SystemAudioRecorder>();
    streamingMicRecorder_ =
        services_.makeMicRecorder ? services_.makeMicRecorder() : std::make_unique<StreamingMicRecorder>();
}

MeetingSession::~MeetingSession() {
    // Read under lock_ but acted on after its release, because discard() takes lock_ itself.
    bool recording;
    {
        std::lock_guard guard(lock_);
        recording = isRecording_;
    }
    // Dropped while recording: nothing will ever use this audio, so none of it stays on disk.
    if (recording) discard();
    // Blocks on worker_ and the detector queue use this object, so both queues must be finished
    // before its members go.
    stopRotation();
    waitForChunkTranscriptions();
}

std::vector<std::pair<std::string, std::optional<std::string>>> MeetingSession::serializedCustomWords() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> words;
    for (const CustomWord& word : config_.customWords) words.emplace_back(word.word, word.replacement);
    return words;
}

bool MeetingSession::isRecording() const {
    std::lock_guard guard(lock_);
    return isRecording_;
}

void MeetingSession::start() {
    streamingMicRecorder_->prepare();
    streamingMicRecorder_->start();
    try {
        systemAudioRecorder_->start();
    } catch (...) {
        // The microphone already writes a chunk file: stop it and remove the file.
        streamingMicRecorder_->cancel();
        throw;
    }
    {
        std::lock_guard guard(lock_);
        // Read once both recorders run. The meeting and its first chunk share this time, so the
        // first chunk's offset is 0.
        const Clock::time_point started = now();
        startTime_ = started;
        currentChunkStartTime_ = started;
        isRecording_ = true;
    }
    // Posted so that start() returns without waiting for the detector. Chunk transcriptions queue
    // up behind this set-up.
    worker_.post([this] { setUpRotation(); });
}

void MeetingSession::setUpRotation() {
    // Fetched before lock_ is taken, so isRecording() and a stop are not held up while the
    // transcriber provides the detector.
    std::shared_ptr<brenvo::VadManager> vad = services_.transcriber->vadManager();
    std::lock_guard guard(lock_);
    if (!isRecording_) return;  // stopped or discarded before the set-up ran
    if (vad) {
        auto controller = std::make_shared<StreamingVadController>(vad.get(), *services_.mainExecutor, detectorQueue_);
        // The detector lives as long as the coordinator; the session keeps it for its controller.
        controller->setOnChunkBoundary([this, vad] { rotateChunk(); });
        controller->start();
        vadController_ = controller;
        // The recorder's callback must not keep the controller alive after stopRotation() has let
        // go of it.
        std::weak_ptr<StreamingVadController> weak = controller;
        streamingMicRecorder_->setOnAudioBuffer([weak](std::vector<float> samples) {
            if (auto rotation = weak.lock()) rotation->processAudio(std::move(samples));
        });
        runtimeLog::line("[meeting] started with VAD-driven chunk rotation");
    } else {
        runtimeLog::line("[meeting] VAD not available, using max-duration fallback only");
        armFallbackTimer();
    }
}

// Under lock_.
void MeetingSession::armFallbackTimer() {
    fallbackRotationTimer_ = services_.mainExecutor->postAfter(fallbackRotationSeconds, [this] {
        rotateChunk();
        std::lock_guard guard(lock_);
        // Each firing arms the next one. stopRotation() empties the timer under lock_, which ends
        // the chain here even if this block was already running. The guard comes after
        // rotateChunk(), which takes lock_ itself.
        if (isRecording_ && fallbackRotationTimer_) armFallbackTimer();
    });
}

void MeetingSession::rotateChunk() {
    // rotationMutex_ is taken before lock_, here as in stop(); the opposite order could deadlock.
    // lock_ is released during the recorder call, so the recording flag stays readable.
    std::lock_guard rotation(rotationMutex_);
    Clock::time_point meetingStart;
    Clock::time_point chunkStart;
    {
        std::lock_guard guard(lock_);
        if (!isRecording_) return;
        meetingStart = startTime_.value_or(now());
        chunkStart = currentChunkStartTime_.value_or(meetingStart);
    }
    const std::optional<fs::path> file = streamingMicRecorder_->rotateFile();
    {
        // The next chunk's start is noted even when the rotation yielded no file, so its offset is
        // counted from this moment.
        std::lock_guard guard(lock_);
        currentChunkStartTime_ = now();
    }
    if (!file) return;
    // This is where the closed chunk began, not where it ended: with a meeting started at 10:00:00
    // and a chunk opened at 10:01:00 the offset is 60, however long the chunk ran.
    const double offset = secondsBetween(meetingStart, chunkStart);
    runtimeLog::line("[meeting] rotating chunk at offset=" + wholeSeconds(offset) + "s");
    worker_.post([this, path = *file, offset] { transcribeChunk(path, offset); });
}

void MeetingSession::transcribeChunk(const fs::path& file, double offset) {
    try {
        const SpeechTranscriptionResult result = services_.transcriber->transcribeChunk(file);
        if (!result.text.empty()) {
            {
                std::lock_guard guard(lock_);
                // Only the chunk's text is used, so start and end are both its offset: all words
                // of a chunk opened at 60 s are placed at 60.
                accumulatedMicSegments_.push_back(SpeechSegment{.start = offset, .end = offset, .text = result.text});
            }
            runtimeLog::speech("[meeting] chunk transcribed: \"" + runtimeLog::prefixCharacters(result.text, 60) +
                               "...\"");
        }
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[meeting] chunk transcription failed: ") + error.what());
    }
    // Reached after success and after a logged failure alike. A failed chunk leaves a gap in the
    // transcript, but the recording goes on.
    removeQuietly(file);
}

void MeetingSession::stopRotation() {
    std::shared_ptr<StreamingVadController> controller;
    {
        std::lock_guard guard(lock_);
        // Moved out under lock_ but stopped only after its release, so that a rotateChunk()
        // already under way can still take lock_ and finish.
        controller = std::move(vadController_);
        vadController_.reset();
        if (fallbackRotationTimer_) fallbackRotationTimer_->cancel();
        fallbackRotationTimer_.reset();
    }
    // Detached before the controller stops, so the recorder feeds it no further samples.
    streamingMicRecorder_->setOnAudioBuffer({});
    if (controller) controller->stop();
    // A detector job accepted before the stop may still be running; after this none is.
    drain(*detectorQueue_);
}

void MeetingSession::waitForChunkTranscriptions() {
    // Rotation must have been stopped first, otherwise a chunk posted after the marker would not
    // be waited for.
    drain(worker_);
}

void MeetingSession::discard() {
    {
        std::lock_guard guard(lock_);
        // Cleared first, so that a rotation starting from now on returns without touching the
        // recorder.
        isRecording_ = false;
        finished_ = true;
    }
    stopRotation();
    {
        // Waits for a rotation that had passed its recording check before the flag was cleared.
        // Chunks it or earlier rotations handed to worker_ are not cancelled; transcribeChunk()
        // removes their files when it reaches them.
        std::lock_guard rotation(rotationMutex_);
        streamingMicRecorder_->cancel();
    }
    if (auto file = systemAudioRecorder_->stop()) removeQuietly(*file);
    {
        std::lock_guard guard(lock_);
        accumulatedMicSegments_.clear();
    }
    runtimeLog::line("[meeting] recording discarded");
}

MeetingSessionResult MeetingSession::stop(StopOptions options) {
    Clock::time_point meetingStart;
    Clock::time_point endTime;
    {
        std::lock_guard guard(lock_);
        isRecording_ = false;
        finished_ = true;
        // Taken before the transcription work, so the meeting's length does not include it.
        // Without a start time the meeting begins and ends at this same moment.
        endTime = now();
        meetingStart = startTime_.value_or(endTime);
    }
    stopRotation();
    std::optional<fs::path> lastChunk;
    Clock::time_point chunkStart;
    {
        // A rotation still in progress finishes first, so the last file and the start time read
        // here belong to the same chunk.
        std::lock_guard rotation(rotationMutex_);
        lastChunk = streamingMicRecorder_->stop();
        std::lock_guard guard(lock_);
        chunkStart = currentChunkStartTime_.value_or(meetingStart);
    }
    const std::optional<fs::path> systemFile = systemAudioRecorder_->stop();
    // Chunks closed earlier may still be in transcription: their text belongs in this transcript.
    waitForChunkTranscriptions();

    // Transcribed on this thread after the queue is empty, which keeps the segments in the order
    // in which the chunks were recorded.
    if (lastChunk) {
        const double offset = secondsBetween(meetingStart, chunkStart);
        runtimeLog::line("[meeting] transcribing final mic chunk (offset=" + wholeSeconds(offset) + "s)");
        try {
            const SpeechTranscriptionResult result = services_.transcriber->transcribeChunk(*lastChunk);
            if (!result.text.empty()) {
                std::lock_guard guard(lock_);
                accumulatedMicSegments_.push_back(SpeechSegment{.start = offset, .end = offset, .text = result.text});
            }
        } catch (const std::exception& error) {
            runtimeLog::line(std::string("[meeting] final mic chunk transcription failed: ") + error.what());
        }
        removeQuietly(*lastChunk);
    }

    std::vector<SpeechSegment> systemSegments;
    // Stays empty when diarization fails or does not run, and the merge then gets no speaker
    // information.
    std::optional<std::vector<brenvo::TimedSpeakerSegment>> speakerSegments;
    std::optional<std::string> systemAudioProblem;
    if (systemFile) {
        if (!holdsAudio(*systemFile)) {
            // Said in the transcript too: the reader should not take a silent call for a quiet one.
            systemAudioProblem = "no system audio was captured";
            runtimeLog::line("[meeting] no system audio was captured");
        } else {
            runtimeLog::line("[meeting] transcribing system audio (batch)");
            try {
                systemSegments = services_.transcriber->transcribeWhole(*systemFile).segments;
                // The inner try limits the damage: a failed diarization costs the speaker
                // segments, while the text already transcribed is kept.
                try {
                    speakerSegments = services_.transcriber->diarize(*systemFile);
                } catch (const std::exception&) {
                    speakerSegments.reset();
                }
            } catch (const std::exception& error) {
                // The microphone's part of the meeting is kept; the missing part is said so.
                systemAudioProblem = error.what();
                runtimeLog::line(std::string("[meeting] system audio transcription failed, keeping the microphone "
                                             "transcript: ") +
                                 error.what());
            }
        }
        removeQuietly(*systemFile);
    }

    std::vector<SpeechSegment> micSegments;
    {
        std::lock_guard guard(lock_);
        micSegments = accumulatedMicSegments_;
    }
    runtimeLog::line("[meeting] " + std::to_string(micSegments.size()) + " mic chunks transcribed during meeting");
    std::string transcript = TranscriptFormatter::merge(micSegments, systemSegments, speakerSegments, meetingStart);
    if (systemAudioProblem) {
        // The note gets its own line after existing text, but no blank line before it when the
        // transcript is empty.
        if (!transcript.empty()) transcript += '\n';
        transcript += "[System audio could not be transcribed: " + *systemAudioProblem + "]";
    }

    std::string title = title_;
    std::string notes;
    if (options.summarize) {
        // The title comes first because the notes request takes it as input. A missing or empty
        // answer keeps the title the session was given, such as "Meeting".
        const std::optional<std::string> generated = services_.summaryClient->generateTitle(transcript, config_);
        if (generated && !generated->empty()) {
            runtimeLog::speech("[meeting] auto-generated title: " + runtimeLog::prefixCharacters(*generated, 80));
            title = *generated;
        }
        notes = services_.summaryClient->summarize(transcript, title, config_);
    } else {
        // Builds the notes from the transcript without a request, which is the path taken at quit.
        notes = MeetingSummaryClient::fallbackNotes(transcript);
    }

    MeetingSessionResult result;
    result.title = title;
    result.calendarEventID = calendarEventID_;
    result.startTime = meetingStart;
    result.endTime = endTime;
    const double duration = secondsBetween(meetingStart, endTime);
    // An end before the start, say by 2 seconds, is recorded as a duration of 0 rather than -2;
    // the two times are kept as read.
    result.durationSeconds = duration > 0 ? duration : 0;
    result.rawTranscript = std::move(transcript);
    result.formattedNotes = std::move(notes);
    return result;
}

}  // namespace kavel::app
