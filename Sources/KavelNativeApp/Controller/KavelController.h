#pragma once
// The one central object of the desktop application: it owns the settings, the database store and
// the speech runtime, turns hotkey and indicator events into dictations, keeps AppState in line
// with the database and the settings, warms the speech backend and reads the permissions. Every
// interface action goes through it.
//
//   kavel::app::KavelController controller(paths, std::move(services));   // loads and normalises settings
//   controller.start();      // migrate, tidy temporary audio, hotkey, observers, warm-up or onboarding
//   ...
//   controller.shutdown();   // on the application's about-to-quit
//
// Work that waits (model loading, recognition, the live dictation's final stop) runs on the
// background executor; its results come back to the main executor, and nothing there outlives the
// controller (each posted block checks a liveness token first).
// Thread-safety: main thread only, except where a member says otherwise.
#include "KavelCore/DatabaseHold.h"
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Controller/Qt/AppState.h"
#include "KavelNativeApp/Controller/RuntimePaths.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

struct ControllerServices {
    std::shared_ptr<platform::MainExecutor> main;
    std::shared_ptr<platform::MainExecutor> background;
    std::shared_ptr<ConfigStore> configStore;
    std::shared_ptr<kavel::DictationStore> dictationStore;
    std::shared_ptr<SpeechRuntime> runtime;
    std::shared_ptr<DictationRecorder> recorder;
    std::shared_ptr<HotkeyControl> hotkey;
    std::shared_ptr<TextDelivery> delivery;
    std::shared_ptr<IndicatorControl> indicator;
    std::shared_ptr<InterfaceControls> interface;
    std::shared_ptr<PermissionProvider> permissions;
    std::shared_ptr<Updater> updater;
    std::shared_ptr<MeetingControl> meetings;         // may be absent
    std::shared_ptr<ActivationObserver> activations;  // may be absent
    /// Whether the ChatGPT account's access token is stored (the sign-in's keychain item).
    std::function<bool()> isChatGPTAuthenticated;
    /// The folders of the temporary audio cleaned at start: (name, log wording).
    bool cleanTemporaryAudio = true;
};

class KavelController {
public:
    using Clock = platform::MainExecutor::Clock;

    struct SpeculativeTranscriptionCandidate {
        int64_t sessionID = 0;
        std::string text;
        int64_t sampleCount = 0;
        Clock::time_point completedAt{};
        std::string tierLabel;
    };

    /// The result of the reuse rule on the values a stop read.
    struct SpeculativeReuse {
        bool used = false;
        int64_t lagSamples = -1;  // -1: no candidate of this session
    };

    KavelController(RuntimePaths runtime, ControllerServices services);
    ~KavelController();
    KavelController(const KavelController&) = delete;
    KavelController& operator=(const KavelController&) = delete;

    void start();
    void shutdown();

    // Readable state.
    const AppConfig& config() const { return config_; }
    const BackendOption& selectedBackend() const { return selectedBackend_; }
    const MeetingSummaryBackendOption& selectedMeetingSummaryBackend() const { return selectedMeetingSummaryBackend_; }
    AppState& appState() { return appState_; }
    const RuntimePaths& runtime() const { return runtime_; }
    SpeechRuntime& transcriptionCoordinator() { return *services_.runtime; }
    int64_t dictationSessionID() const { return dictationSessionID_; }
    int speculativeAttemptCount() const { return speculativeAttemptCount_; }
    const std::optional<SpeculativeTranscriptionCandidate>& latestSpeculativeCandidate() const {
        return latestSpeculativeCandidate_;
    }
    std::string previousStreamText() const;

    // State synchronisation and settings actions.
    static const std::vector<BackendOption>& offeredBackends();
    static AppConfig normalizeTranscriptionConfig(AppConfig config);
    static BackendOption backendOption(const AppConfig& config);
    static BackendOption backendOption(const BackendOption& option);
    void syncAppState();
    void refreshUI();
    void updateConfig(const std::function<void(AppConfig&)>& mutation);
    void selectBackend(const BackendOption& option);
    void addCustomWord(const CustomWord& word);
    void removeCustomWord(const std::string& id);
    void updateDictationHotkey(const HotkeyConfig& hotkey);
    /// While a shortcut recorder listens the monitor is stopped (and lets its grab of the key go),
    /// so the recorder hears every key; afterwards it watches the stored key again. Counted, for
    /// the two windows' recorders. A hold dictation under way is cancelled; a hands-free one goes on
    /// (and the monitor with it, since only its key ends that one).
    void pauseHotkeyForShortcutRecording();
    void resumeHotkeyAfterShortcutRecording();
    /// Expires when the controller starts to be destroyed.
    std::weak_ptr<const void> aliveToken() const { return alive_; }
    void deleteDictation(int64_t id);
    void clearDictationHistory();
    void loadMoreDictations();
    void filterDictations(std::optional<std::chrono::system_clock::time_point> from,
                          std::optional<std::chrono::system_clock::time_point> to);
    void openHistoryWindow();
    void openHistoryWindow(DashboardTab tab);

    // Warm-up and onboarding.
    void warmTranscriptionBackend(std::optional<BackendOption> backend, bool force);
    void handlePreloadProgress(double fraction, const std::optional<std::string>& message);
    /// Runs the download on the background executor; `done` gets none on success or the error text.
    void downloadModelForOnboarding(const BackendOption& option, PreloadProgress progress,
                                    std::function<void(std::optional<std::string> error)> done);
    void completeOnboarding(const std::string& userName, const BackendOption& backend, const HotkeyConfig& hotkey,
                            std::optional<MeetingSummaryBackendOption> summaryBackend,
                            std::optional<std::string> apiKey);
    void persistOnboardingUserNameDraft(const std::string& name);

    // Permissions.
    PermissionReadiness currentPermissionReadiness();
    void requestMicrophonePermission();
    void requestAccessibilityPermission();
    void schedulePermissionRefreshPolling();
    /// False when nothing could be opened for the pane.
    bool openSystemSettings(const std::string& anchor);
    static constexpr double permissionPollInterval = 0.5;
    static constexpr int permissionPollChecks = 12;

    // Dictation.
    void setState(DictationState state);
    void handlePrepare();
    void handleStart();
    void handleStop();
    void handleCancel();
    bool handleToggleStart();
    /// Pastes or copies the finished text and shows the outcome.
    void deliverTranscription(const std::string& text);
    void showTranscriptionNotReadyWarning();
    SerializedCustomWords serializedCustomWords() const;
    /// Transcribes `samples` on the background executor with the backend, language mode and custom
    /// words of now, and hands the text (or the failure) and the recognition time to `done` there.
    void transcribeInBackground(
        std::shared_ptr<std::vector<float>> samples,
        std::function<void(std::optional<std::string> text, std::string failure, double inferenceMs)> done);
    static void zeroOut(std::vector<float>& samples);
    static const char* speculationTier(size_t sampleCount);
    /// The reuse rule: lag ≤ 4,800 / 6,400 / 9,600 samples below 16,000 / 80,000 / above.
    static SpeculativeReuse speculativeReuse(const std::optional<SpeculativeTranscriptionCandidate>& candidate,
                                             int64_t sessionID, size_t finalSampleCount);
    /// The text typed for a new partial transcript (main thread or not; guarded).
    std::string takeNewStreamPiece(const std::string& transcript);

    // Meetings and windows attach here.
    void discardMeetingWithConfirmation();
    void checkForUpdates();

private:
    struct Alive {};
    template <typename F>
    void onMain(F block);
    template <typename F>
    void onMainAfter(double seconds, F block, std::shared_ptr<platform::ScheduledTask>* handle = nullptr);

    bool isMeetingRecording() const;
    bool isBackendReady() const;
    /// A dictation's recorder is prepared or records.
    bool isDictationUnderWay() const;
    void suppressMeetingDetection(std::optional<double> seconds);
    void rememberPasteTargetApp();
    void installPowerProvider();
    /// Ends the hold that has just started once it reaches the "Max hold duration" setting.
    void scheduleHoldLimit();
    void watchHoldLimit(int64_t session, Clock::time_point due, double limit);
    /// Delivers the text of a hold that ended at its limit, once its key is up.
    void deliverAwaitedText();
    /// A hold ended at its limit whose key may still be down where no one sees it go up: a paste
    /// could carry the key, so the text only goes onto the clipboard, and the pill says so.
    void copyWithoutPaste(const std::string& text);
    void rebuildMenu();
    /// Saves only what changed since `before` on top of config.json as it is now (the floating
    /// indicator writes it too) and takes the merged record as the controller's own.
    void saveConfig(const AppConfig& before);
    /// The store moved an unreadable config.json aside, or found one it cannot move: the user is
    /// told once, on screen (at start, once the windows are up).
    void unreadableSettings(const ConfigStore::UnreadableFile& file);
    void cleanTemporaryAudio();
    void warning(const std::string& text);
    /// The warning for a recording that could not start: no sound server, or another failure.
    void showRecorderStartFailure();
    RuntimeBackend runtimeBackend() const;
    void finishTranscription(std::vector<float> samples, std::optional<SpeculativeTranscriptionCandidate> candidate,
                             int64_t sessionID, int attempts, std::chrono::system_clock::time_point startedAt,
                             double duration, double samplesReadyMs);
    void storeAndDeliver(const std::string& text, std::chrono::system_clock::time_point startedAt, double duration,
                         double samplesReadyMs, double inferenceMs, bool speculativeUsed, int attempts, int64_t lag,
                         size_t sampleCount);
    void beginSpeculativeTranscriptionSession();
    void endSpeculativeTranscriptionSession(bool clearCandidate);
    void scheduleSpeculativeWake(int64_t sessionID, size_t lastAttempted);
    void speculativeWake(int64_t sessionID, size_t lastAttempted);
    void startNemotronStreaming();
    void finishNemotronStreaming(std::chrono::system_clock::time_point startedAt, Clock::time_point startedTick);
    void cancelNemotronStreaming();
    void pollPermissions(int64_t run, int checks);
    void onDataDidChange();
    void onDidBecomeActive();

    RuntimePaths runtime_;
    ControllerServices services_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    AppState appState_;
    AppConfig config_;
    BackendOption selectedBackend_;
    MeetingSummaryBackendOption selectedMeetingSummaryBackend_;
    bool started_ = false;
    std::optional<std::string> unreadableSettingsNotice_;  // shown by start()
    int shortcutRecorders_ = 0;
    bool hotkeyPausedForRecording_ = false;

    std::optional<std::chrono::system_clock::time_point> dictationStartedAt_;
    std::optional<Clock::time_point> dictationStartedTick_;
    std::optional<DesktopTarget> lastExternalApp_;
    std::optional<DesktopTarget> pasteTargetApp_;
    std::optional<std::string> textAwaitingKeyUp_;  // see storeAndDeliver
    int64_t warmupGeneration_ = 0;
    bool shutDown_ = false;  // after shutdown() nothing of a cancelled load is published
    int64_t permissionRun_ = 0;
    std::shared_ptr<platform::ScheduledTask> permissionRefreshTask_;
    std::shared_ptr<platform::ScheduledTask> speculativeTranscriptionTask_;
    int64_t dictationSessionID_ = 0;
    std::optional<SpeculativeTranscriptionCandidate> latestSpeculativeCandidate_;
    int speculativeAttemptCount_ = 0;
    bool speculativeAttemptInFlight_ = false;

    std::shared_ptr<LiveDictation> streamingDictationController_;
    bool isNemotronStreaming_ = false;
    mutable std::mutex streamTextLock_;
    std::string previousStreamText_;

    struct DataObserver;
    std::unique_ptr<DataObserver> dataDidChangeObserver_;
    // Keeps the database's write-ahead log open between the store's calls (DatabaseHold.h), so a
    // dictation's row is stored without checkpointing and flushing the whole file each time.
    std::unique_ptr<kavel::DatabaseHold> databaseHold_;
};

}  // namespace kavel::app
