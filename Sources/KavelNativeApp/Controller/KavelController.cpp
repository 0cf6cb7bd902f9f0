#include "KavelNativeApp/Controller/KavelController.h"

#include "KavelCore/KavelNotifications.h"
#include "KavelNativeApp/Controller/WarningTexts.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/DateFormat.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardError.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace kavel::app {

namespace {

using SystemClock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

void logLine(const std::string& text) {
    platform::writeStandardError(text + "\n");
}

std::string oneDecimal(double value) {
    return platform::formatFixed(value, 1);
}

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

using platform::ascii::trimmed;

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

// "ready" as a word of its own: "Kavel ready" yes, "already cached" no.
bool containsWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isLetter(text[at - 1]);
        const bool endsWord = at + word.size() >= text.size() || !isLetter(text[at + word.size()]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

size_t characterCount(const std::string& text) {
    return static_cast<size_t>(platform::text::characterCount(text));
}

// The text after its first `count` user-perceived characters.
std::string dropCharacters(const std::string& text, size_t count) {
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    std::string rest;
    for (size_t i = count; i < characters.size(); ++i) rest += characters[i];
    return rest;
}

}  // namespace

struct KavelController::DataObserver {
    std::unique_ptr<platform::DistributedNotificationObserver> observer;
};

template <typename F>
void KavelController::onMain(F block) {
    services_.main->post([weak = std::weak_ptr<Alive>(alive_), block = std::move(block)]() mutable {
        if (weak.lock()) block();
    });
}

template <typename F>
void KavelController::onMainAfter(double seconds, F block, std::shared_ptr<platform::ScheduledTask>* handle) {
    auto task =
        services_.main->postAfter(seconds, [weak = std::weak_ptr<Alive>(alive_), block = std::move(block)]() mutable {
            if (weak.lock()) block();
        });
    if (handle) *handle = std::move(task);
}

// Construction -----------------------------------------------------------------------------------

KavelController::KavelController(RuntimePaths runtime, ControllerServices services)
    : runtime_(std::move(runtime)), services_(std::move(services)) {
    const AppConfig loaded = services_.configStore->load();
    config_ = normalizeTranscriptionConfig(loaded);
    selectedBackend_ = backendOption(config_);
    selectedMeetingSummaryBackend_ = MeetingSummaryBackendOption::resolve(config_.meetingSummaryBackend);
    appState_.setConfig(config_);
    appState_.setSelectedBackend(selectedBackend_);
    appState_.setSelectedMeetingSummaryBackend(selectedMeetingSummaryBackend_);
    appState_.setTranscriptionReadiness(selectedBackend_.isDownloaded() ? TranscriptionReadiness::warmingUp()
                                                                        : TranscriptionReadiness::notDownloaded());
    appState_.setPermissionReadiness(currentPermissionReadiness());

    const bool changed = config_.sttBackend != loaded.sttBackend || config_.sttModel != loaded.sttModel ||
                         config_.dictationHotkey.keyCode != loaded.dictationHotkey.keyCode ||
                         config_.dictationHotkey.label != loaded.dictationHotkey.label ||
                         config_.showFloatingIndicator != loaded.showFloatingIndicator ||
                         config_.multilingualTranscription != loaded.multilingualTranscription;
    if (changed || services_.configStore->loadedAPIKeysFromFile()) saveConfig(loaded);
}

KavelController::~KavelController() {
    if (services_.activations) services_.activations->stop();
    alive_.reset();
    dataDidChangeObserver_.reset();
}

// Start and shutdown -----------------------------------------------------------------------------

void KavelController::start() {
    if (started_) return;
    started_ = true;
    try {
        services_.dictationStore->migrateIfNeeded();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] startup error: ") + error.what());
    }
    try {
        databaseHold_ = std::make_unique<kavel::DatabaseHold>(*services_.dictationStore);
    } catch (const std::exception&) {
        // Only a speed-up: every store call opens the file itself and reports its own failure.
    }
    if (services_.cleanTemporaryAudio) cleanTemporaryAudio();

    auto& hotkey = *services_.hotkey;
    hotkey.setTargetKeyCode(config_.dictationHotkey.keyCode);
    hotkey.onPrepare = [this] { handlePrepare(); };
    hotkey.onStart = [this] { handleStart(); };
    hotkey.onStop = [this] { handleStop(); };
    hotkey.onCancel = [this] { handleCancel(); };
    hotkey.onToggleStart = [this] { return handleToggleStart(); };
    hotkey.onToggleStop = [this] {
        logLine("[kavel-native] toggle dictation stop");
        services_.indicator->setIsToggleDictation(false);
        handleStop();
    };
    hotkey.onEscapePressed = [this] {
        if (isMeetingRecording()) discardMeetingWithConfirmation();
    };
    hotkey.setDoubleTapEnabled(config_.enableDoubleTapDictation);
    hotkey.start();

    auto& indicator = *services_.indicator;
    indicator.setHotkeyLabel(config_.dictationHotkey.label);
    indicator.onStopMeeting = [this] {
        if (services_.meetings && services_.meetings->exists()) services_.meetings->stop();
    };
    indicator.onDiscardMeeting = [this] {
        if (services_.meetings) services_.meetings->discard();
    };
    indicator.onStopToggleDictation = [this] {
        if (services_.hotkey->toggleActive()) {
            services_.hotkey->setToggleActive(false);
            logLine("[hotkey] toggle stopped externally");
            if (services_.hotkey->onToggleStop) services_.hotkey->onToggleStop();
        }
    };
    indicator.onCancelToggleDictation = [this] {
        handleCancel();
        services_.indicator->setIsToggleDictation(false);
        if (services_.hotkey->toggleActive()) {
            services_.hotkey->setToggleActive(false);
            logLine("[hotkey] toggle cancelled externally");
        }
    };

    // The command-line tool's writes reach us on the observer's thread; the sync runs on ours.
    dataDidChangeObserver_ = std::make_unique<DataObserver>();
    dataDidChangeObserver_->observer = kavel::KavelNotifications::observeDataDidChange(
        [this, weak = std::weak_ptr<Alive>(alive_), main = services_.main] {
            main->post([this, weak] {
                if (weak.lock()) onDataDidChange();
            });
        });

    // The paste target when a dictation starts while one of our windows is in front, and a fresh
    // look at the permissions whenever the user comes back to us (perhaps from granting one).
    if (auto* activations = services_.activations.get()) {
        activations->onApplicationActivated = [this](const DesktopTarget& application) {
            lastExternalApp_ = application;
        };
        activations->onDidBecomeActive = [this] { onDidBecomeActive(); };
        activations->start();
    }

    services_.interface->createStatusItem();
    refreshUI();
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();

    if (config_.hasCompletedOnboarding) {
        warmTranscriptionBackend(std::nullopt, false);
        if (config_.openDashboardOnLaunch) openHistoryWindow();
    } else {
        services_.interface->showOnboardingWindow();
    }
}

void KavelController::onDataDidChange() {
    services_.interface->refreshHistoryWindow();
    syncAppState();
}

void KavelController::onDidBecomeActive() {
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();
}

void KavelController::cleanTemporaryAudio() {
    const std::pair<const char*, const char*> folders[] = {
        {"kavel-system-audio", " leftover temp audio files"},
        {"kavel-dictation-audio", " leftover internal dictation temp files"},
    };
    for (const auto& [name, wording] : folders) {
        const std::size_t listed = TemporaryWav::emptyFolder(name);
        if (listed > 0) logLine("[kavel-native] cleaned up " + std::to_string(listed) + wording);
    }
}

void KavelController::shutdown() {
    if (services_.activations) services_.activations->stop();
    dataDidChangeObserver_.reset();
    services_.hotkey->stop();
    hotkeyPausedForRecording_ = false;  // a recorder that ends now starts nothing again
    if (services_.meetings) services_.meetings->shutdown();
    services_.recorder->cancel();
    auto runtime = services_.runtime;
    services_.main->post([runtime] { runtime->shutdown(); });
    ++warmupGeneration_;  // a warm-up still loading no longer publishes anything
    if (permissionRefreshTask_) permissionRefreshTask_->cancel();
    ++permissionRun_;
    services_.indicator->close();
}

// State synchronisation and settings -------------------------------------------------------------

const std::vector<BackendOption>& KavelController::offeredBackends() {
    static const std::vector<BackendOption> list = {BackendOption::offered()};
    return list;
}

BackendOption KavelController::backendOption(const AppConfig& config) {
    for (const auto& option : offeredBackends())
        if (option.backend == config.sttBackend && option.model == config.sttModel) return option;
    return offeredBackends().front();
}

BackendOption KavelController::backendOption(const BackendOption& wanted) {
    for (const auto& option : offeredBackends())
        if (option.backend == wanted.backend && option.model == wanted.model) return option;
    return offeredBackends().front();
}

AppConfig KavelController::normalizeTranscriptionConfig(AppConfig config) {
    const BackendOption option = backendOption(config);
    config.sttBackend = option.backend;
    config.sttModel = option.model;
    config.multilingualTranscription = false;
    if (config.dictationHotkey.keyCode == 55 && config.dictationHotkey.label == "Left Cmd")
        config.dictationHotkey = HotkeyConfig{63, "Fn"};
    config.autoRecordMeetings = false;
    config.showMeetingDetectionNotification = false;
    config.launchAtLogin = false;
    config.autoPaste = true;
    config.showFloatingIndicator = true;
    return config;
}

void KavelController::syncAppState() {
    auto& store = *services_.dictationStore;
    std::vector<kavel::DictationRecord> rows;
    try {
        rows = store.recentDictations(appState_.dictationPageSize(), 0, appState_.dictationFromDate(),
                                      appState_.dictationToDate());
    } catch (const std::exception&) {
    }
    const bool more = static_cast<int64_t>(rows.size()) >= appState_.dictationPageSize();
    appState_.setDictationRows(std::move(rows));
    appState_.setHasMoreDictations(more);
    std::vector<kavel::MeetingRecord> meetings;
    try {
        meetings = store.recentMeetings(50);
    } catch (const std::exception&) {
    }
    appState_.setMeetingRows(std::move(meetings));
    std::vector<kavel::MeetingFolder> folders;
    try {
        folders = store.listFolders();
    } catch (const std::exception&) {
    }
    appState_.setFolders(std::move(folders));
    kavel::DictationStats dictationStats{};
    try {
        dictationStats = store.dictationStats();
    } catch (const std::exception&) {
    }
    appState_.setDictationStats(dictationStats);
    kavel::MeetingStats meetingStats{};
    try {
        meetingStats = store.meetingStats();
    } catch (const std::exception&) {
    }
    appState_.setMeetingStats(meetingStats);
    appState_.setSelectedBackend(selectedBackend_);
    appState_.setSelectedMeetingSummaryBackend(selectedMeetingSummaryBackend_);
    appState_.setConfig(config_);
    appState_.setIsMeetingRecording(isMeetingRecording());
    appState_.setIsChatGPTAuthenticated(services_.isChatGPTAuthenticated ? services_.isChatGPTAuthenticated() : false);
}

void KavelController::refreshUI() {
    if (services_.interface->hasStatusItem()) {
        services_.interface->setStatusTitle("Status: Idle");
        services_.interface->rebuildMenu();
    }
    services_.interface->refreshHistoryWindow();
    services_.interface->refreshPreferencesWindow();
    if (config_.showFloatingIndicator)
        services_.indicator->refresh(config_);
    else
        services_.indicator->close();
    syncAppState();
}

void KavelController::saveConfig(const AppConfig& before) {
    config_ = normalizeTranscriptionConfig(services_.configStore->save(config_, before));
}

void KavelController::updateConfig(const std::function<void(AppConfig&)>& mutation) {
    const AppConfig before = config_;
    mutation(config_);
    config_ = normalizeTranscriptionConfig(config_);
    saveConfig(before);
    appState_.setConfig(config_);
    selectedBackend_ = backendOption(config_);
    selectedMeetingSummaryBackend_ = MeetingSummaryBackendOption::resolve(config_.meetingSummaryBackend);
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
    if (config_.showFloatingIndicator)
        services_.indicator->refresh(config_);
    else
        services_.indicator->close();
}

void KavelController::selectBackend(const BackendOption& option) {
    const BackendOption resolved = backendOption(option);
    updateConfig([&](AppConfig& config) {
        config.sttBackend = resolved.backend;
        config.sttModel = resolved.model;
    });
    warmTranscriptionBackend(resolved, true);
}

void KavelController::addCustomWord(const CustomWord& word) {
    updateConfig([&](AppConfig& config) { config.customWords.push_back(word); });
}

void KavelController::removeCustomWord(const std::string& id) {
    updateConfig([&](AppConfig& config) {
        std::erase_if(config.customWords, [&](const CustomWord& word) { return word.id == id; });
    });
}

void KavelController::updateDictationHotkey(const HotkeyConfig& hotkey) {
    updateConfig([&](AppConfig& config) { config.dictationHotkey = hotkey; });
    // The running monitor follows the stored (normalised) key, so it and the settings never differ.
    services_.hotkey->setTargetKeyCode(config_.dictationHotkey.keyCode);
    if (services_.hotkey->isRunning()) {
        services_.hotkey->stop();
        services_.hotkey->start();
    }
    services_.indicator->setHotkeyLabel(config_.dictationHotkey.label);
}

void KavelController::pauseHotkeyForShortcutRecording() {
    if (shortcutRecorders_++ > 0) return;
    // A hands-free dictation goes on, and only the monitor can end it with the key.
    if (!services_.hotkey->isRunning() || services_.hotkey->toggleActive()) return;
    services_.hotkey->stop();
    hotkeyPausedForRecording_ = true;
    logLine("[hotkey] paused while a shortcut is recorded");
}

void KavelController::resumeHotkeyAfterShortcutRecording() {
    if (shortcutRecorders_ == 0 || --shortcutRecorders_ > 0 || !hotkeyPausedForRecording_) return;
    hotkeyPausedForRecording_ = false;
    services_.hotkey->setTargetKeyCode(config_.dictationHotkey.keyCode);
    services_.hotkey->start();
    logLine("[hotkey] resumed after recording a shortcut");
}

void KavelController::deleteDictation(int64_t id) {
    try {
        services_.dictationStore->deleteDictation(id);
    } catch (const std::exception&) {
    }
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
}

void KavelController::clearDictationHistory() {
    try {
        services_.dictationStore->clearDictations();
    } catch (const std::exception&) {
    }
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
}

void KavelController::loadMoreDictations() {
    if (!appState_.hasMoreDictations()) return;
    std::vector<kavel::DictationRecord> rows;
    try {
        rows = services_.dictationStore->recentDictations(appState_.dictationPageSize(),
                                                          static_cast<int64_t>(appState_.dictationRows().size()),
                                                          appState_.dictationFromDate(), appState_.dictationToDate());
    } catch (const std::exception&) {
    }
    const bool more = static_cast<int64_t>(rows.size()) >= appState_.dictationPageSize();
    std::vector<kavel::DictationRecord> all = appState_.dictationRows();
    all.insert(all.end(), rows.begin(), rows.end());
    appState_.setDictationRows(std::move(all));
    appState_.setHasMoreDictations(more);
}

void KavelController::filterDictations(std::optional<SystemClock::time_point> from,
                                       std::optional<SystemClock::time_point> to) {
    appState_.setDictationFromDate(from ? std::optional<std::string>(platform::formatISO8601(*from)) : std::nullopt);
    std::optional<std::string> toText;
    if (to) {
        // One calendar day later in the user's calendar (local midnight to local midnight).
        const std::time_t seconds = SystemClock::to_time_t(*to);
        std::tm local{};
        localtime_r(&seconds, &local);
        local.tm_mday += 1;
        local.tm_isdst = -1;
        const std::time_t next = std::mktime(&local);
        const auto fraction = *to - SystemClock::from_time_t(seconds);
        toText = platform::formatISO8601(SystemClock::from_time_t(next) + fraction);
    }
    appState_.setDictationToDate(toText);
    syncAppState();
}

void KavelController::openHistoryWindow() {
    onMain([this] { services_.interface->showHistoryWindow(); });
}

void KavelController::openHistoryWindow(DashboardTab tab) {
    appState_.setSelectedTab(tab);
    syncAppState();
    openHistoryWindow();
}

// Warm-up and onboarding -------------------------------------------------------------------------

RuntimeBackend KavelController::runtimeBackend() const {
    return {selectedBackend_.backend, selectedBackend_.model};
}

void KavelController::warmTranscriptionBackend(std::optional<BackendOption> backend, bool force) {
    const BackendOption option = backend.value_or(selectedBackend_);
    if (!force && appState_.transcriptionReadiness().kind == TranscriptionReadiness::Case::ready) return;
    // Only the newest warm-up publishes readiness: one that a newer warm-up replaced still loads
    // to the end (loading cannot be interrupted) but its progress and outcome are dropped.
    const int64_t generation = ++warmupGeneration_;
    appState_.setTranscriptionReadiness(option.isDownloaded()
                                            ? TranscriptionReadiness::warmingUp()
                                            : TranscriptionReadiness::downloading(0.0, "Downloading Kavel..."));
    rebuildMenu();
    auto runtime = services_.runtime;
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    const RuntimeBackend target{option.backend, option.model};
    // A loader may queue its reports on the main thread itself, so one can arrive after the outcome:
    // once the outcome is published, later reports of this load must not overwrite it.
    auto finished = std::make_shared<bool>(false);
    services_.background->post([this, runtime, main, weak, target, generation, finished] {
        const auto progress = [this, main, weak, generation, finished](double fraction,
                                                                       std::optional<std::string> message) {
            main->post([this, weak, generation, finished, fraction, message] {
                if (weak.lock() && generation == warmupGeneration_ && !*finished)
                    handlePreloadProgress(fraction, message);
            });
        };
        std::optional<std::string> failure;
        try {
            runtime->preload(target, progress);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        main->post([this, weak, generation, failure, finished] {
            if (!weak.lock() || generation != warmupGeneration_) return;
            *finished = true;
            // The menu shows the failure shortened; the whole text goes to the log.
            if (failure) logLine("[kavel-native] speech engine failed: " + *failure);
            appState_.setTranscriptionReadiness(failure ? TranscriptionReadiness::failed(*failure)
                                                        : TranscriptionReadiness::ready());
            rebuildMenu();
            refreshUI();
        });
    });
}

void KavelController::handlePreloadProgress(double fraction, const std::optional<std::string>& message) {
    const std::string text = message.value_or("");
    const std::string folded = platform::ascii::lowercased(text);
    if (containsWord(folded, "ready"))
        appState_.setTranscriptionReadiness(TranscriptionReadiness::ready());
    else if (folded.find("warm") != std::string::npos)
        appState_.setTranscriptionReadiness(TranscriptionReadiness::warmingUp());
    else
        appState_.setTranscriptionReadiness(
            TranscriptionReadiness::downloading(fraction, text.empty() ? "Downloading Kavel..." : text));
    rebuildMenu();
}

void KavelController::downloadModelForOnboarding(const BackendOption& option, PreloadProgress progress,
                                                 std::function<void(std::optional<std::string>)> done) {
    const BackendOption resolved = backendOption(option);
    appState_.setTranscriptionReadiness(TranscriptionReadiness::downloading(0.0, "Preparing Kavel..."));
    rebuildMenu();
    if (progress) progress(0.0, std::string("Preparing Kavel..."));
    auto runtime = services_.runtime;
    auto main = services_.main;
    auto weak = std::weak_ptr<Alive>(alive_);
    const RuntimeBackend target{resolved.backend, resolved.model};
    auto finished = std::make_shared<bool>(false);  // as in the warm-up: no report after the outcome
    services_.background->post([this, runtime, main, weak, target, progress, done, finished] {
        const auto report = [this, main, weak, progress, finished](double fraction,
                                                                   std::optional<std::string> message) {
            main->post([this, weak, progress, finished, fraction, message] {
                if (!weak.lock() || *finished) return;
                if (progress) progress(fraction, message);
                handlePreloadProgress(fraction, message);
            });
        };
        std::optional<std::string> failure;
        try {
            runtime->preloadOnboarding(target, report);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        main->post([this, weak, progress, done, failure, finished] {
            if (!weak.lock()) return;
            *finished = true;
            // A failed setup is failed readiness, not the last download figure: otherwise dictation
            // would report a download in progress until the next start.
            if (failure) logLine("[kavel-native] speech engine failed: " + *failure);
            appState_.setTranscriptionReadiness(failure ? TranscriptionReadiness::failed(*failure)
                                                        : TranscriptionReadiness::ready());
            rebuildMenu();
            if (!failure && progress) progress(1.0, std::nullopt);
            if (done) done(failure);
        });
    });
}

void KavelController::completeOnboarding(const std::string& userName, const BackendOption& backend,
                                         const HotkeyConfig& hotkey,
                                         std::optional<MeetingSummaryBackendOption> summaryBackend,
                                         std::optional<std::string> apiKey) {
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
        if (summaryBackend) {
            config.meetingSummaryBackend = summaryBackend->backend;
            if (apiKey && !apiKey->empty()) {
                if (summaryBackend->backend == "openai") config.openAIAPIKey = *apiKey;
                if (summaryBackend->backend == "openrouter") config.openRouterAPIKey = *apiKey;
            }
        }
    });
    selectBackend(resolved);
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
    if (value == config_.userName) return;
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
    if (now.microphone != PermissionState::requestable) {
        openSystemSettings("Privacy_Microphone");
        schedulePermissionRefreshPolling();
    } else {
        auto weak = std::weak_ptr<Alive>(alive_);
        auto main = services_.main;
        services_.permissions->requestMicrophone([this, weak, main] {
            main->post([this, weak] {
                if (weak.lock()) schedulePermissionRefreshPolling();
            });
        });
    }
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();
}

void KavelController::requestAccessibilityPermission() {
    services_.permissions->requestAccessibility();
    openSystemSettings("Privacy_Accessibility");
    schedulePermissionRefreshPolling();
    appState_.setPermissionReadiness(currentPermissionReadiness());
    rebuildMenu();
}

void KavelController::openSystemSettings(const std::string& anchor) {
    services_.permissions->openSettingsPane(anchor);
}

void KavelController::schedulePermissionRefreshPolling() {
    if (permissionRefreshTask_) permissionRefreshTask_->cancel();
    const int64_t run = ++permissionRun_;
    onMainAfter(
        permissionPollInterval, [this, run] { pollPermissions(run, 1); }, &permissionRefreshTask_);
}

void KavelController::pollPermissions(int64_t run, int checks) {
    if (run != permissionRun_) return;
    const PermissionReadiness readiness = currentPermissionReadiness();
    appState_.setPermissionReadiness(readiness);
    rebuildMenu();
    const bool all = readiness.microphone == PermissionState::granted &&
                     readiness.inputMonitoring == PermissionState::granted &&
                     readiness.accessibility == PermissionState::granted;
    if (all || checks >= permissionPollChecks) {
        permissionRefreshTask_.reset();
        return;
    }
    onMainAfter(
        permissionPollInterval, [this, run, checks] { pollPermissions(run, checks + 1); }, &permissionRefreshTask_);
}

// Dictation --------------------------------------------------------------------------------------

void KavelController::rebuildMenu() {
    if (services_.interface->hasStatusItem()) services_.interface->rebuildMenu();
}

bool KavelController::isMeetingRecording() const {
    return services_.meetings && services_.meetings->isRecording();
}

bool KavelController::isBackendReady() const {
    return appState_.transcriptionReadiness().kind == TranscriptionReadiness::Case::ready;
}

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
        case TranscriptionReadiness::Case::ready:
            text = WarningTexts::gettingReady;
            break;
    }
    services_.indicator->showWarning(text, WarningTexts::notReadyIcon, 2.5);
}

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
    auto weak = std::weak_ptr<Alive>(alive_);
    auto recorder = services_.recorder;
    services_.indicator->setPowerProvider(
        [weak, recorder] { return weak.lock() ? recorder->currentPower() : -160.0f; });
}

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
    if (selectedBackend_.backend == "nemotron") {
        services_.recorder->cancel();
        logLine("[kavel-native] hold-to-talk blocked for Nemotron, showing warning");
        services_.indicator->showWarning(WarningTexts::nemotronHandsFree, WarningTexts::handsFreeIcon, 2.5);
        return;
    }
    logLine("[kavel-native] recording start");
    suppressMeetingDetection(std::nullopt);
    rememberPasteTargetApp();
    try {
        services_.recorder->start();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] recorder start failed: ") + error.what());
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        return;
    }
    dictationStartedAt_ = SystemClock::now();
    dictationStartedTick_ = services_.main->now();
    beginSpeculativeTranscriptionSession();
    installPowerProvider();
    setState(DictationState::recording);
}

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
        services_.recorder->prepare();
        services_.recorder->start();
    } catch (const std::exception& error) {
        logLine(std::string("[kavel-native] toggle start failed: ") + error.what());
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        return false;
    }
    dictationStartedAt_ = SystemClock::now();
    dictationStartedTick_ = services_.main->now();
    beginSpeculativeTranscriptionSession();
    installPowerProvider();
    services_.indicator->setIsToggleDictation(true);
    services_.indicator->setState(DictationState::recording, config_);
    return true;
}

void KavelController::handleCancel() {
    if (isMeetingRecording()) return;
    logLine("[kavel-native] cancel");
    if (isNemotronStreaming_) cancelNemotronStreaming();
    services_.recorder->cancel();
    endSpeculativeTranscriptionSession(true);
    dictationStartedAt_.reset();
    dictationStartedTick_.reset();
    pasteTargetApp_.reset();
    setState(DictationState::idle);
}

void KavelController::handleStop() {
    if (isMeetingRecording()) return;
    logLine("[kavel-native] stop");
    const auto startedAt = dictationStartedAt_.value_or(SystemClock::now());
    const auto startedTick = dictationStartedTick_.value_or(services_.main->now());
    dictationStartedAt_.reset();
    dictationStartedTick_.reset();
    const int64_t sessionID = dictationSessionID_;
    const auto candidate = latestSpeculativeCandidate_;
    const int attempts = speculativeAttemptCount_;
    endSpeculativeTranscriptionSession(true);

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
    const double duration = std::max(0.0, std::chrono::duration<double>(services_.main->now() - startedTick).count());
    if (duration < 0.3) {
        logLine("[kavel-native] discarded short recording");
        pasteTargetApp_.reset();
        setState(DictationState::idle);
        zeroOut(*samples);
        return;
    }
    setState(DictationState::transcribing);
    finishTranscription(std::move(*samples), candidate, sessionID, attempts, startedAt, duration, samplesReadyMs);
}

void KavelController::finishTranscription(std::vector<float> samples,
                                          std::optional<SpeculativeTranscriptionCandidate> candidate, int64_t sessionID,
                                          int attempts, SystemClock::time_point startedAt, double duration,
                                          double samplesReadyMs) {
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
            zeroOut(*shared);
            logLine("[kavel-native] dictation buffers cleared from memory");
        });
    });
}

void KavelController::transcribeInBackground(
    std::shared_ptr<std::vector<float>> samples,
    std::function<void(std::optional<std::string> text, std::string failure, double inferenceMs)> done) {
    auto runtime = services_.runtime;
    const RuntimeBackend backend = runtimeBackend();
    const bool multilingual = config_.multilingualTranscription;
    const SerializedCustomWords words = serializedCustomWords();
    services_.background->post([=, done = std::move(done)] {
        const auto start = Steady::now();
        std::optional<std::string> text;
        std::string failure;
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
    try {
        services_.dictationStore->insertDictation(text, duration, "", startedAt, SystemClock::now());
    } catch (const std::exception&) {
    }
    const auto t3 = Steady::now();
    rebuildMenu();
    services_.interface->refreshHistoryWindow();
    syncAppState();
    deliverTranscription(text);
    const double pasteMs = millisecondsSince(t3);
    logLine("[kavel-native] dictation timing: backend=" + selectedBackend_.label +
            ", samplesReady=" + oneDecimal(samplesReadyMs) + "ms, inference=" + oneDecimal(inferenceMs) +
            "ms, paste=" + oneDecimal(pasteMs) + "ms, total=" + oneDecimal(samplesReadyMs + inferenceMs + pasteMs) +
            "ms, speculativeUsed=" + (speculativeUsed ? "true" : "false") +
            ", speculativeAttempts=" + std::to_string(attempts) + ", speculativeLagSamples=" + std::to_string(lag) +
            ", speculationTier=" + speculationTier(sampleCount));
    setState(DictationState::idle);
    suppressMeetingDetection(15.0);
}

void KavelController::deliverTranscription(const std::string& text) {
    auto& delivery = *services_.delivery;
    PasteResult result;
    if (config_.autoPaste) {
        if (pasteTargetApp_ && delivery.isExternalTarget(*pasteTargetApp_))
            result = delivery.paste(text, pasteTargetApp_);
        else if (lastExternalApp_ && delivery.isExternalTarget(*lastExternalApp_))
            result = delivery.paste(text, lastExternalApp_);
        else
            result = delivery.paste(text, std::nullopt);
    } else {
        result = delivery.copyOnly(text);
    }
    pasteTargetApp_.reset();
    switch (result) {
        case PasteResult::nothingToPaste:
            warning(WarningTexts::nothingToPaste);
            break;
        case PasteResult::accessibilityRequired:
            appState_.setPermissionReadiness(currentPermissionReadiness());
            rebuildMenu();
            warning(WarningTexts::accessibilityRequired);
            break;
        case PasteResult::noTarget:
            warning(WarningTexts::noTarget);
            break;
        case PasteResult::activationFailed:
            warning(WarningTexts::activationFailed);
            break;
        case PasteResult::simulationFailed:
            warning(WarningTexts::simulationFailed);
            break;
        case PasteResult::copied:
        case PasteResult::pasted:
            break;
    }
}

SerializedCustomWords KavelController::serializedCustomWords() const {
    SerializedCustomWords words;
    for (const auto& entry : config_.customWords) {
        std::map<std::string, std::string> item{{"word", entry.word}};
        if (entry.replacement) item["replacement"] = *entry.replacement;
        words.push_back(std::move(item));
    }
    return words;
}

void KavelController::zeroOut(std::vector<float>& samples) {
    std::fill(samples.begin(), samples.end(), 0.0f);
    samples.clear();
}

const char* KavelController::speculationTier(size_t sampleCount) {
    return sampleCount < 16000 ? "short" : sampleCount < 80000 ? "medium" : "long";
}

// Speculative transcription ----------------------------------------------------------------------

KavelController::SpeculativeReuse KavelController::speculativeReuse(
    const std::optional<SpeculativeTranscriptionCandidate>& candidate, int64_t sessionID, size_t finalSampleCount) {
    if (!candidate || candidate->sessionID != sessionID || candidate->text.empty()) return {};
    const int64_t lag = std::max<int64_t>(0, static_cast<int64_t>(finalSampleCount) - candidate->sampleCount);
    const int64_t limit = finalSampleCount < 16000 ? 4800 : finalSampleCount < 80000 ? 6400 : 9600;
    return {lag <= limit, lag};
}

void KavelController::beginSpeculativeTranscriptionSession() {
    if (selectedBackend_.backend != "qwen") {
        endSpeculativeTranscriptionSession(true);
        return;
    }
    if (speculativeTranscriptionTask_) speculativeTranscriptionTask_->cancel();
    ++dictationSessionID_;
    latestSpeculativeCandidate_.reset();
    speculativeAttemptCount_ = 0;
    scheduleSpeculativeWake(dictationSessionID_, 0);
}

void KavelController::endSpeculativeTranscriptionSession(bool clearCandidate) {
    if (speculativeTranscriptionTask_) speculativeTranscriptionTask_->cancel();
    speculativeTranscriptionTask_.reset();
    ++dictationSessionID_;
    speculativeAttemptCount_ = 0;
    if (clearCandidate) latestSpeculativeCandidate_.reset();
}

void KavelController::scheduleSpeculativeWake(int64_t sessionID, size_t lastAttempted) {
    const size_t count = services_.recorder->currentSampleCount();
    const double sleep = count < 16000 ? 0.7 : count < 80000 ? 0.45 : 0.25;
    onMainAfter(
        sleep, [this, sessionID, lastAttempted] { speculativeWake(sessionID, lastAttempted); },
        &speculativeTranscriptionTask_);
}

void KavelController::speculativeWake(int64_t sessionID, size_t lastAttempted) {
    if (!dictationStartedAt_ || sessionID != dictationSessionID_) return;
    std::vector<float> copy = services_.recorder->currentSamples();
    const size_t n = copy.size();
    const size_t needed = n < 80000 ? 9600 : 6400;
    if (n < 16000 || n - std::min(n, lastAttempted) < needed) {
        zeroOut(copy);
        scheduleSpeculativeWake(sessionID, lastAttempted);
        return;
    }
    const int attempt = ++speculativeAttemptCount_;
    const std::string tier = n < 80000 ? "medium" : "long";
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
            scheduleSpeculativeWake(sessionID, n);
        });
    });
}

// Live streaming dictation -----------------------------------------------------------------------

std::string KavelController::previousStreamText() const {
    std::lock_guard lock(streamTextLock_);
    return previousStreamText_;
}

std::string KavelController::takeNewStreamPiece(const std::string& transcript) {
    std::lock_guard lock(streamTextLock_);
    // What extends the typed text is typed after its code points, so an accent or the second half
    // of a flag that grows the last character is typed too; a revised ending is counted in whole
    // characters, so it never types half of one.
    const std::string piece = transcript.starts_with(previousStreamText_)
                                  ? transcript.substr(previousStreamText_.size())
                                  : dropCharacters(transcript, characterCount(previousStreamText_));
    if (!piece.empty()) previousStreamText_ = transcript;
    return piece;
}

void KavelController::startNemotronStreaming() {
    isNemotronStreaming_ = true;
    {
        std::lock_guard lock(streamTextLock_);
        previousStreamText_.clear();
    }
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
            if (!weak.lock() || !live) return;
            logLine("[kavel-native] got Nemotron transcriber");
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
    if (streamingDictationController_) {
        text = streamingDictationController_->stop();
        logLine("[kavel-native] Nemotron streaming stop, got " + std::to_string(characterCount(text)) + " chars");
    } else {
        logLine("[kavel-native] Nemotron streaming stop, controller not ready (short press)");
    }
    streamingDictationController_.reset();
    {
        std::lock_guard lock(streamTextLock_);
        previousStreamText_.clear();
    }
    const double duration = std::max(0.0, std::chrono::duration<double>(services_.main->now() - startedTick).count());
    const std::string result = trimmed(services_.runtime->filterFillerWords(text));
    if (!result.empty()) {
        try {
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

void KavelController::cancelNemotronStreaming() {
    isNemotronStreaming_ = false;
    if (streamingDictationController_) (void)streamingDictationController_->stop();
    streamingDictationController_.reset();
    std::lock_guard lock(streamTextLock_);
    previousStreamText_.clear();
}

// Meetings and updates attach here ---------------------------------------------------------------

void KavelController::discardMeetingWithConfirmation() {
    if (services_.meetings)
        services_.meetings->discardWithConfirmation();
    else
        logLine("[kavel-native] meeting discard requested; meeting control is not attached");
}

void KavelController::checkForUpdates() {
    if (services_.updater) services_.updater->checkForUpdates();
}

}  // namespace kavel::app
