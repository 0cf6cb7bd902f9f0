/*
 * Puts the tray icon, two QML windows and a notice box behind the controller's interface port.
 * Attaching supplies the controller and the action object from which the tray and both window
 * models are built, so until then the requests that need a controller do nothing. Windows are
 * created on first request and read the controller's app state through their models. Notices share
 * one box and queue while it is visible.
 */
#include "KavelNativeApp/Desktop/DesktopViews.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"

#include <QMessageBox>

namespace kavel::views {

DesktopViews::DesktopViews(std::shared_ptr<kavel::DictationStore> store, std::optional<std::filesystem::path> menuIcon)
    : store_(std::move(store)), menuIcon_(std::move(menuIcon)) {
    initKavelViewsResources();
}

// Defaulted here because the header only forward-declares QMessageBox, and destroying its
// unique_ptr needs the complete type.
DesktopViews::~DesktopViews() = default;

void DesktopViews::attach(app::KavelController& controller) {
    controller_ = &controller;
    actions_ = std::make_unique<ControllerViewActions>(
        controller, [this] { rebuildMenu(); }, [this] { openKavel(); });
}

void DesktopViews::openKavel() {
    if (!controller_) return;
    if (controller_->config().hasCompletedOnboarding)
        controller_->openHistoryWindow();
    else
        showOnboardingWindow();
}

// A repeated call keeps the existing tray.
void DesktopViews::createStatusItem() {
    if (tray_ || !controller_) return;
    // The menu's callback holds its own reference to the store, so it does not depend on this
    // object.
    auto store = store_;
    tray_ = std::make_unique<StatusTray>(
        controller_->appState(), *actions_,
        [store]() -> std::optional<std::vector<kavel::DictationRecord>> {
            if (!store) return std::nullopt;
            try {
                return store->recentDictations(10, 0, std::nullopt, std::nullopt);
            } catch (const std::exception&) {
                // No store or a failed read gives nullopt, which stays distinct from an empty
                // history.
                return std::nullopt;
            }
        },
        menuIcon_);
    tray_->show();
}

void DesktopViews::setStatusTitle(const std::string& title) {
    // A title set before the tray exists is dropped, not remembered.
    if (!tray_) return;
    tray_->setStatusLine(title);
    tray_->rebuildMenu();
}

void DesktopViews::rebuildMenu() {
    if (tray_) tray_->rebuildMenu();
}

void DesktopViews::refreshHistoryWindow() {
    if (controller_) controller_->syncAppState();
}

void DesktopViews::refreshPreferencesWindow() {
    refreshHistoryWindow();
}

void DesktopViews::showHistoryWindow() {
    if (!controller_) return;
    if (!dashboard_) {
        dashboardModel_ = std::make_unique<ViewModel>(controller_->appState(), *actions_);
        dashboard_ =
            makePageWindow(*dashboardModel_, "Dashboard.qml", QString::fromStdString(app::AppIdentity::displayName()));
        // Placed only at creation, so showing the window again does not reposition it.
        WindowPlacement::placeDashboard(*dashboard_);
    }
    // Brings the app state up to date before the window appears, also when it was built long ago.
    controller_->syncAppState();
    dashboard_->show();
    dashboard_->raise();
    dashboard_->requestActivate();
}

void DesktopViews::showOnboardingWindow() {
    if (!controller_) return;
    if (!onboarding_) {
        onboardingModel_ = std::make_unique<ViewModel>(controller_->appState(), *actions_);
        onboarding_ = makePageWindow(*onboardingModel_, "Onboarding.qml", QStringLiteral("Welcome to Kavel"));
        WindowPlacement::placeOnboarding(*onboarding_);
    }
    onboarding_->show();
    onboarding_->raise();
    onboarding_->requestActivate();
}

void DesktopViews::closeOnboardingWindow() {
    if (!onboarding_) return;
    onboarding_->close();
    // Dropped on the next turn: this runs inside the window's own button handler.
    onboarding_.release()->deleteLater();
    // Releasing both pointers leaves them null, so a later showOnboardingWindow() builds a fresh
    // pair. The window's deletion is posted first, so it goes before the model it displays.
    onboardingModel_.release()->deleteLater();
}

void DesktopViews::showNotice(const std::string& title, const std::string& text) {
    if (notice_ && notice_->isVisible()) {
        waitingNotices_.emplace_back(title, text);
        return;
    }
    display(title, text);
}

void DesktopViews::display(const std::string& title, const std::string& text) {
    if (!notice_) {
        notice_ = std::make_unique<QMessageBox>();
        notice_->setIcon(QMessageBox::Warning);
        notice_->setStandardButtons(QMessageBox::Ok);
        notice_->setWindowModality(Qt::NonModal);
        // The paths in it are for copying.
        notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Each closing shows one waiting notice: with A on screen and B and C queued, dismissing A
        // shows B, and dismissing B shows C.
        QObject::connect(notice_.get(), &QMessageBox::finished, notice_.get(), [this] {
            if (waitingNotices_.empty()) return;
            // Moved out before pop_front() destroys the entry.
            auto [nextTitle, nextText] = std::move(waitingNotices_.front());
            waitingNotices_.pop_front();
            // After the box has finished closing, so that it shows again.
            QMetaObject::invokeMethod(
                notice_.get(), [this, nextTitle, nextText] { display(nextTitle, nextText); }, Qt::QueuedConnection);
        });
    }
    notice_->setWindowTitle(QString::fromStdString(title));
    notice_->setText(QString::fromStdString(text));
    notice_->show();
    notice_->raise();
    notice_->activateWindow();
}

}  // namespace kavel::views
