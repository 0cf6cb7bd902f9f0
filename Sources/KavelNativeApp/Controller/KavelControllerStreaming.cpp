// KavelController: speculative transcription while the key is held, and live streaming dictation.
#include "KavelNativeApp/Controller/KavelController.h"

#include "KavelNativeApp/Controller/KavelControllerSupport.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>

namespace kavel::app {

using namespace controller_support;

namespace {

size_t characterCount(const std::string& text) {
    return static_cast<size_t>(platform::text::characterCount(text));
}

// The text after its first `count` user-perceived characters.
std::string dropCharacters(const std::string& text, size_t count) {
    // The split is by whole grapheme clusters, so the cut can't fall inside a multi-byte character
    // or between a letter and its combining accent.
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    std::string rest;
    // When count is at or past the end the loop doesn't run and the result is empty, so a
    // transcript shorter than the typed text yields nothing to type.
    for (size_t i = count; i < characters.size(); ++i) rest += characters[i];
    return rest;
}

}  // namespace

// Speculative transcription ----------------------------------------------------------------------

KavelController::SpeculativeReuse KavelController::speculativeReuse(
    const std::optional<SpeculativeTranscriptionCandidate>& candidate, int64_t sessionID, size_t finalSampleCount) {
    // A candidate counts only for the session that produced it, so text left over from an earlier
    // dictation can't be taken as the result of this one.
    if (!candidate || candidate->sessionID != sessionID || candidate->text.empty()) return {};
    // The lag is the number of samples recorded after the candidate's copy was taken. It is
    // clamped at zero in case the candidate covers more samples than the final count.
    const int64_t lag = std::max<int64_t>(0, static_cast<int64_t>(finalSampleCount) - candidate->sampleCount);
    // Longer recordings tolerate a larger uncovered tail. With 100000 final samples the limit is
    // 9600: a candidate at 92000 lags by 8000 and is reusable, one at 90000 lags by 10000 and is
    // not.
    const int64_t limit = finalSampleCount < 16000 ? 4800 : finalSampleCount < 80000 ? 6400 : 9600;
    return {lag <= limit, lag};
}

void KavelController::beginSpeculativeTranscriptionSession() {
    // Speculation runs for the qwen backend alone. For other backends the old session is closed
    // and its candidate dropped, so nothing stale remains to be reused.
    if (selectedBackend_.backend != "qwen") {
        endSpeculativeTranscriptionSession(true);
        return;
    }
    if (speculativeTranscriptionTask_) speculativeTranscriptionTask_->cancel();
    // Cancelling stops a wake that is still waiting, while the new number makes a transcription
    // already under way discard its result when it comes back to the main thread.
    ++dictationSessionID_;
    latestSpeculativeCandidate_.reset();
    speculativeAttemptCount_ = 0;
    scheduleSpeculativeWake(dictationSessionID_, 0);
}

// Raising the session number is what invalidates work in flight. A candidate kept with
// clearCandidate false still carries the old number, so speculativeReuse matches it only if the
// caller passes the number from before this call.
void KavelController::endSpeculativeTranscriptionSession(bool clearCandidate) {
    if (speculativeTranscriptionTask_) speculativeTranscriptionTask_->cancel();
    speculativeTranscriptionTask_.reset();
    ++dictationSessionID_;
    speculativeAttemptCount_ = 0;
    if (clearCandidate) latestSpeculativeCandidate_.reset();
}

void KavelController::scheduleSpeculativeWake(int64_t sessionID, size_t lastAttempted) {
    const size_t count = services_.recorder->currentSampleCount();
    // Wakes get closer together as the recording grows: 50000 samples give a 0.45 second wait,
    // 80000 or more give 0.25.
    const double sleep = count < 16000 ? 0.7 : count < 80000 ? 0.45 : 0.25;
    onMainAfter(
        sleep, [this, sessionID, lastAttempted] { speculativeWake(sessionID, lastAttempted); },
        &speculativeTranscriptionTask_);
}

void KavelController::speculativeWake(int64_t sessionID, size_t lastAttempted) {
    // Returning without scheduling another wake is how the chain ends once dictation has stopped
    // or a newer session has begun.
    if (!dictationStartedAt_ || sessionID != dictationSessionID_) return;
    std::vector<float> copy = services_.recorder->currentSamples();
    const size_t n = copy.size();
    // An attempt needs enough new audio since the last one. With 20000 samples already tried,
    // 28000 is too few (8000 of 9600) and 30000 goes ahead; from 80000 samples on, 6400 new ones
    // suffice. The std::min below keeps the unsigned subtraction from wrapping if the recorder
    // holds fewer samples than were last tried.
    const size_t needed = n < 80000 ? 9600 : 6400;
    if (n < 16000 || n - std::min(n, lastAttempted) < needed) {
        // This path gives up the audio copy without transcribing it, so it is zeroed here; the
        // other path zeroes it in the transcription callback.
        zeroOut(copy);
        scheduleSpeculativeWake(sessionID, lastAttempted);
        return;
    }
    const int attempt = ++speculativeAttemptCount_;
    const std::string tier = n < 80000 ? "medium" : "long";
    // The callback shares ownership of the samples, so they are still there to be zeroed when it
    // runs. From here on use n, since copy has been moved from.
    auto shared = std::make_shared<std::vector<float>>(std::move(copy));
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    transcribeInBackground(shared, [=, this](std::optional<std::string> text, std::string failure, double inferenceMs) {
        zeroOut(*shared);
        main->post([=, this] {
            if (!weak.lock() || sessionID != dictationSessionID_) return;  // the session ended meanwhile
            if (!text) {
                logLine("[kavel-native] speculative dictation attempt #" + std::to_string(attempt) +
                        " failed on tier=" + tier + ": " + failure);
            } else if (const std::string clean = trimmed(*text); !clean.empty()) {
                // The count stored is n, taken when the audio was copied, not the recorder's count
                // now. speculativeReuse depends on this to measure what was said during the
                // transcription.
                latestSpeculativeCandidate_ = SpeculativeTranscriptionCandidate{
                    sessionID, clean, static_cast<int64_t>(n), services_.main->now(), tier};
                const double age = std::chrono::duration<double, std::milli>(services_.main->now() -
                                                                             latestSpeculativeCandidate_->completedAt)
                                       .count();
                logLine("[kavel-native] speculative dictation attempt #" + std::to_string(attempt) + ": tier=" + tier +
                        ", sampleCount=" + std::to_string(n) + ", inference=" + oneDecimal(inferenceMs) +
                        "ms, cachedAge=" + oneDecimal(age) + "ms");
            } else {
                logLine("[kavel-native] speculative dictation attempt #" + std::to_string(attempt) + ": tier=" + tier +
                        ", empty result (" + oneDecimal(inferenceMs) + "ms)");
            }
            // The next wake is scheduled after a failed or empty attempt too, and an earlier
            // candidate survives both. Because it is scheduled only once the result is in, a
            // session runs one transcription at a time, and passing n prevents a retry on the same
            // audio.
            scheduleSpeculativeWake(sessionID, n);
        });
    });
}

// Live streaming dictation -----------------------------------------------------------------------

std::string KavelController::previousStreamText() const {
    std::lock_guard lock(streamTextLock_);
    return previousStreamText_;
}

// Returns what is still to be typed for a full transcript. After "hello", "hello wor" gives "
// wor". After "hello word", the revised "hallo world!" is no extension, so its first 10 characters
// are skipped and "d!" is returned; text already typed stays as it is.
std::string KavelController::takeNewStreamPiece(const std::string& transcript) {
    std::lock_guard lock(streamTextLock_);
    // What extends the typed text is typed after its code points, so an accent or the second half
    // of a flag that grows the last character is typed too; a revised ending is counted in whole
    // characters, so it never types half of one.
    const std::string piece = transcript.starts_with(previousStreamText_)
                                  ? transcript.substr(previousStreamText_.size())
                                  : dropCharacters(transcript, characterCount(previousStreamText_));
    // A transcript that shrinks leaves the record alone. After "hello there", "hello the" yields
    // nothing and the longer text is kept, so a following "hello there you" types just " you".
    if (!piece.empty()) previousStreamText_ = transcript;
    return piece;
}

void KavelController::startNemotronStreaming() {
    // Set before the background work is posted, so that a stop arriving while the transcriber is
    // still being made can clear it and be noticed below.
    isNemotronStreaming_ = true;
    {
        std::lock_guard lock(streamTextLock_);
        previousStreamText_.clear();
    }
    // Two clocks are read: the system time dates the stored dictation, and the main queue's tick
    // measures its duration, so a change of the system time doesn't distort the length.
    dictationStartedAt_ = SystemClock::now();
    dictationStartedTick_ = services_.main->now();
    services_.indicator->setIsToggleDictation(true);
    services_.indicator->setState(DictationState::recording, config_);
    logLine("[kavel-native] Nemotron streaming toggle mode active");
    auto runtime = services_.runtime;
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    services_.background->post([this, runtime, main, weak] {
        std::shared_ptr<LiveDictation> live;
        try {
            live = runtime->makeLiveDictation();
        } catch (const std::exception& error) {
            logLine(std::string("[kavel-native] Nemotron streaming unavailable: ") + error.what());
        }
        main->post([this, weak, live, main] {
            // A transcriber that could not be made arrives as null and is not stored, so
            // finishNemotronStreaming later takes its "controller not ready" branch.
            if (!weak.lock() || !live) return;
            logLine("[kavel-native] got Nemotron transcriber");
            // The handler is installed before start() so that the first partial has somewhere to
            // go. The new piece is worked out inside the handler, and the typing is posted to the
            // main queue.
            live->setOnPartialText([this, weak, main](const std::string& transcript) {
                if (!weak.lock()) return;
                const std::string piece = takeNewStreamPiece(transcript);
                logLine("[kavel-native] streaming partial: +\"" + piece + "\" (total " +
                        std::to_string(characterCount(transcript)) + " chars)");
                if (!piece.empty())
                    main->post([this, weak, piece] {
                        if (weak.lock()) services_.delivery->typeText(piece);
                    });
            });
            if (!isNemotronStreaming_) return;  // stopped while the transcriber was being obtained
            streamingDictationController_ = live;
            live->start();
            logLine("[kavel-native] Nemotron streaming controller started");
        });
    });
}

void KavelController::finishNemotronStreaming(SystemClock::time_point startedAt, Clock::time_point startedTick) {
    isNemotronStreaming_ = false;
    std::string text;
    // After a short press the transcriber may not have arrived yet. The flag cleared above then
    // keeps the pending block from starting it.
    if (streamingDictationController_) {
        text = streamingDictationController_->stop();
        logLine("[kavel-native] Nemotron streaming stop, got " + std::to_string(characterCount(text)) + " chars");
    } else {
        logLine("[kavel-native] Nemotron streaming stop, controller not ready (short press)");
    }
    streamingDictationController_.reset();
    {
        // The typed text is cleared after stop(). Were it cleared first, a partial delivered
        // before stop() returned would look entirely new and be typed a second time.
        std::lock_guard lock(streamTextLock_);
        previousStreamText_.clear();
    }
    const double duration = std::max(0.0, std::chrono::duration<double>(services_.main->now() - startedTick).count());
    const std::string result = trimmed(services_.runtime->filterFillerWords(text));
    if (!result.empty()) {
        try {
            // A store that throws must not prevent the steps below, which return the controller to
            // idle.
            services_.dictationStore->insertDictation(result, duration, "", startedAt, SystemClock::now());
        } catch (const std::exception&) {
        }
    }
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
    setState(DictationState::idle);
    suppressMeetingDetection(15.0);
    logLine("[kavel-native] Nemotron streaming done (" + oneDecimal(duration) + "s)");
}

// Stops like finishNemotronStreaming but throws the transcript away and stores nothing. It leaves
// the dictation state and start time alone, so those are up to the caller.
void KavelController::cancelNemotronStreaming() {
    isNemotronStreaming_ = false;
    if (streamingDictationController_) (void)streamingDictationController_->stop();
    streamingDictationController_.reset();
    // Taken after stop(), because the partial-text handler takes the same lock; holding it while
    // stop() waited for a running handler would deadlock.
    std::lock_guard lock(streamTextLock_);
    previousStreamText_.clear();
}

}  // namespace kavel::app
