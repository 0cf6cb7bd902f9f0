// KavelController: warming the speech backend, onboarding, and the permission checks and their polling.
#include "KavelNativeApp/Controller/KavelController.h"

#include "KavelNativeApp/Controller/KavelControllerSupport.h"
#include "KavelNativeApp/Controller/ProgressThrottle.h"
#include "Platform/Core/AsciiText.h"

namespace kavel::app {

using namespace controller_support;

namespace {

// A download's figures on the pages and in the menu change at most ten times a second.
constexpr double progressInterval = 0.1;

// Bytes from 0x80 up count as letters, so a word joined to an accented UTF-8 letter isn't taken
// for a separate word. The cast matters where char is signed, since such bytes would otherwise be
// negative. Digits and punctuation end a word.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// "ready" as a word of its own: "Kavel ready" yes, "already cached" no.
bool containsWord(const std::string& text, const std::string& word) {
    // The search goes on after a hit inside a longer word. In "already ready" the first hit, at 2,
    // follows the letter l and is rejected; the next, at 8, follows a space and ends the text, so
    // the result is true.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        // The position test comes first so that a hit at the very start doesn't read before the
        // text; the next line guards the end in the same way.
        const bool startsWord = at == 0 || !isLetter(text[at - 1]);
        const bool endsWord = at + word.size() >= text.size() || !isLetter(text[at + word.size()]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

}  // namespace

// Warm-up and onboarding -------------------------------------------------------------------------

RuntimeBackend KavelController::runtimeBackend() const {
    return {selectedBackend_.backend, selectedBackend_.model};
}

void KavelController::warmTranscriptionBackend(std::optional<BackendOption> backend, bool force) {
    const BackendOption option = backend.value_or(selectedBackend_);
    // This looks at the readiness alone, not at which backend is ready. Moving to another backend
    // while one is ready therefore needs force, even when the new backend is passed in.
    if (!force && appState_.transcriptionReadiness().kind == TranscriptionReadiness::Case::ready) return;
    // Only the newest warm-up publishes readiness: one that a newer warm-up replaced still loads
    // to the end (loading cannot be interrupted) but its progress and outcome are dropped.
    const int64_t generation = ++warmupGeneration_;
    // The first state shown depends on whether the model is already on disk; progress messages
    // from the loader may change it later.
    appState_.setTranscriptionReadiness(option.hasUsableModelOnDisk()
                                            ? TranscriptionReadiness::warmingUp()
                                            : TranscriptionReadiness::downloading(0.0, "Downloading Kavel..."));
    rebuildMenu();
    // The background block works on these copies and passes this along without using it. Members
    // are touched back on the main queue, after the weak pointer has shown that the controller
    // still exists.
    auto runtime = services_.runtime;
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    // The target is fixed by value here, so a later change of the selected backend doesn't alter a
    // load that is already queued.
    const RuntimeBackend target{option.backend, option.model};
    // A loader may queue its reports on the main thread itself, so one can arrive after the outcome:
    // once the outcome is published, later reports of this load must not overwrite it.
    auto finished = std::make_shared<bool>(false);
    auto throttle = std::make_shared<ProgressThrottle>(
        main, progressInterval, [this, weak, generation, finished](double fraction, const auto& message) {
            // The weak pointer is tested first because reading warmupGeneration_ already needs a
            // living controller.
            if (weak.lock() && generation == warmupGeneration_ && !*finished) handlePreloadProgress(fraction, message);
        });
    services_.background->post([this, runtime, main, weak, target, generation, finished, throttle] {
        const auto progress = [throttle](double fraction, std::optional<std::string> message) {
            throttle->report(fraction, std::move(message));
        };
        // Stays empty on success. An exception from the loader is turned into text here, so
        // success and failure reach the main queue through the same block.
        std::optional<std::string> failure;
        try {
            runtime->preload(target, progress);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        main->post([this, weak, generation, failure, finished] {
            // A replaced warm-up leaves without setting finished, which does no harm: the
            // generation test already holds back its late reports.
            if (!weak.lock() || generation != warmupGeneration_) return;
            *finished = true;
            // The menu shows the failure shortened; the whole text goes to the log.
            if (failure) logLine("[kavel-native] speech engine failed: " + *failure);
            // The outcome overrides what progress messages have set. If a message containing
            // "ready" was followed by an exception, the readiness still ends as failed.
            appState_.setTranscriptionReadiness(failure ? TranscriptionReadiness::failed(*failure)
                                                        : TranscriptionReadiness::ready());
            rebuildMenu();
            refreshUI();
        });
    });
}

// Derives the readiness from the wording of the loader's message. "Kavel ready" gives ready,
// "Warming up" gives warming up, and "already cached" falls through to downloading with its
// fraction. Changing a loader's wording can therefore change the state shown.
void KavelController::handlePreloadProgress(double fraction, const std::optional<std::string>& message) {
    const std::string text = message.value_or("");
    // Lowercasing is for matching alone; the downloading state shows the message in its original
    // case. A missing message becomes empty text and gets the default label.
    const std::string folded = platform::ascii::lowercased(text);
    // Tested before "warm", so a message with both words counts as ready. The whole-word test is
    // needed because "already" contains "ready".
    if (containsWord(folded, "ready"))
        appState_.setTranscriptionReadiness(TranscriptionReadiness::ready());
    else if (folded.find("warm") != std::string::npos)
        appState_.setTranscriptionReadiness(TranscriptionReadiness::warmingUp());
    else
        appState_.setTranscriptionReadiness(
            TranscriptionReadiness::downloading(fraction, text.empty() ? "Downloading Kavel..." : text));
    rebuildMenu();
}

// Works like the warm-up but also reports to the caller: progress gets the throttled figures, and
// done gets no value on success or the error text on failure. Either may be empty, so each is
// tested before it is called.
void KavelController::downloadModelForOnboarding(const BackendOption& option, PreloadProgress progress,
                                                 std::function<void(std::optional<std::string>)> done) {
    const BackendOption resolved = backendOption(option);
    appState_.setTranscriptionReadiness(TranscriptionReadiness::downloading(0.0, "Preparing Kavel..."));
    rebuildMenu();
    // This first report is made directly, before the method returns, so the caller must be ready
    // for progress before calling.
    if (progress) progress(0.0, std::string("Preparing Kavel..."));
    auto runtime = services_.runtime;
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    const RuntimeBackend target{resolved.backend, resolved.model};
    auto finished = std::make_shared<bool>(false);  // as in the warm-up: no report after the outcome
    auto throttle = std::make_shared<ProgressThrottle>(
        main, progressInterval, [this, weak, progress, finished](double fraction, const auto& message) {
            // The caller's progress and the shared readiness stand behind the same check, so both
            // stop together once the outcome is in.
            if (!weak.lock() || *finished) return;
            if (progress) progress(fraction, message);
            handlePreloadProgress(fraction, message);
        });
    services_.background->post([this, runtime, main, weak, target, progress, done, finished, throttle] {
        const auto report = [throttle](double fraction, std::optional<std::string> message) {
            throttle->report(fraction, std::move(message));
        };
        std::optional<std::string> failure;
        try {
            runtime->preloadOnboarding(target, report);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        main->post([this, weak, progress, done, failure, finished] {
            // After shutdown or destruction neither callback is made, so a caller can't count on
            // done being called.
            if (!weak.lock() || shutDown_) return;
            *finished = true;
            // A failed setup is failed readiness, not the last download figure: otherwise dictation
            // would report a download in progress until the next start.
            if (failure) logLine("[kavel-native] speech engine failed: " + *failure);
            appState_.setTranscriptionReadiness(failure ? TranscriptionReadiness::failed(*failure)
                                                        : TranscriptionReadiness::ready());
            rebuildMenu();
            // The closing 1.0 bypasses the throttle and comes before done. As finished is already
            // set, no delayed report can follow it with a lower figure.
            if (!failure && progress) progress(1.0, std::nullopt);
            if (done) done(failure);
        });
    });
}

void KavelController::completeOnboarding(const std::string& userName, const BackendOption& backend,
                                         const HotkeyConfig& hotkey,
                                         std::optional<MeetingSummaryBackendOption> summaryBackend,
                                         std::optional<std::string> apiKey) {
    // Permissions are read afresh instead of trusting the last poll. If one of the three is
    // missing, the new readiness is published and the method returns with nothing saved and the
    // onboarding window not closed.
    const PermissionReadiness permissions = currentPermissionReadiness();
    appState_.setPermissionReadiness(permissions);
    rebuildMenu();
    if (permissions.microphone != PermissionState::granted || permissions.inputMonitoring != PermissionState::granted ||
        permissions.accessibility != PermissionState::granted)
        return;
    const BackendOption resolved = backendOption(backend);
    updateConfig([&](AppConfig& config) {
        config.hasCompletedOnboarding = true;
        config.userName = trimmed(userName);
        config.sttBackend = resolved.backend;
        config.sttModel = resolved.model;
        config.dictationHotkey = hotkey;
        // Without a summary backend the API key is ignored too. An empty key leaves a stored one
        // untouched, and a key given for a backend other than these two is not saved.
        if (summaryBackend) {
            config.meetingSummaryBackend = summaryBackend->backend;
            if (apiKey && !apiKey->empty()) {
                if (summaryBackend->backend == "openai") config.openAIAPIKey = *apiKey;
                if (summaryBackend->backend == "openrouter") config.openRouterAPIKey = *apiKey;
            }
        }
    });
    selectBackend(resolved);
    // The new key code is set before the restart so that the listener starts again with it. A
    // listener that isn't running is left stopped.
    services_.hotkey->setTargetKeyCode(hotkey.keyCode);
    if (services_.hotkey->isRunning()) {
        services_.hotkey->stop();
        services_.hotkey->start();
    }
    services_.interface->closeOnboardingWindow();
    openHistoryWindow();
}

void KavelController::persistOnboardingUserNameDraft(const std::string& name) {
    const std::string value = trimmed(name);
    // The comparison is made on the trimmed name, so typing a trailing space after "Ann" causes no
    // save.
    if (value == config_.userName) return;
    // Copied before the edit because saveConfig is handed the previous settings while config_
    // already holds the new ones.
    const AppConfig before = config_;
    config_.userName = value;
    saveConfig(before);
    appState_.setConfig(config_);
}

// Permissions ------------------------------------------------------------------------------------

PermissionReadiness KavelController::currentPermissionReadiness() {
    return services_.permissions->current();
}

void KavelController::requestMicrophonePermission() {
    const PermissionReadiness now = currentPermissionReadiness();
    // This covers every state in which the system prompt can't be requested, a granted one
    // included. The settings pane is opened instead, and polling picks up a change made there.
    if (now.microphone != PermissionState::requestable) {
        // Where nothing can show the sound settings, the pages say so instead of doing nothing.
        appState_.setSoundSettingsMissing(!openSystemSettings("Privacy_Microphone"));
        schedulePermissionRefreshPolling();
    } else {
        auto weak = std::weak_ptr<Alive>(alive_);
        auto main = services_.main;
        services_.permissions->requestMicrophone([this, weak, main] {
            // The answer is posted to the main queue because polling changes the controller's task
            // handle and run number. The weak pointer is tested there, as the controller may be
            // gone by the time the user answers.
            main->post([this, weak] {
                if (weak.lock()) schedulePermissionRefreshPolling();
            });
        });
    }
    // Publishes what is known now, which may be before the user has answered; the polling brings
    // later changes.
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();
}

// The request and the settings pane are both used whatever the current state, and polling then
// watches for the change.
void KavelController::requestAccessibilityPermission() {
    services_.permissions->requestAccessibility();
    openSystemSettings("Privacy_Accessibility");
    schedulePermissionRefreshPolling();
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();
}

bool KavelController::openSystemSettings(const std::string& anchor) {
    return services_.permissions->openSettingsPane(anchor);
}

void KavelController::schedulePermissionRefreshPolling() {
    if (permissionRefreshTask_) permissionRefreshTask_->cancel();
    // Cancelling deals with the waiting check, and the new run number turns away one that still
    // gets through, so two polling chains don't run side by side.
    const int64_t run = ++permissionRun_;
    onMainAfter(
        permissionPollInterval, [this, run] { pollPermissions(run, 1); }, &permissionRefreshTask_);
}

// One check in a chain that reschedules itself. The first call gets checks = 1, so with a limit of
// 3 the calls with 1 and 2 schedule another and the third stops.
void KavelController::pollPermissions(int64_t run, int checks) {
    if (run != permissionRun_) return;
    const PermissionReadiness readiness = currentPermissionReadiness();
    // Published before the stop test, so the last check's result is shown even when the limit ends
    // the polling with permissions still missing.
    appState_.setPermissionReadiness(readiness);
    rebuildMenu();
    const bool all = readiness.microphone == PermissionState::granted &&
                     readiness.inputMonitoring == PermissionState::granted &&
                     readiness.accessibility == PermissionState::granted;
    if (all || checks >= permissionPollChecks) {
        permissionRefreshTask_.reset();
        return;
    }
    // The handle is replaced at each step so that schedulePermissionRefreshPolling can cancel the
    // check now waiting, and the same run number is passed on to keep the chain valid.
    onMainAfter(
        permissionPollInterval, [this, run, checks] { pollPermissions(run, checks + 1); }, &permissionRefreshTask_);
}

}  // namespace kavel::app
