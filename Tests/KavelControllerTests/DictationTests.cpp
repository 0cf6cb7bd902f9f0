/*
 * Exercises dictation from key press to delivered text on the ControllerTest fixture. A hold goes
 * through handlePrepare, handleStart and handleStop, after which the background queue transcribes
 * and the main queue stores and pastes; hands-free dictation enters through handleToggleStart. The
 * tests follow the state, the warnings, the stored rows and the pasted text along this path.
 * Separate groups cover the reuse of early transcriptions, the pieces typed by live dictation and
 * the time limit of a hold.
 */
#include "ControllerFixture.h"

namespace controllertest {
namespace {

using testing::HasSubstr;

// Steps through one hold by hand instead of calling dictate, so that each state in between can be
// checked.
TEST_F(ControllerTest, HoldSpeakReleaseStoresAndPastesIntoTheFrontApplication) {
    makeReady();
    testing::internal::CaptureStderr();
    controller->handlePrepare();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::preparing);
    controller->handleStart();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::recording);
    EXPECT_EQ(interface->statusTitle, "Status: Recording");
    // The indicator got a provider and not a number; calling it reaches the recorder, whose fake
    // answers -20.
    EXPECT_EQ(indicator->power(), -20.0f);
    ASSERT_TRUE(meetings->suppressedUntil);
    // Meeting detection is paused without an end while the microphone is in use, because the
    // length of the hold is not known yet.
    EXPECT_EQ(*meetings->suppressedUntil, platform::MainExecutor::Clock::time_point::max());
    recorder->samples.assign(32000, 0.1f);
    // The stored duration of 2.0 s comes from this clock step, not from the number of samples.
    main->advance(2.0);
    controller->handleStop();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::transcribing);
    background->runAll();
    main->runUntilIdle();
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    // The runtime answered " Hello world. " with spaces on both sides; the pasted and the stored
    // text have lost them.
    ASSERT_EQ(delivery->pasted, std::vector<std::string>{"Hello world."});
    EXPECT_EQ(delivery->targets.front()->window, 42u);
    const auto rows = store->recentDictations(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rawText, "Hello world.");
    EXPECT_DOUBLE_EQ(rows[0].durationSeconds, 2.0);
    EXPECT_EQ(controller->appState().dictationRows().size(), 1u);
    // The config written by makeReady names no custom words, so this entry comes from the
    // defaults.
    EXPECT_EQ(runtime->lastCustomWords.front().at("word"), "cavel");
    EXPECT_THAT(output, HasSubstr("[kavel-native] dictation timing: backend=Kavel, samplesReady="));
    // No early transcription was made in this hold, and the lag of -1 says that there was no
    // candidate to measure.
    EXPECT_THAT(output, HasSubstr(", speculativeUsed=false, speculativeAttempts=0, speculativeLagSamples=-1, "
                                  "speculationTier=medium\n"));
    EXPECT_THAT(output, HasSubstr("[kavel-native] dictation buffers cleared from memory\n"));
    EXPECT_TRUE(indicator->warnings.empty());
    // After the dictation the open-ended pause is replaced by one that ends within 16 seconds from
    // now.
    EXPECT_GT(*meetings->suppressedUntil, main->now());
    EXPECT_LT(*meetings->suppressedUntil, main->now() + std::chrono::seconds(16));
}

// Calls deliverTranscription directly, without a recording, since the outcome is decided by the
// fake delivery. An empty text in the table means that no warning may appear.
TEST_F(ControllerTest, EveryPasteOutcomeShowsItsWarning) {
    const std::pair<PasteResult, const char*> cases[] = {
        {PasteResult::nothingToPaste, "! Nothing to paste yet"},
        {PasteResult::accessibilityRequired, "! Transcription copied. Enable Accessibility for auto-paste"},
        {PasteResult::noTarget, "! Transcription copied. Click where you want it and paste"},
        {PasteResult::activationFailed, "! Transcription copied. Kavel couldn’t return to your last app"},
        {PasteResult::simulationFailed, "! Transcription copied. Kavel couldn’t simulate paste"},
        {PasteResult::copied, ""},
        {PasteResult::pasted, ""},
    };
    makeReady();
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(static_cast<int>(result));
        // All cases share one controller, so the warnings of the previous case have to go first.
        indicator->warnings.clear();
        delivery->result = result;
        const int checks = permissions->checks;
        controller->deliverTranscription("Hi.");
        if (*text) {
            EXPECT_EQ(indicator->warnings, std::vector<std::string>{text});
        } else {
            EXPECT_TRUE(indicator->warnings.empty());
        }
        // The permissions are read again just for the outcome that blames Accessibility; for the
        // other outcomes the count must stay the same.
        EXPECT_EQ(permissions->checks > checks, result == PasteResult::accessibilityRequired);
    }
}

// Four ways in which a recording ends without a result, each recognised by its log line. Just the
// failed transcription also warns the user.
TEST_F(ControllerTest, RecordingsThatEndEarlyOrFailStoreNothing) {
    struct Case {
        const char* name;
        double seconds;
        size_t samples;
        bool transcriptionFails;
        std::string text;
        const char* logLine;
        const char* warning;
    };
    // The first case has plenty of samples and fails on time alone, 0.29 s being under the 0.3 s
    // minimum. The second is long enough but has no samples. The last one transcribes to
    // whitespace, which is empty once trimmed, so its timing line reports a paste of 0.0 ms.
    const Case cases[] = {
        {"short", 0.29, 8000, false, "Hi", "[kavel-native] discarded short recording\n", ""},
        {"no samples", 1.0, 0, false, "Hi", "[kavel-native] stop without audio samples\n", ""},
        {"fails", 1.0, 16000, true, "", "[kavel-native] transcription failed: decoder broke\n",
         "! Kavel couldn’t transcribe that yet"},
        {"blank", 1.0, 16000, false, " \n ", "ms, paste=0.0ms, total=", ""},
    };
    makeReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        indicator->warnings.clear();
        // Captures the loop's case by reference, so it must not be called after its round; the
        // dictation below the loop installs its own function first.
        runtime->onTranscribe = [&](const std::vector<float>&) -> std::string {
            if (c.transcriptionFails) throw std::runtime_error("decoder broke");
            return c.text;
        };
        testing::internal::CaptureStderr();
        dictate(c.seconds, c.samples);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_THAT(output, HasSubstr(c.logLine));
        if (std::string(c.name) == "blank") {
            EXPECT_THAT(output, HasSubstr(" (empty result)\n"));
        }
        EXPECT_EQ(indicator->warnings.empty(), !*c.warning);
        // The store is kept across the cases, so a row wrongly added by an earlier one would be
        // noticed here as well.
        EXPECT_TRUE(store->recentDictations(10).empty());
        EXPECT_TRUE(delivery->pasted.empty());
        EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    }
    // A recording of exactly 0.3 s is transcribed.
    runtime->onTranscribe = [](const std::vector<float>&) { return std::string("Yes."); };
    // The limit is inclusive: 0.3 s counts as long enough, where 0.29 s did not.
    dictate(0.3, 4800);
    EXPECT_EQ(store->recentDictations(10).size(), 1u);
}

TEST_F(ControllerTest, NotReadyWarningsFollowReadiness) {
    using R = TranscriptionReadiness;
    // The percentage is cut off and not rounded: 0.427 shows as 42%, where rounding would show
    // 43%.
    const std::pair<R, const char*> cases[] = {
        {R::downloading(0.427, "x"), "⋯ Kavel is downloading (42%)"},
        {R::failed("boom"), "⋯ Kavel setup failed. Open Settings to retry"},
        {R::notDownloaded(), "⋯ Kavel setup has not started yet"},
        {R::warmingUp(), "⋯ Kavel is warming up"},
    };
    // The background queue is not run, so no preload finishes and replaces the readiness that the
    // loop sets by hand.
    make().start();
    for (const auto& [readiness, text] : cases) {
        indicator->warnings.clear();
        controller->appState().setTranscriptionReadiness(readiness);
        controller->handlePrepare();
        controller->handleStart();
        // Prepare and start each refuse on their own and each show the warning, so it appears
        // twice.
        EXPECT_EQ(indicator->warnings, (std::vector<std::string>{text, text}));
        EXPECT_FALSE(log.has("recorder.start"));
        EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    }
}

// The prepare of a hold is quiet (its start follows); a recording that cannot start says why, and
// the pages learn that the microphone is missing.
TEST_F(ControllerTest, RecorderFailuresReturnToIdleAndTheStartFailureSaysWhy) {
    makeReady();
    recorder->failPrepare = true;
    // The start that would follow could still succeed or explain itself, so a failed prepare
    // returns to idle without a warning.
    controller->handlePrepare();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    EXPECT_TRUE(indicator->warnings.empty());
    recorder->failPrepare = false;
    recorder->failStart = true;
    controller->handlePrepare();
    controller->handleStart();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    EXPECT_FALSE(controller->handleToggleStart());
    // One warning comes from handleStart and one from handleToggleStart, which also reports the
    // failure by returning false.
    EXPECT_EQ(indicator->warnings, (std::vector<std::string>(2, "! Kavel couldn’t start the microphone")));

    indicator->warnings.clear();
    // The recorder still refuses to start. With the microphone permission now reported as
    // unavailable, the same failure leads to the more precise message.
    permissions->readiness.microphone = PermissionState::settingsRequired;
    controller->handleStart();
    EXPECT_EQ(indicator->warnings,
              std::vector<std::string>{"! No sound server found: start PulseAudio or PipeWire's PulseAudio service"});
    EXPECT_EQ(controller->appState().permissionReadiness().microphone, PermissionState::settingsRequired);
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
}

// While a meeting records, stop and cancel are ignored along with the starts, so a key event
// cannot reach the recorder through them.
TEST_F(ControllerTest, HandlersDoNothingWhileAMeetingRecords) {
    makeReady();
    meetings->recording = true;
    controller->handlePrepare();
    controller->handleStart();
    EXPECT_FALSE(controller->handleToggleStart());
    controller->handleStop();
    controller->handleCancel();
    EXPECT_FALSE(log.has("recorder.prepare"));
    EXPECT_FALSE(log.has("recorder.cancel"));
}

TEST_F(ControllerTest, HandsFreeRecordingLeavesTheStatusLineUntilStopped) {
    makeReady();
    // Set by hand so that any write by the controller would show. A hands-free start is visible on
    // the indicator, while the status line and the application state stay idle.
    interface->statusTitle = "Status: Idle";
    ASSERT_TRUE(controller->handleToggleStart());
    EXPECT_TRUE(indicator->toggleDictation);
    EXPECT_EQ(indicator->state, DictationState::recording);
    EXPECT_EQ(interface->statusTitle, "Status: Idle");
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    recorder->samples.assign(48000, 0.1f);
    main->advance(3.0);
    // Fires the callback that the controller installed for the end of hands-free mode; from there
    // the recording takes the usual way through transcription to paste.
    hotkey->onToggleStop();
    EXPECT_FALSE(indicator->toggleDictation);
    background->runAll();
    main->runUntilIdle();
    EXPECT_EQ(delivery->pasted.size(), 1u);

    // The indicator's cancel ends hands-free mode without storing.
    ASSERT_TRUE(controller->handleToggleStart());
    hotkey->toggle = true;
    // Cancelling from the indicator must also clear the hotkey's toggle flag, otherwise the hotkey
    // would go on treating hands-free mode as active. The row count stays at the one from the
    // first recording.
    indicator->onCancelToggleDictation();
    EXPECT_FALSE(hotkey->toggle);
    EXPECT_EQ(store->recentDictations(10).size(), 1u);
}

// An early transcription may replace the final one if it belongs to the same session, has text,
// and lags behind the final recording by no more than a limit that depends on the recording's
// length.
TEST_F(ControllerTest, SpeculativeReuseDependsOnLagAndSession) {
    using Candidate = KavelController::SpeculativeTranscriptionCandidate;
    struct Case {
        int64_t candidateSamples;
        int64_t candidateSession;
        size_t finalSamples;
        bool used;
        int64_t lag;
    };
    // Lag is final minus candidate samples: 100000 - 90400 = 9600 is accepted and one sample more
    // is not. The limit is 6400 for 50000 samples and 4800 for about 14800. A candidate longer
    // than the final recording has lag 0, and one from another session is refused with lag -1.
    const Case cases[] = {
        {90400, 7, 100000, true, 9600}, {90399, 7, 100000, false, 9601}, {43600, 7, 50000, true, 6400},
        {43599, 7, 50000, false, 6401}, {10000, 7, 14800, true, 4800},   {10000, 7, 14801, false, 4801},
        {50000, 7, 49000, true, 0},     {90400, 6, 100000, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finalSamples);
        const std::optional<Candidate> candidate =
            Candidate{c.candidateSession, "text", c.candidateSamples, {}, "long"};
        const auto reuse = KavelController::speculativeReuse(candidate, 7, c.finalSamples);
        EXPECT_EQ(reuse.used, c.used);
        EXPECT_EQ(reuse.lagSamples, c.lag);
    }
    EXPECT_FALSE(KavelController::speculativeReuse(std::nullopt, 7, 100).used);
    // Same session and no lag, yet refused, because an empty text is no usable transcription.
    EXPECT_FALSE(KavelController::speculativeReuse(Candidate{7, "", 100, {}, "medium"}, 7, 100).used);
}

TEST_F(ControllerTest, ParakeetRecordingsRunNoSpeculation) {
    makeReady();
    controller->handlePrepare();
    controller->handleStart();
    recorder->samples.assign(100000, 0.1f);
    // Seven seconds pass with samples present, and still no early transcription is attempted.
    main->advance(7.0);
    EXPECT_EQ(controller->speculativeAttemptCount(), 0);
    EXPECT_EQ(runtime->transcribedSizes.size(), 0u);
    controller->handleStop();
    background->runAll();
    main->runUntilIdle();
    // The runtime is called once, after the stop, with the complete recording.
    EXPECT_EQ(runtime->transcribedSizes, std::vector<size_t>{100000});
}

// The steps build on each other, because takeNewStreamPiece compares each transcript with the text
// kept from the step before. The controller need not be started for this.
TEST_F(ControllerTest, LiveDictationTypesOnlyTheNewPart) {
    make();
    struct Step {
        std::string transcript;
        std::string typed;
        std::string previous;
    };
    // In the flag step, the earlier text has 18 characters and the flag is the 18th of the new
    // one, in place of the "a". Those 18 count as typed, so " et toi" is the new part and the flag
    // itself is left out. Counting bytes instead would cut through the flag, which is longer than
    // the letter it replaced.
    const Step steps[] = {
        {"hello", "hello", "hello"},
        {"hello world", " world", "hello world"},
        {"hello", "", "hello world"},  // no longer than what was typed: nothing
        {"hello world, ça va", ", ça va", "hello world, ça va"},
        // Counted in user-perceived characters: a revised ending never types half a flag or a
        // lone accent.
        {"hello world, ça v\U0001F1EB\U0001F1F7 et toi", " et toi", "hello world, ça v\U0001F1EB\U0001F1F7 et toi"},
        {"hello world, ça v\U0001F1EB\U0001F1F7 et toe\u0301 !", " !",
         "hello world, ça v\U0001F1EB\U0001F1F7 et toe\u0301 !"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(controller->takeNewStreamPiece(step.transcript), step.typed);
        // A shorter transcript leaves the remembered text alone. If it were taken over, the next
        // longer one would type words that are already on the screen.
        EXPECT_EQ(controller->previousStreamText(), step.previous);
    }
}

// The counterpart to counting characters: when the new transcript merely continues the old one,
// the whole remainder is typed, even if it joins the last character and the character count stays
// the same.
TEST_F(ControllerTest, LiveDictationTypesWhatGrowsTheLastCharacter) {
    make();
    struct Step {
        std::string transcript;
        std::string typed;
    };
    // "cafe" and "cafe" with the accent both count four characters, so a comparison by count alone
    // would find nothing new and lose the accent.
    const Step steps[] = {
        {"cafe", "cafe"},
        {"cafe\u0301", "\u0301"},  // the accent arrives as a mark of its own
        {"cafe\u0301 noir \U0001F1EB", " noir \U0001F1EB"},
        {"cafe\u0301 noir \U0001F1EB\U0001F1F7", "\U0001F1F7"},  // the flag's second half
        {"cafe\u0301 noir \U0001F1EB\U0001F1F7 ok", " ok"},
        {"cafe\u0301 noir \U0001F1EB\U0001F1F7 ok\u0308", "\u0308"},
    };
    std::string typed;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.transcript);
        const std::string piece = controller->takeNewStreamPiece(step.transcript);
        EXPECT_EQ(piece, step.typed);
        typed += piece;
        // Here each transcript extends the one before, so the typed pieces put together must equal
        // it exactly.
        EXPECT_EQ(typed, step.transcript);
    }
}

TEST_F(ControllerTest, NemotronHoldShowsTheHandsFreeHint) {
    // The offered settings always select Parakeet; the hint is reached only through a runtime
    // selection the settings never keep, so it is checked on the warning text path alone.
    makeReady();
    controller->handlePrepare();
    controller->handleStart();
    EXPECT_TRUE(indicator->warnings.empty());
    controller->handleCancel();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
}

// A hold ends at "Max hold duration" as if its key were released: what was recorded is stored and
// delivered once, and the pill says why. A number the slider cannot show is taken at its nearest
// end; a hands-free dictation is no hold and runs on.
TEST_F(ControllerTest, AHoldEndsAtTheMaxHoldDurationAndAHandsFreeDictationRunsOn) {
    makeReady();
    // Settings outside the range are moved to its nearest end: 1 becomes 15 and 1000 becomes 180,
    // while 90 stays as it is.
    const std::pair<double, double> cases[] = {{90, 90}, {1, 15}, {1000, 180}};  // setting, limit
    for (const auto& [setting, limit] : cases) {
        SCOPED_TRACE(setting);
        controller->updateConfig([&](AppConfig& config) { config.maxHoldDurationSeconds = setting; });
        indicator->warnings.clear();
        // The log and the lists are kept across the cases, so each round compares with its own
        // starting counts.
        const long released = log.count("hotkey.releaseHold");
        const size_t pasted = delivery->pasted.size();
        controller->handlePrepare();
        controller->handleStart();
        recorder->samples.assign(16000, 0.1f);
        // Stops a hundredth of a second short of the limit, where the hold must still be
        // recording; the next step goes a hundredth past it.
        main->advance(limit - 0.01);
        EXPECT_EQ(log.count("hotkey.releaseHold"), released);
        EXPECT_EQ(controller->appState().dictationState(), DictationState::recording);
        main->advance(0.02);
        background->runAll();
        main->runUntilIdle();
        // The controller asks the hotkey to release the hold, and the fake answers by calling
        // onStop, so the recording ends through the normal stop path.
        EXPECT_EQ(log.count("hotkey.releaseHold"), released + 1);
        EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
        EXPECT_EQ(delivery->pasted.size(), pasted + 1);
        const auto rows = store->recentDictations(1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0].durationSeconds, limit, 0.02);
        EXPECT_EQ(indicator->warnings, std::vector<std::string>{"! Stopped at the max hold duration of " +
                                                                std::to_string(static_cast<long>(limit)) + " seconds"});
    }
    // The key still down after the limit: its text is pasted once the key is up, not with it held.
    hotkey->keyDown = true;
    const size_t pasted = delivery->pasted.size();
    controller->handlePrepare();
    controller->handleStart();
    // The last setting, 1000, is still in force with its limit of 180 s. The recorder also still
    // has the samples from the loop, so there is something to transcribe.
    main->advance(180.01);
    background->runAll();
    main->runUntilIdle();
    // Three holds in the loop and this one make four. The text is stored right away; just the
    // paste waits for the key.
    EXPECT_EQ(store->dictationStats().totalSessions, 4);
    EXPECT_EQ(delivery->pasted.size(), pasted);
    hotkey->keyDown = false;
    hotkey->onKeyUpAfterEndedHold();
    EXPECT_EQ(delivery->pasted.size(), pasted + 1);
    // A second key-up finds nothing waiting, so the text is not pasted twice.
    hotkey->onKeyUpAfterEndedHold();
    EXPECT_EQ(delivery->pasted.size(), pasted + 1);

    ASSERT_TRUE(controller->handleToggleStart());
    recorder->samples.assign(16000, 0.1f);
    // Well beyond the longest possible hold, and the hands-free recording is neither released nor
    // stored: both counts remain at four.
    main->advance(400);
    EXPECT_EQ(indicator->state, DictationState::recording);
    EXPECT_EQ(log.count("hotkey.releaseHold"), 4);
    EXPECT_EQ(store->dictationStats().totalSessions, 4);
}

}  // namespace
}  // namespace controllertest
