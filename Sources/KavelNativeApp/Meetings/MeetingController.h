#pragma once
// The meeting half of the controller: start, stop and discard a meeting recording, store the
// finished meeting and show its notice, choose the meeting-summary route (signing in first for the
// ChatGPT route), and at quit stop and store a meeting that is still recording.
//
//   kavel::app::MeetingController meetings(host);        // host: the controller's pieces
//   services.meetings = meetings;                        // the controller calls it through the port
//   meetings->toggleMeetingRecording();                  // starts "Meeting"
//   meetings->toggleMeetingRecording();                  // stops: stored in the background
//
// The stop runs the session's stop (transcription, diarization, title and notes) on the host's
// background executor and comes back to the main executor to store the meeting.
// Thread-safety: main thread only (the host's main executor), except shutdown(), which the
// controller calls there too but which may wait for a stop that is running in the background.
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Meetings/MeetingSession.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace kavel::app {

struct MeetingNotice {
    std::string title;
    std::string subtitle;
    std::string actionLabel;
    std::function<void()> onAction;
};

class MeetingController final : public MeetingControl, public std::enable_shared_from_this<MeetingController> {
public:
    static constexpr std::string_view discardAlertMessage = "Discard recording?";
    static constexpr std::string_view discardAlertInformativeText =
        "This will stop the meeting recording and delete all captured audio. This cannot be undone.";
    static constexpr std::string_view discardButton = "Discard";
    static constexpr std::string_view cancelButton = "Cancel";

    struct Host {
        std::shared_ptr<platform::MainExecutor> main;
        std::shared_ptr<platform::MainExecutor> background;
        std::shared_ptr<kavel::DictationStore> store;
        std::function<AppConfig()> config;
        std::function<BackendOption()> selectedBackend;
        /// A new session for a meeting of that title (the controller's coordinator and services).
        std::function<std::unique_ptr<MeetingSession>(const std::string& title, const BackendOption& backend,
                                                      const AppConfig& config)>
            makeSession;
        std::function<void(DictationState)> setState;
        std::function<void(const std::function<void(AppConfig&)>&)> updateConfig;
        std::function<void()> syncAppState;
        std::function<void()> rebuildMenu;
        std::function<void()> refreshHistoryWindow;
        /// Empty when there is no status item.
        std::function<void(const std::string&)> setStatusTitle;
        /// The indicator: its meeting flag, then its state.
        std::function<void(bool isMeetingRecording, DictationState state)> setIndicator;
        std::function<void(std::function<float()>)> setPowerProvider;
        std::function<void(MeetingNotice)> showNotice;
        std::function<void()> openMeetingsTab;
        /// The modal "Discard recording?" alert; true when "Discard" was chosen.
        std::function<bool()> confirmDiscard;
        /// Whether the account's access token is stored.
        std::function<bool()> hasChatGPTAccessToken;
        /// The browser sign-in; calls back on the main executor with none or the error text.
        std::function<void(std::function<void(std::optional<std::string> error)>)> signIn;
    };

    explicit MeetingController(Host host);
    ~MeetingController() override;

    void toggleMeetingRecording();
    void startMeetingRecording(const std::string& title);
    void stopMeetingRecording();
    void discardMeetingRecording();
    void selectMeetingSummaryBackendFromMenu(const std::optional<std::string>& representedObject);
    void signInWithChatGPT();

    // The controller's port.
    bool isRecording() const override;
    bool exists() const override { return activeMeetingSession_ != nullptr; }
    void discardWithConfirmation() override;
    void discard() override { discardMeetingRecording(); }
    void stop() override { stopMeetingRecording(); }
    void suppressDetectionUntil(platform::MainExecutor::Clock::time_point until) override { suppressUntil_ = until; }
    /// A meeting still recording is stopped (without language-model requests, so quitting stays
    /// quick) and stored; a stop already running is waited for.
    void shutdown() override;

    std::optional<platform::MainExecutor::Clock::time_point> detectionSuppressedUntil() const { return suppressUntil_; }

private:
    /// What the background stop produced: the result, or the error's text.
    struct StopOutcome {
        std::optional<MeetingSessionResult> result;
        std::string error;
    };
    void completeStop();
    void finish(const StopOutcome& outcome);

    Host host_;
    std::shared_ptr<MeetingSession> activeMeetingSession_;
    std::shared_future<StopOutcome> pendingStop_;
    std::optional<platform::MainExecutor::Clock::time_point> suppressUntil_;
    bool shutDown_ = false;
};

}  // namespace kavel::app
