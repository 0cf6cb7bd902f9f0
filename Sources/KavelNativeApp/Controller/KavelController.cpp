// KavelController: construction, start-up and shutdown, the state sync, the settings and history actions.
#include "KavelNativeApp/Controller/KavelController.h"

#include "KavelCore/KavelNotifications.h"
#include "KavelNativeApp/Controller/KavelControllerSupport.h"
#include "KavelNativeApp/Controller/NoticeTexts.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/DateFormat.h"

#include <algorithm>
#include <ctime>

namespace kavel::app {

using namespace controller_support;

// Holds the registration for data-change notifications; shutdown() and the destructor both drop it
// by resetting the owning pointer.
struct KavelController::DataObserver {
    std::unique_ptr<platform::DistributedNotificationObserver> observer;
};

// Construction -----------------------------------------------------------------------------------

KavelController::KavelController(RuntimePaths runtime, ControllerServices services)
    : runtime_(std::move(runtime)), services_(std::move(services)) {
    // Installed before load(), so that a failure reported while loading is not missed. As started_
    // is still false then, the notice is kept until start() can show it.
    services_.configStore->onUnreadableFile = [this](const ConfigStore::UnreadableFile& file) {
        unreadableSettings(file);
    };
    const AppConfig loaded = services_.configStore->load();
    config_ = normalizeTranscriptionConfig(loaded);
    selectedBackend_ = backendOption(config_);
    selectedMeetingSummaryBackend_ = MeetingSummaryBackendOption::resolve(config_.meetingSummaryBackend);
    appState_.setConfig(config_);
    appState_.setSelectedBackend(selectedBackend_);
    appState_.setSelectedMeetingSummaryBackend(selectedMeetingSummaryBackend_);
    // A stand-in file on disk dictates while the chosen one is fetched (the runtime's warm-up).
    appState_.setTranscriptionReadiness(selectedBackend_.hasUsableModelOnDisk()
                                            ? TranscriptionReadiness::warmingUp()
                                            : TranscriptionReadiness::notDownloaded());
    appState_.setPermissionReadiness(currentPermissionReadiness());

    // Compares what was loaded with its normalised form, so a file naming a model that is not
    // offered is rewritten at once. The other settings that normalising pins are not compared: a
    // difference in those alone causes no write here.
    const bool changed = config_.sttBackend != loaded.sttBackend || config_.sttModel != loaded.sttModel ||
                         config_.dictationHotkey.keyCode != loaded.dictationHotkey.keyCode ||
                         config_.dictationHotkey.label != loaded.dictationHotkey.label ||
                         config_.showFloatingIndicator != loaded.showFloatingIndicator ||
                         config_.multilingualTranscription != loaded.multilingualTranscription;
    if (changed || services_.configStore->loadedAPIKeysFromFile()) saveConfig(loaded);
}

KavelController::~KavelController() {
    // The handler captures this, so the store must not be able to call it once the controller is
    // gone.
    services_.configStore->onUnreadableFile = nullptr;
    if (services_.activations) services_.activations->stop();
    // Expires the weak pointer held by posted data-change jobs, so one that is still queued does
    // nothing when it runs.
    alive_.reset();
    dataDidChangeObserver_.reset();
}

// Start and shutdown -----------------------------------------------------------------------------

void KavelController::start() {
    if (started_) return;
    started_ = true;
    // A failed migration is logged and start-up goes on; the later store calls have their own
    // error handling.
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
    // The monitor reports Escape here only when it did not use the key itself to cancel a hold or
    // hands-free dictation, so one press never does both.
    hotkey.onEscapePressed = [this] {
        if (isMeetingRecording()) discardMeetingWithConfirmation();
    };
    hotkey.onKeyUpAfterEndedHold = [this] { deliverAwaitedText(); };
    // The release that the text was waiting for will not be seen, so the text is copied without a
    // paste instead of waiting on.
    hotkey.onEndedHoldKeyUnwatched = [this] {
        if (!textAwaitingKeyUp_) return;
        const std::string text = std::move(*textAwaitingKeyUp_);
        // Moving the string out leaves the optional set, so without this reset an emptied text
        // would still count as waiting.
        textAwaitingKeyUp_.reset();
        copyWithoutPaste(text);
    };
    hotkey.setDoubleTapEnabled(config_.enableDoubleTapDictation);
    // The monitor hands its key code to the key source when it starts, so the code has to be set
    // before this call, and the handlers are in place before the first event.
    hotkey.start();

    auto& indicator = *services_.indicator;
    indicator.setHotkeyLabel(config_.dictationHotkey.label);
    indicator.onStopMeeting = [this] {
        if (services_.meetings && services_.meetings->exists()) services_.meetings->stop();
    };
    indicator.onDiscardMeeting = [this] {
        if (services_.meetings) services_.meetings->discard();
    };
    // The mode is switched off before the stop handler runs; left on, the next key press would be
    // taken for a second stop. The handler called is the one the key itself triggers, so both ways
    // of stopping end alike. For an ordinary hold toggleActive() is false and nothing happens.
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
    // On the observer's thread only the captured executor and weak pointer are used. The
    // controller is touched in the posted job, and only after the weak pointer shows that it still
    // exists.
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

    // Until onboarding is complete, start-up neither warms up the transcription model nor opens
    // the dashboard.
    if (config_.hasCompletedOnboarding) {
        warmTranscriptionBackend(std::nullopt, false);
        if (config_.openDashboardOnLaunch) openHistoryWindow();
    } else {
        services_.interface->showOnboardingWindow();
    }
    // Last, so that it stands on top of the window just opened.
    if (unreadableSettingsNotice_) {
        services_.interface->showNotice(NoticeTexts::unreadableSettingsTitle, *unreadableSettingsNotice_);
        unreadableSettingsNotice_.reset();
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
    // Each folder is emptied and the count of files found is logged with its own wording; an empty
    // folder logs nothing.
    for (const auto& [name, wording] : folders) {
        const std::size_t listed = TemporaryWav::emptyFolder(name);
        if (listed > 0) logLine("[kavel-native] cleaned up " + std::to_string(listed) + wording);
    }
}

void KavelController::shutdown() {
    // Activations and data notifications are cut off first, so that they bring in no new work
    // while the rest is taken down.
    if (services_.activations) services_.activations->stop();
    dataDidChangeObserver_.reset();
    // Stopping may call onEndedHoldKeyUnwatched, which copies a text still waiting for its key.
    // The hotkey handlers must therefore still work at this point.
    services_.hotkey->stop();
    hotkeyPausedForRecording_ = false;  // a recorder that ends now starts nothing again
    if (services_.meetings) services_.meetings->shutdown();
    services_.recorder->cancel();
    // The posted job holds its own copy of the pointer and does not need the controller when it
    // runs.
    auto runtime = services_.runtime;
    services_.main->post([runtime] { runtime->shutdown(); });
    ++warmupGeneration_;  // a warm-up still loading no longer publishes anything
    shutDown_ = true;
    services_.runtime->cancelPreparations();
    if (permissionRefreshTask_) permissionRefreshTask_->cancel();
    ++permissionRun_;
    services_.indicator->close();
}

// State synchronisation and settings -------------------------------------------------------------

const std::vector<BackendOption>& KavelController::offeredBackends() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The lookups below fall back to front(), so the list must not become empty.
    static const std::vector<BackendOption> list = {BackendOption::offered()};
    return list;
}

// Backend and model must both match. A pair that is not in the list resolves to the first offered
// option, so the result can always be used without a check.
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

// Brings a configuration to what this application supports: the backend and model become an
// offered pair, and several switches get fixed values whatever the file or a caller says. A change
// that sets autoPaste to false, for example, comes out true. Running it twice gives the same
// result, which matters because updateConfig() normalises before saving and saveConfig() does so
// again.
AppConfig KavelController::normalizeTranscriptionConfig(AppConfig config) {
    const BackendOption option = backendOption(config);
    config.sttBackend = option.backend;
    config.sttModel = option.model;
    config.multilingualTranscription = false;
    // Code and label are replaced together, so the text shown to the user cannot name a different
    // key from the one being watched.
    if (!config.dictationHotkey.keptBySettings()) config.dictationHotkey = HotkeyConfig{63, "Fn"};
    config.autoRecordMeetings = false;
    config.showMeetingDetectionNotification = false;
    config.launchAtLogin = false;
    config.autoPaste = true;
    config.showFloatingIndicator = true;
    return config;
}

// Rebuilds the published state from the store and the controller's own fields. Each query has its
// own try block, so a failing one leaves its part empty and the others still load. Dictations are
// read from offset 0 again, which drops the further pages that loadMoreDictations() had added.
void KavelController::syncAppState() {
    auto& store = *services_.dictationStore;
    std::vector<kavel::DictationRecord> rows;
    try {
        rows = store.recentDictations(appState_.dictationPageSize(), 0, appState_.dictationFromDate(),
                                      appState_.dictationToDate());
    } catch (const std::exception&) {
    }
    // A full page is taken as a sign of more. When the rows end exactly on a page boundary this is
    // true once too often, and the next load then finds nothing and clears it.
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

// An empty copy path means that the unreadable file could not be moved aside, which selects the
// other wording. Before start() the text is only stored, because the windows come later;
// afterwards it is shown at once.
void KavelController::unreadableSettings(const ConfigStore::UnreadableFile& file) {
    const std::string path = services_.configStore->configURL().string();
    const bool moved = !file.copy.empty();
    if (!started_) {
        unreadableSettingsNotice_ = moved
                                        ? NoticeTexts::unreadableSettingsAtStart(path, file.copy.string(), file.reason)
                                        : NoticeTexts::unmovableSettingsAtStart(path, file.reason, file.notMoved);
        return;
    }
    services_.interface->showNotice(NoticeTexts::unreadableSettingsTitle,
                                    moved ? NoticeTexts::unreadableSettingsLater(path, file.copy.string(), file.reason)
                                          : NoticeTexts::unmovableSettingsLater(path, file.reason, file.notMoved));
}

// What the store returns replaces config_ after being normalised, so code that runs after a save
// must read config_ again and not rely on values it held before.
void KavelController::saveConfig(const AppConfig& before) {
    config_ = normalizeTranscriptionConfig(services_.configStore->save(config_, before));
}

// The single path for changing settings. The old configuration is copied first because the
// mutation works on config_ itself, and save needs both. The selected backends are worked out only
// after the save, since that may replace config_, and the menu, windows and indicator are
// refreshed from the final values.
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
    // Resolved up front so that the settings and the warm-up get the same option, even when the
    // one asked for is not offered.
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

// Removes every entry with this id, and an unknown id removes nothing; the settings are saved and
// the windows refreshed either way.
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
        // A hands-free dictation goes on through the change (its recorder left the monitor
        // running): the restarted monitor still knows it, so the new key or the pill ends it.
        const bool handsFree = services_.hotkey->toggleActive();
        // The restart is what passes the new code to the key source. Stopping clears hands-free
        // mode, so the mode is put back only after the start.
        services_.hotkey->stop();
        services_.hotkey->start();
        if (handsFree) services_.hotkey->setToggleActive(true);
    }
    services_.indicator->setHotkeyLabel(config_.dictationHotkey.label);
}

void KavelController::pauseHotkeyForShortcutRecording() {
    // Counts the open recorders so that only the first one pauses the monitor. With two open the
    // count goes to 1 and pauses, then to 2 and returns; the monitor resumes when the second of
    // them closes.
    if (shortcutRecorders_++ > 0) return;
    // A hands-free dictation goes on, and only the monitor can end it with the key.
    if (!services_.hotkey->isRunning() || services_.hotkey->toggleActive()) return;
    services_.hotkey->stop();
    hotkeyPausedForRecording_ = true;
    logLine("[hotkey] paused while a shortcut is recorded");
    // The stopped monitor never sees the release of a key held now, so a hold dictation under way
    // would record on with nothing to end it: it ends here as a cancel, and nothing of it is kept.
    const DictationState state = appState_.dictationState();
    if (state == DictationState::preparing || state == DictationState::recording) {
        logLine("[hotkey] hold cancelled: a shortcut is recorded");
        handleCancel();
    }
}

void KavelController::resumeHotkeyAfterShortcutRecording() {
    // The zero test comes before the decrement, so a resume without a matching pause leaves the
    // count alone. The flag keeps a monitor that was not paused here, such as one running a
    // hands-free dictation, from being started again.
    if (shortcutRecorders_ == 0 || --shortcutRecorders_ > 0 || !hotkeyPausedForRecording_) return;
    hotkeyPausedForRecording_ = false;
    // The recorder may just have stored a new key, and updateDictationHotkey() does not start a
    // stopped monitor, so the current key takes effect here.
    services_.hotkey->setTargetKeyCode(config_.dictationHotkey.keyCode);
    services_.hotkey->start();
    logLine("[hotkey] resumed after recording a shortcut");
}

// A failed deletion is not reported. The sync below reads the store again, so a row that is still
// there stays in the list.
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

// Appends the next page under the same date filter, using the number of rows already shown as the
// offset: with 50 shown, reading goes on after the 50th. A failed query counts as an empty page,
// which also ends further loading until the next sync sets the flag anew.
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
    // Without a start date the stored bound is cleared, so the list is open at that end; the end
    // date below works the same way.
    appState_.setDictationFromDate(from ? std::optional<std::string>(platform::formatISO8601(*from)) : std::nullopt);
    std::optional<std::string> toText;
    if (to) {
        // One calendar day later in the user's calendar (local midnight to local midnight).
        const std::time_t seconds = SystemClock::to_time_t(*to);
        std::tm local{};
        localtime_r(&seconds, &local);
        // mktime() carries an overflowing day into the next month, so 31 January plus one becomes
        // 1 February.
        local.tm_mday += 1;
        // Lets mktime() work out whether daylight saving applies on the new day. Keeping the old
        // flag, or adding 24 hours, would be an hour off across a clock change.
        local.tm_isdst = -1;
        const std::time_t next = std::mktime(&local);
        // The calendar step works in whole seconds, so the part lost in the conversion is kept
        // here and added back to the result.
        const auto fraction = *to - SystemClock::from_time_t(seconds);
        toText = platform::formatISO8601(SystemClock::from_time_t(next) + fraction);
    }
    appState_.setDictationToDate(toText);
    syncAppState();
}

void KavelController::openHistoryWindow() {
    onMain([this] { services_.interface->showHistoryWindow(); });
}

// The tab is chosen and the state synced before the window is shown, so that it opens on the right
// page with current rows.
void KavelController::openHistoryWindow(DashboardTab tab) {
    appState_.setSelectedTab(tab);
    syncAppState();
    openHistoryWindow();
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
