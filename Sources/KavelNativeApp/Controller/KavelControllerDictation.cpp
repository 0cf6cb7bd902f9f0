// KavelController: the dictation state machine, from the hotkey to the delivered text.
#include "KavelNativeApp/Controller/KavelController.h"

#include "KavelNativeApp/Controller/KavelControllerSupport.h"
#include "KavelNativeApp/Controller/WarningTexts.h"

#include <algorithm>
#include <cmath>

namespace kavel::app {

using namespace controller_support;

// Dictation --------------------------------------------------------------------------------------

void KavelController::rebuildMenu() {
    if (services_.interface->hasStatusItem()) services_.interface->rebuildMenu();
}

// Meeting control is optional, so a null `meetings` counts as no meeting and the dictation
// handlers run on.
bool KavelController::isMeetingRecording() const {
    return services_.meetings && services_.meetings->isRecording();
}

// The start tick stands for a hold or a hands-free recording from a successful start until stop or
// cancel clears it. Hands-free recording has to be read from the tick, because `handleToggleStart`
// never moves `appState_` to recording. Once `handleStop` has passed on to transcribing, none of
// the three holds, so the dictation no longer counts as under way.
bool KavelController::isDictationUnderWay() const {
    return dictationStartedTick_.has_value() || isNemotronStreaming_ ||
           appState_.dictationState() == DictationState::preparing;
}

bool KavelController::isBackendReady() const {
    return appState_.transcriptionReadiness().kind == TranscriptionReadiness::Case::ready;
}

// Without a number the suppression is open-ended (`time_point::max()`), which is what both start
// handlers ask for since a dictation's length is unknown; `storeAndDeliver` later replaces it with
// a deadline 15 seconds ahead.
void KavelController::suppressMeetingDetection(std::optional<double> seconds) {
    if (!services_.meetings) return;
    services_.meetings->suppressDetectionUntil(
        seconds ? services_.main->now() +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds))
                : Clock::time_point::max());
}

void KavelController::warning(const std::string& text) {
    services_.indicator->showWarning(text, WarningTexts::warningIcon, 2.5);
}

void KavelController::setState(DictationState state) {
    // Indexed by the numeric value of `DictationState`, so the words must stay in the enum's order
    // and a new state needs its word here, or the lookup reads past the array.
    static const char* const words[] = {"Idle", "Preparing", "Recording", "Transcribing"};
    if (services_.interface->hasStatusItem())
        services_.interface->setStatusTitle(std::string("Status: ") + words[static_cast<int>(state)]);
    appState_.setDictationState(state);
    services_.indicator->setState(state, config_);
}

void KavelController::showTranscriptionNotReadyWarning() {
    const auto& readiness = appState_.transcriptionReadiness();
    std::string text;
    switch (readiness.kind) {
        case TranscriptionReadiness::Case::downloading: {
            const double percent = readiness.fraction * 100.0;
            // Truncates instead of rounding, so 0.427 shows 42 and 0.999 shows 99, not 100. The
            // clamp comes before the cast because converting a double that does not fit into
            // `long` is undefined; infinities and NaN become 0.
            const long whole =
                std::isfinite(percent) ? static_cast<long>(std::trunc(std::clamp(percent, -1e9, 1e9))) : 0;
            text = WarningTexts::downloading(whole);
            break;
        }
        case TranscriptionReadiness::Case::failed:
            text = WarningTexts::setupFailed;
            break;
        case TranscriptionReadiness::Case::notDownloaded:
            text = WarningTexts::setupNotStarted;
            break;
        case TranscriptionReadiness::Case::warmingUp:
            text = WarningTexts::warmingUp;
            break;
        // The callers here ask only after `isBackendReady()` said no; this case serves a caller
        // that comes while the backend is already ready.
        case TranscriptionReadiness::Case::ready:
            text = WarningTexts::gettingReady;
            break;
    }
    services_.indicator->showWarning(text, WarningTexts::notReadyIcon, 2.5);
}

void KavelController::showRecorderStartFailure() {
    // The held key must not end in silence: say why nothing records. Without a sound server the
    // microphone reads as missing, and the pages say the same once they learn it.
    const PermissionReadiness readiness = currentPermissionReadiness();
    // The reading is published before the menu is rebuilt and is also the one that picks the
    // warning, so the pages and the warning rest on the same answer.
    appState_.setPermissionReadiness(readiness);
    rebuildMenu();
    warning(readiness.microphone == PermissionState::granted ? WarningTexts::microphoneFailed
                                                             : WarningTexts::noSoundServer);
}

// Must run before the text exists, while the user's own window is still in front. If neither the
// frontmost nor the last external application qualifies, `pasteTargetApp_` keeps its value;
// `deliverTranscription` checks the target again before it pastes.
void KavelController::rememberPasteTargetApp() {
    auto& delivery = *services_.delivery;
    if (auto front = delivery.frontmostApplication(); front && delivery.isExternalTarget(*front)) {
        pasteTargetApp_ = front;
        // The frontmost application seen here is also the last external one, also without an
        // activation observer; a cancel that clears the paste target (a stray key release while
        // transcribing) then still finds where the text belongs.
        lastExternalApp_ = front;
    } else if (lastExternalApp_ && delivery.isExternalTarget(*lastExternalApp_))
        pasteTargetApp_ = lastExternalApp_;
}

void KavelController::installPowerProvider() {
    // The provider is held by the indicator and may be called after the controller is gone, so it
    // captures the recorder by shared pointer and the liveness token weakly, never `this`. Once
    // the token has expired it returns -160 without asking the recorder.
    auto weak = std::weak_ptr<Alive>(alive_);
    auto recorder = services_.recorder;
    services_.indicator->setPowerProvider(
        [weak, recorder] { return weak.lock() ? recorder->currentPower() : -160.0f; });
}

// Readies the recorder ahead of `handleStart`, which calls only `start()`. A failure here goes to
// the log and back to idle without a warning. On success the preparing state alone makes
// `isDictationUnderWay()` true, as no start tick exists yet.
void KavelController::handlePrepare() {
    if (isMeetingRecording()) return;
    if (!isBackendReady()) {
        showTranscriptionNotReadyWarning();
        setState(DictationState::idle);
        return;
    }
    logLine("[kavel-native] prepare");
    try {
        services_.recorder->prepare();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] recorder prepare failed: ") + error.what());
        setState(DictationState::idle);
        return;
    }
    setState(DictationState::preparing);
}

void KavelController::handleStart() {
    if (isMeetingRecording()) return;
    if (!isBackendReady()) {
        showTranscriptionNotReadyWarning();
        return;
    }
    // This backend is only offered hands-free, through `handleToggleStart`. The recorder is
    // cancelled because `handlePrepare` may already have readied it for this hold.
    if (selectedBackend_.backend == "nemotron") {
        services_.recorder->cancel();
        logLine("[kavel-native] hold-to-talk blocked for Nemotron, showing warning");
        services_.indicator->showWarning(WarningTexts::nemotronHandsFree, WarningTexts::handsFreeIcon, 2.5);
        return;
    }
    logLine("[kavel-native] recording start");
    suppressMeetingDetection(std::nullopt);
    // Taken before the recorder starts, so the target is the application in front at the key
    // press; the failure path below clears it again.
    rememberPasteTargetApp();
    try {
        services_.recorder->start();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] recorder start failed: ") + error.what());
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        showRecorderStartFailure();
        return;
    }
    // Two clocks on purpose: the wall-clock time is what the database row stores, while the tick
    // comes from the main executor's clock, the same one `handleStop` reads to measure the
    // duration.
    dictationStartedAt_ = SystemClock::now();
    dictationStartedTick_ = services_.main->now();
    beginSpeculativeTranscriptionSession();
    installPowerProvider();
    setState(DictationState::recording);
    // Comes last because the watch captures `dictationSessionID_` as it stands after the session
    // has begun, and later acts only while the state is recording.
    scheduleHoldLimit();
}

void KavelController::scheduleHoldLimit() {
    // The file may hold any number; the limit is one the Settings slider can show.
    const double setting = config_.maxHoldDurationSeconds;
    // 5 becomes 15, 600 becomes 180, and NaN or an infinity becomes 90, since clamping a NaN would
    // not yield a usable limit.
    const double limit = std::isfinite(setting) ? std::clamp(setting, 15.0, 180.0) : 90.0;
    const auto due =
        services_.main->now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    watchHoldLimit(dictationSessionID_, due, limit);
}

// Waits for the time left, and arms itself again if the timer came too soon. With a 90 s limit and
// a timer 5% early, the block runs at 85.5 s, finds itself before `due` and waits the remaining
// 4.5 s. `due` is carried along unchanged, so repeated waits do not push the limit out.
void KavelController::watchHoldLimit(int64_t session, Clock::time_point due, double limit) {
    const double left = std::chrono::duration<double>(due - services_.main->now()).count();
    onMainAfter(std::max(0.0, left), [this, session, due, limit] {
        // A hold ended by now has moved the session on; a hands-free dictation is no hold.
        if (session != dictationSessionID_ || appState_.dictationState() != DictationState::recording) return;
        // The main loop's timers may fire a little early (Qt's by up to 5%).
        if (services_.main->now() < due) {
            watchHoldLimit(session, due, limit);
            return;
        }
        logLine("[kavel-native] hold reached the max hold duration (" + oneDecimal(limit) + "s)");
        warning(WarningTexts::holdLimitReached(static_cast<long>(limit)));
        // When `releaseHold()` returns false the stop is made here, so the recording still ends at
        // its limit.
        if (!services_.hotkey->releaseHold()) handleStop();
    });
}

void KavelController::copyWithoutPaste(const std::string& text) {
    logLine("[kavel-native] the dictation key's release is no longer seen: the text is left on the clipboard");
    // Only copies, and drops the paste target so that the next dictation does not inherit it.
    services_.delivery->copyOnly(text);
    pasteTargetApp_.reset();
    warning(WarningTexts::noTarget);
}

void KavelController::deliverAwaitedText() {
    if (!textAwaitingKeyUp_) return;
    // The text is taken out and the optional reset before delivery, so a second call finds nothing
    // and cannot paste twice. The reset is needed because moving from the string leaves the
    // optional engaged.
    const std::string text = std::move(*textAwaitingKeyUp_);
    textAwaitingKeyUp_.reset();
    deliverTranscription(text);
}

// Starts a hands-free dictation. False tells the caller that nothing was started: a meeting
// records, the backend is not ready, or the recorder threw.
bool KavelController::handleToggleStart() {
    if (isMeetingRecording()) return false;
    if (!isBackendReady()) {
        showTranscriptionNotReadyWarning();
        return false;
    }
    logLine("[kavel-native] toggle dictation start");
    suppressMeetingDetection(std::nullopt);
    rememberPasteTargetApp();
    if (selectedBackend_.backend == "nemotron") {
        startNemotronStreaming();
        return true;
    }
    try {
        // Both steps run here under one `try`, as hands-free does not rely on an earlier
        // `handlePrepare`; a failure of either is cleaned up and shown in the same way.
        services_.recorder->prepare();
        services_.recorder->start();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] toggle start failed: ") + error.what());
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        showRecorderStartFailure();
        return false;
    }
    dictationStartedAt_ = SystemClock::now();
    dictationStartedTick_ = services_.main->now();
    beginSpeculativeTranscriptionSession();
    installPowerProvider();
    services_.indicator->setIsToggleDictation(true);
    // Goes straight to the indicator rather than through `setState()`, so `appState_` does not
    // become recording. No hold limit is scheduled either, and a watch left from an earlier hold
    // sees a state other than recording and does nothing.
    services_.indicator->setState(DictationState::recording, config_);
    return true;
}

void KavelController::handleCancel() {
    // A meeting keeps the key from starting a dictation; one that began before the meeting ends as usual.
    if (isMeetingRecording() && !isDictationUnderWay()) return;
    logLine("[kavel-native] cancel");
    if (isNemotronStreaming_) cancelNemotronStreaming();
    // Cancelling reaches the recorder and the live stream, but not a recognition already running
    // in the background: its result is still stored and delivered, with `lastExternalApp_` as the
    // target once the paste target is cleared.
    services_.recorder->cancel();
    endSpeculativeTranscriptionSession(true);
    dictationStartedAt_.reset();
    dictationStartedTick_.reset();
    pasteTargetApp_.reset();
    setState(DictationState::idle);
}

void KavelController::handleStop() {
    if (isMeetingRecording() && !isDictationUnderWay()) return;
    logLine("[kavel-native] stop");
    // A stop without a recorded start falls back to now, which gives a duration near zero, so such
    // audio is dropped by the short-recording check below.
    const auto startedAt = dictationStartedAt_.value_or(SystemClock::now());
    const auto startedTick = dictationStartedTick_.value_or(services_.main->now());
    dictationStartedAt_.reset();
    dictationStartedTick_.reset();
    const int64_t sessionID = dictationSessionID_;
    // Session, candidate and attempt count are copied first, because ending the session with
    // `true` clears the candidate that `finishTranscription` may want to reuse.
    const auto candidate = latestSpeculativeCandidate_;
    const int attempts = speculativeAttemptCount_;
    endSpeculativeTranscriptionSession(true);

    // The live stream has its own final stop, so this path leaves before the recorder is asked for
    // samples.
    if (isNemotronStreaming_) {
        finishNemotronStreaming(startedAt, startedTick);
        return;
    }
    const auto t0 = Steady::now();
    std::optional<std::vector<float>> samples = services_.recorder->stop();
    if (!samples || samples->empty()) {
        logLine("[kavel-native] stop without audio samples");
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        return;
    }
    const double samplesReadyMs = millisecondsSince(t0);
    // Measured after `stop()` has returned, so the time the recorder needs to stop is included;
    // `max` keeps a negative difference out of the stored duration.
    const double duration = std::max(0.0, std::chrono::duration<double>(services_.main->now() - startedTick).count());
    // A 0.2 s tap is dropped without a warning, exactly 0.3 s is kept. The audio is overwritten
    // here since it never reaches `finishTranscription`, which clears it on the other paths.
    if (duration < 0.3) {
        logLine("[kavel-native] discarded short recording");
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        zeroOut(*samples);
        return;
    }
    // Set before the hand-over, because a reused candidate is delivered within the call and
    // returns the state to idle; setting it afterwards would leave the state at transcribing.
    setState(DictationState::transcribing);
    finishTranscription(std::move(*samples), candidate, sessionID, attempts, startedAt, duration, samplesReadyMs);
}

void KavelController::finishTranscription(std::vector<float> samples,
                                          std::optional<SpeculativeTranscriptionCandidate> candidate, int64_t sessionID,
                                          int attempts, SystemClock::time_point startedAt, double duration,
                                          double samplesReadyMs) {
    // A speculative text that covers nearly all of the recording is used at once, without another
    // recognition. For 48,000 samples the lag may be up to 6,400, so a candidate made at 42,000
    // (lag 6,000) qualifies and one made at 41,000 (lag 7,000) does not. `used` implies that the
    // candidate is present.
    const SpeculativeReuse reuse = speculativeReuse(candidate, sessionID, samples.size());
    if (reuse.used) {
        const size_t count = samples.size();
        storeAndDeliver(candidate->text, startedAt, duration, samplesReadyMs, 0.0, true, attempts, reuse.lagSamples,
                        count);
        zeroOut(samples);
        logLine("[kavel-native] dictation buffers cleared from memory");
        return;
    }
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    // The outer callback runs on the background thread, so it uses only this copy of the executor
    // and posts on. `this` is touched in the inner block alone, on the main thread and after the
    // token check; without a live controller only the samples are cleared.
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    transcribeInBackground(shared, [=, this](std::optional<std::string> text, std::string failure, double inferenceMs) {
        main->post([=, this] {
            if (!weak.lock()) {
                zeroOut(*shared);
                return;
            }
            if (!text) {
                logLine("[kavel-native] transcription failed: " + failure);
                pasteTargetApp_.reset();
                warning(WarningTexts::transcriptionFailed);
                setState(DictationState::idle);
            } else {
                // Text that is empty after trimming is neither stored nor delivered; only the
                // timing line is written.
                const std::string clean = trimmed(*text);
                if (clean.empty()) {
                    logLine("[kavel-native] dictation timing: backend=" + selectedBackend_.label + ", samplesReady=" +
                            oneDecimal(samplesReadyMs) + "ms, inference=" + oneDecimal(inferenceMs) +
                            "ms, paste=0.0ms, total=" + oneDecimal(samplesReadyMs + inferenceMs) +
                            "ms, speculativeUsed=false, speculativeAttempts=" + std::to_string(attempts) +
                            ", speculativeLagSamples=" + std::to_string(reuse.lagSamples) +
                            ", speculationTier=" + speculationTier(shared->size()) + " (empty result)");
                    setState(DictationState::idle);
                } else {
                    storeAndDeliver(clean, startedAt, duration, samplesReadyMs, inferenceMs, false, attempts,
                                    reuse.lagSamples, shared->size());
                }
            }
            // Has to come after the branches above, which read `shared->size()`: clearing sets the
            // size to 0, and each log would then name the "short" tier.
            zeroOut(*shared);
            logLine("[kavel-native] dictation buffers cleared from memory");
        });
    });
}

void KavelController::transcribeInBackground(
    std::shared_ptr<std::vector<float>> samples,
    std::function<void(std::optional<std::string> text, std::string failure, double inferenceMs)> done) {
    auto runtime = services_.runtime;
    // Backend, language mode and words are copied on the calling thread, so the background task
    // reads no controller member and a settings change during recognition does not affect it.
    const RuntimeBackend backend = runtimeBackend();
    const bool multilingual = config_.multilingualTranscription;
    const SerializedCustomWords words = serializedCustomWords();
    services_.background->post([=, done = std::move(done)] {
        const auto start = Steady::now();
        std::optional<std::string> text;
        std::string failure;
        // A thrown error leaves `text` empty and travels as `failure`, so `done` is still called
        // and the dictation can leave the transcribing state.
        try {
            text = runtime->transcribeDictation(*samples, backend, multilingual, words);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done(std::move(text), std::move(failure), millisecondsSince(start));
    });
}

void KavelController::storeAndDeliver(const std::string& text, SystemClock::time_point startedAt, double duration,
                                      double samplesReadyMs, double inferenceMs, bool speculativeUsed, int attempts,
                                      int64_t lag, size_t sampleCount) {
    // Stored before anything is refreshed, so the history window and `AppState` can pick up the
    // new row. If the insert throws, the text still goes on to delivery.
    try {
        services_.dictationStore->insertDictation(text, duration, "", startedAt, SystemClock::now());
    } catch (const std::exception&) {
    }
    const auto t3 = Steady::now();
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
    // Three ways out: the key is known to be down, so the text is parked for
    // `deliverAwaitedText()`; its release can no longer be seen, so the text is only copied;
    // otherwise it is delivered now.
    if (services_.hotkey->keyDownAfterEndedHold()) {
        // A hold ended at its limit while the key is still down: a paste now would reach the
        // target with that key held (Ctrl+Alt+V for Left Alt), so it waits for the release.
        logLine("[kavel-native] paste waits for the dictation key's release");
        textAwaitingKeyUp_ = text;
    } else if (services_.hotkey->endedHoldKeyUnwatched()) {
        copyWithoutPaste(text);
    } else {
        deliverTranscription(text);
    }
    // Counts from before the menu and history refresh, so "paste" covers those too, and for a
    // parked text it holds no paste at all. With 12 ms for samples, 340 ms inference and 25 ms
    // here, the total reads 377.0 ms; a reused candidate counts 0 ms inference.
    const double pasteMs = millisecondsSince(t3);
    logLine("[kavel-native] dictation timing: backend=" + selectedBackend_.label +
            ", samplesReady=" + oneDecimal(samplesReadyMs) + "ms, inference=" + oneDecimal(inferenceMs) +
            "ms, paste=" + oneDecimal(pasteMs) + "ms, total=" + oneDecimal(samplesReadyMs + inferenceMs + pasteMs) +
            "ms, speculativeUsed=" + (speculativeUsed ? "true" : "false") +
            ", speculativeAttempts=" + std::to_string(attempts) + ", speculativeLagSamples=" + std::to_string(lag) +
            ", speculationTier=" + speculationTier(sampleCount));
    setState(DictationState::idle);
    // Replaces the open-ended suppression set at the start, so meeting detection can come back 15
    // seconds after the text was handled.
    suppressMeetingDetection(15.0);
}

void KavelController::deliverTranscription(const std::string& text) {
    auto& delivery = *services_.delivery;
    PasteResult result;
    if (config_.autoPaste) {
        // The target is checked again because time has passed since it was remembered, more so for
        // a text that waited for the key. The order is the application of this dictation, then the
        // last external one, then no named target.
        if (pasteTargetApp_ && delivery.isExternalTarget(*pasteTargetApp_))
            result = delivery.paste(text, pasteTargetApp_);
        else if (lastExternalApp_ && delivery.isExternalTarget(*lastExternalApp_))
            result = delivery.paste(text, lastExternalApp_);
        else
            result = delivery.paste(text, std::nullopt);
    } else {
        result = delivery.copyOnly(text);
    }
    // Cleared whatever the result, so the next dictation starts without this one's target.
    pasteTargetApp_.reset();
    const char* outcome = nullptr;
    switch (result) {
        case PasteResult::nothingToPaste:
            outcome = WarningTexts::nothingToPaste;
            break;
        case PasteResult::accessibilityRequired:
            // The failed paste shows that the permission is missing, so the readiness is read
            // afresh and published before the warning appears.
            appState_.setPermissionReadiness(currentPermissionReadiness());
            rebuildMenu();
            outcome = WarningTexts::accessibilityRequired;
            break;
        case PasteResult::noTarget:
            outcome = WarningTexts::noTarget;
            break;
        case PasteResult::activationFailed:
            outcome = WarningTexts::activationFailed;
            break;
        case PasteResult::simulationFailed:
            outcome = WarningTexts::simulationFailed;
            break;
        // Success leaves `outcome` null and shows no warning.
        case PasteResult::copied:
        case PasteResult::pasted:
            break;
    }
    if (outcome) warning(outcome);
}

SerializedCustomWords KavelController::serializedCustomWords() const {
    SerializedCustomWords words;
    for (const auto& entry : config_.customWords) {
        std::map<std::string, std::string> item{{"word", entry.word}};
        // The key is left out when there is no replacement, which keeps "none" distinct from an
        // empty replacement text.
        if (entry.replacement) item["replacement"] = *entry.replacement;
        words.push_back(std::move(item));
    }
    return words;
}

void KavelController::zeroOut(std::vector<float>& samples) {
    // Overwritten before `clear()`, which only sets the size to 0 and would leave the recorded
    // values in the vector's buffer.
    std::fill(samples.begin(), samples.end(), 0.0f);
    samples.clear();
}

const char* KavelController::speculationTier(size_t sampleCount) {
    // The bounds match those of the reuse rule: 15,999 samples are "short", 16,000 and 79,999
    // "medium", 80,000 "long". Change both together, or the logged tier no longer tells which lag
    // limit applied.
    return sampleCount < 16000 ? "short" : sampleCount < 80000 ? "medium" : "long";
}

}  // namespace kavel::app
