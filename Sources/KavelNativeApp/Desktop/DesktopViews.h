#pragma once
// The status item and the two windows as the controller's interface port: the tray menu, the
// dashboard window (built once, then shown and hidden), the first-run window and a notice box.
//
//   auto views = std::make_shared<DesktopViews>(store, runtimePaths.menuIcon);
//   services.interface = views;
//   KavelController controller(paths, std::move(services));
//   views->attach(controller);            // before controller.start()
//
// Thread-safety: GUI thread only.
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Controller/KavelController.h"
#include "KavelNativeApp/Desktop/ControllerViewActions.h"
#include "KavelNativeApp/Views/Qt/StatusTray.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"

#include <QQuickView>

#include <deque>
#include <memory>
#include <string>
#include <utility>

class QMessageBox;

namespace kavel::views {

class DesktopViews final : public app::InterfaceControls {
public:
    DesktopViews(std::shared_ptr<kavel::DictationStore> store, std::optional<std::filesystem::path> menuIcon);
    ~DesktopViews() override;

    void attach(app::KavelController& controller);
    /// "Open Kavel": the dashboard once the first run is done; before that the first-run window,
    /// as the user left it (closing it only hides it).
    void openKavel();

    void createStatusItem() override;
    bool hasStatusItem() const override { return tray_ != nullptr; }
    void setStatusTitle(const std::string& title) override;
    void rebuildMenu() override;
    void refreshHistoryWindow() override;
    void refreshPreferencesWindow() override;
    void showHistoryWindow() override;
    void showOnboardingWindow() override;
    void closeOnboardingWindow() override;
    /// A box with the text and an OK button, not modal. A notice that comes while another is on
    /// screen waits until the user has clicked that one away: each may name a file the user needs.
    void showNotice(const std::string& title, const std::string& text) override;

    QMessageBox* noticeBox() const { return notice_.get(); }
    QQuickView* dashboardWindow() const { return dashboard_.get(); }
    QQuickView* onboardingWindow() const { return onboarding_.get(); }
    StatusTray* tray() const { return tray_.get(); }

private:
    void display(const std::string& title, const std::string& text);

    std::shared_ptr<kavel::DictationStore> store_;
    std::optional<std::filesystem::path> menuIcon_;
    app::KavelController* controller_ = nullptr;
    std::unique_ptr<ControllerViewActions> actions_;
    std::unique_ptr<ViewModel> dashboardModel_, onboardingModel_;
    std::unique_ptr<QQuickView> dashboard_, onboarding_;
    std::unique_ptr<StatusTray> tray_;
    std::unique_ptr<QMessageBox> notice_;
    std::deque<std::pair<std::string, std::string>> waitingNotices_;  // title, text
};

}  // namespace kavel::views
