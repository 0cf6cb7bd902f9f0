/*
 * Owns the tray item, the dashboard window and the onboarding window, which share the controller's
 * application state and one set of view actions. attach has to run first: until then the calls
 * that create or show something return without doing it. The tray and the windows are built on
 * first demand. The dashboard is then kept for reuse, while closing onboarding drops both the
 * window and its model.
 */
#include "KavelNativeApp/Views/Desktop/DesktopViews.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace kavel::views {

DesktopViews::DesktopViews(std::shared_ptr<kavel::DictationStore> store, std::optional<std::filesystem::path> menuIcon)
    : store_(std::move(store)), menuIcon_(std::move(menuIcon)) {
    initKavelViewsResources();
}

DesktopViews::~DesktopViews() = default;

void DesktopViews::attach(app::KavelController& controller) {
    controller_ = &controller;
    actions_ = std::make_unique<ControllerViewActions>(controller, [this] { rebuildMenu(); });
}

void DesktopViews::createStatusItem() {
    if (tray_ || !controller_) return;
    // Copied so that the callback shares ownership of the store and does not depend on this
    // object.
    auto store = store_;
    tray_ = std::make_unique<StatusTray>(
        controller_->appState(), *actions_,
        [store]() -> std::optional<std::vector<kavel::DictationRecord>> {
            if (!store) return std::nullopt;
            // A std::exception from the store gives the same answer as having no store, so it does
            // not escape into the tray code.
            try {
                return store->recentDictations(10, 0, std::nullopt, std::nullopt);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        menuIcon_);
    tray_->show();
}

void DesktopViews::setStatusTitle(const std::string& title) {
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

std::unique_ptr<QQuickView> DesktopViews::makeWindow(ViewModel& model, const char* page, const QString& title) {
    auto window = std::make_unique<QQuickView>();
    // Set before the source, so that the name already resolves while the page is loading.
    window->rootContext()->setContextProperty("kavel", &model);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->setColor(QColor(250, 247, 244));
    window->setTitle(title);
    window->setSource(QUrl(QString("qrc:/KavelViews/") + page));
    return window;
}

void DesktopViews::showHistoryWindow() {
    if (!controller_) return;
    if (!dashboard_) {
        dashboardModel_ = std::make_unique<ViewModel>(controller_->appState(), *actions_);
        dashboard_ =
            makeWindow(*dashboardModel_, "Dashboard.qml", QString::fromStdString(app::AppIdentity::displayName()));
        // Size and position are set only at creation; showing the window again leaves them as the
        // user arranged them.
        dashboard_->setMinimumSize(QSize(900, 600));
        dashboard_->resize(1120, 790);
        dashboard_->setPosition(180, 140);
    }
    controller_->syncAppState();
    dashboard_->show();
    dashboard_->raise();
    dashboard_->requestActivate();
}

void DesktopViews::showOnboardingWindow() {
    if (!controller_) return;
    if (!onboarding_) {
        onboardingModel_ = std::make_unique<ViewModel>(controller_->appState(), *actions_);
        onboarding_ = makeWindow(*onboardingModel_, "Onboarding.qml", QStringLiteral("Welcome to Kavel"));
        onboarding_->setMinimumSize(QSize(680, 580));
        onboarding_->resize(720, 620);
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
    // Queued after its window, so the window that uses the model is deleted first. Both pointers
    // are null after release, and the next show builds a fresh pair.
    onboardingModel_.release()->deleteLater();
}

}  // namespace kavel::views
