#pragma once
// The meeting side of the desktop program: the meeting controller on the program's shared
// transcription coordinator, its host wired to the KavelController, the floating indicator and the
// status menu, the "Transcription complete" notice on screen, the "Discard recording?" alert, the
// ChatGPT account sign-in and the language-model client for titles and notes.
//
//   DesktopMeetings meetings(main, coordinator, store, indicator, views);
//   services.meetings = meetings.control();        // before the controller is built
//   KavelController controller(paths, std::move(services));
//   meetings.attach(controller);                    // before controller.start()
//   ...
//   controller.shutdown();                          // stops and stores a meeting still recording
//   meetings.closeNotice();
//
// Thread-safety: GUI thread only; the sign-in and the meeting stop wait on their own threads.
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Meetings/MeetingController.h"

#include <memory>
#include <stop_token>

class QQmlEngine;

namespace platform {
class LoopThreadExecutor;
}

namespace kavel::app {

class ChatGPTAuthManager;
class FloatingIndicatorPort;
class KavelController;
class MeetingNotificationController;
class MeetingSummaryClient;
class TranscriptionCoordinator;

class DesktopMeetings {
public:
    DesktopMeetings(std::shared_ptr<platform::MainExecutor> main, std::shared_ptr<TranscriptionCoordinator> coordinator,
                    std::shared_ptr<kavel::DictationStore> store, FloatingIndicatorPort& indicator,
                    InterfaceControls& interface);
    ~DesktopMeetings();
    DesktopMeetings(const DesktopMeetings&) = delete;
    DesktopMeetings& operator=(const DesktopMeetings&) = delete;

    /// The controller's meeting port.
    std::shared_ptr<MeetingControl> control() const { return meetings_; }
    MeetingController& meetings() { return *meetings_; }
    /// Whether the account's access token is stored.
    bool hasChatGPTAccessToken() const;
    /// The host's calls reach `controller` from now on.
    void attach(KavelController& controller);
    void closeNotice();

private:
    MeetingController::Host makeHost(std::shared_ptr<TranscriptionCoordinator> coordinator,
                                     std::shared_ptr<kavel::DictationStore> store);

    std::shared_ptr<platform::MainExecutor> main_;
    FloatingIndicatorPort& indicator_;
    InterfaceControls& interface_;
    KavelController* controller_ = nullptr;
    std::shared_ptr<platform::LoopThreadExecutor> stopQueue_;
    std::shared_ptr<platform::LoopThreadExecutor> signInQueue_;
    std::stop_source signInStop_;
    std::shared_ptr<ChatGPTAuthManager> auth_;
    std::shared_ptr<const MeetingSummaryClient> summaries_;
    std::unique_ptr<QQmlEngine> noticeEngine_;  // made with the first notice
    std::unique_ptr<MeetingNotificationController> notices_;
    std::shared_ptr<MeetingController> meetings_;
};

}  // namespace kavel::app
