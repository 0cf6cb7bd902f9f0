/*
 * Builds the meeting controller and connects it to the rest of the desktop program through a host,
 * a set of callbacks that reach the attached controller, the floating indicator, the interface and
 * the notices. Construction runs from the account and the summary client to the notices and then
 * the meeting controller, since the host copies the summary client. Host calls that use the
 * controller need attach() to have run first. Sign-in and background meeting work each get their
 * own queue, and a sign-in result is posted back to the main executor.
 */
#include "KavelNativeApp/Desktop/DesktopMeetings.h"

#include "KavelNativeApp/Controller/KavelController.h"
#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"
#include "KavelNativeApp/Desktop/DesktopPorts.h"
#include "KavelNativeApp/Meetings/ChatGPTAuthManager.h"
#include "KavelNativeApp/Meetings/LanguageModelClient.h"
#include "KavelNativeApp/Meetings/MeetingNotificationController.h"
#include "KavelNativeApp/Meetings/MeetingSummaryClient.h"
#include "KavelNativeApp/Meetings/Qt/QtMeetingNotificationSurface.h"
#include "Platform/Core/LoopThreadExecutor.h"

#include <QMessageBox>
#include <QPushButton>
#include <QQmlEngine>

namespace kavel::app {

namespace {

// Passes the length explicitly because a string_view need not end in a null character.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

DesktopMeetings::DesktopMeetings(std::shared_ptr<platform::MainExecutor> main,
                                 std::shared_ptr<TranscriptionCoordinator> coordinator,
                                 std::shared_ptr<kavel::DictationStore> store, FloatingIndicatorPort& indicator,
                                 InterfaceControls& interface)
    : main_(std::move(main)),
      indicator_(indicator),
      interface_(interface),
      stopQueue_(std::make_shared<platform::LoopThreadExecutor>()),
      signInQueue_(std::make_shared<platform::LoopThreadExecutor>()),
      auth_(std::make_shared<ChatGPTAuthManager>()) {
    // The token source shares auth_, so an account signed in through the host's signIn is the one
    // the language model client draws on.
    summaries_ = std::make_shared<MeetingSummaryClient>(std::make_shared<LanguageModelClient>(
        LanguageModelClient::Options{.tokenSource = LanguageModelClient::tokenSource(auth_)}));
    // The notice's Qt Quick engine is made when the first notice shows, not at start-up.
    notices_ = std::make_unique<MeetingNotificationController>(
        *main_,
        [this]() -> std::unique_ptr<MeetingNotificationSurface> {
            // Made once and reused by later surfaces. The member is declared before notices_, so
            // it is destroyed after the surfaces that refer to it.
            if (!noticeEngine_) noticeEngine_ = std::make_unique<QQmlEngine>();
            return std::make_unique<QtMeetingNotificationSurface>(*noticeEngine_);
        },
        &ScreenGeometry::mainVisibleFrame);
    // Must come after summaries_ is set: makeHost copies that pointer into the session factory,
    // which would otherwise hold null.
    meetings_ = std::make_shared<MeetingController>(makeHost(std::move(coordinator), std::move(store)));
}

// The order matters: the stop request lets a waiting sign-in end, then the meeting controller
// shuts down while the notices its host calls still exist. The explicit shutdown is needed because
// reset() drops only this share, and a holder of control() may keep the object alive.
DesktopMeetings::~DesktopMeetings() {
    signInStop_.request_stop();  // a sign-in waiting for the browser gives up
    if (meetings_) meetings_->shutdown();
    meetings_.reset();
    notices_.reset();
}

// Tells only that a token is stored, not that the service would still accept it.
bool DesktopMeetings::hasChatGPTAccessToken() const {
    return auth_->keychainRead("access_token").has_value();
}

void DesktopMeetings::attach(KavelController& controller) {
    controller_ = &controller;
}

void DesktopMeetings::closeNotice() {
    notices_->close();
}

MeetingController::Host DesktopMeetings::makeHost(std::shared_ptr<TranscriptionCoordinator> coordinator,
                                                  std::shared_ptr<kavel::DictationStore> store) {
    MeetingController::Host host;
    host.main = main_;
    // Separate from signInQueue_, so a sign-in waiting for the browser does not hold up the end of
    // a meeting.
    host.background = stopQueue_;
    host.store = std::move(store);
    // Nothing starts a meeting before the controller is attached and started.
    host.config = [this] { return controller_->config(); };
    host.selectedBackend = [this] { return controller_->selectedBackend(); };
    // Captures shared pointers by value rather than this, so the factory keeps the services it
    // hands to each session alive.
    host.makeSession = [coordinator, summaries = summaries_, main = main_](
                           const std::string& title, const BackendOption& backend, const AppConfig& config) {
        return std::make_unique<MeetingSession>(
            title, std::nullopt, backend, config,
            MeetingSession::Services{.coordinator = coordinator, .summaryClient = summaries, .mainExecutor = main});
    };
    host.setState = [this](DictationState state) { controller_->setState(state); };
    host.updateConfig = [this](const std::function<void(AppConfig&)>& mutation) {
        controller_->updateConfig(mutation);
    };
    host.syncAppState = [this] { controller_->syncAppState(); };
    host.rebuildMenu = [this] {
        if (interface_.hasStatusItem()) interface_.rebuildMenu();
    };
    host.refreshHistoryWindow = [this] { interface_.refreshHistoryWindow(); };
    host.setStatusTitle = [this](const std::string& title) {
        if (interface_.hasStatusItem()) interface_.setStatusTitle(title);
    };
    // The meeting flag is set before the state, so the panel already knows which kind of recording
    // it is when the state reaches it.
    host.setIndicator = [this](bool isMeetingRecording, DictationState state) {
        indicator_.setIsMeetingRecording(isMeetingRecording);
        indicator_.setState(state, controller_->config());
    };
    host.setPowerProvider = [this](std::function<float()> provider) {
        indicator_.setPowerProvider(std::move(provider));
    };
    host.showNotice = [this](MeetingNotice notice) {
        notices_->show(notice.title, notice.subtitle, notice.actionLabel, std::move(notice.onAction));
    };
    host.openMeetingsTab = [this] { controller_->openHistoryWindow(DashboardTab::meetings); };
    // Blocks the caller in a nested event loop until answered, so other GUI events still run
    // meanwhile. Discard is the default button, so Enter confirms; anything but a click on it
    // counts as a refusal.
    host.confirmDiscard = [] {
        QMessageBox alert(QMessageBox::Warning, QString(), qt(MeetingController::discardAlertMessage));
        alert.setInformativeText(qt(MeetingController::discardAlertInformativeText));
        auto* discard = alert.addButton(qt(MeetingController::discardButton), QMessageBox::DestructiveRole);
        alert.addButton(qt(MeetingController::cancelButton), QMessageBox::RejectRole);
        alert.setDefaultButton(discard);
        alert.exec();
        return alert.clickedButton() == discard;
    };
    host.hasChatGPTAccessToken = [this] { return hasChatGPTAccessToken(); };
    host.signIn = [this](std::function<void(std::optional<std::string>)> done) {
        // The task owns copies of all it needs and does not touch this. The done callback gets
        // nullopt on success or the exception's text on failure, and runs on the main executor.
        signInQueue_->post([auth = auth_, stop = signInStop_.get_token(), main = main_, done = std::move(done)] {
            std::optional<std::string> error;
            try {
                auth->signIn(stop);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            main->post([done, error] { done(error); });
        });
    };
    return host;
}

}  // namespace kavel::app
