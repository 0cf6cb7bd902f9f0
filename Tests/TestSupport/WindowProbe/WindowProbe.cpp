// KavelWindowProbe (DISPLAY set): shows both windows, waits until the window manager has framed
// them and the program has placed them for that frame, then prints one line for the screen and one per window:
//   available <x> <y> <width> <height>
//   <name> frame <x> <y> <width> <height> content <width> <height> minimum <width> <height>
#include "KavelNativeApp/Views/Qt/ViewResources.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace kavel::views;

namespace {

void print(const char* name, const QWindow& window) {
    const QRect frame = window.frameGeometry();
    std::printf("%s frame %d %d %d %d content %d %d minimum %d %d\n", name, frame.x(), frame.y(), frame.width(),
                frame.height(), window.width(), window.height(), window.minimumWidth(), window.minimumHeight());
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);
    QApplication application(argc, argv);
    initKavelViewsResources();
    kavel::app::AppState state;
    testsupport::IdleViewActions actions;
    ViewModel model(state, actions);

    auto dashboard = makePageWindow(model, "Dashboard.qml", "Kavel");
    WindowPlacement::placeDashboard(*dashboard);
    dashboard->show();
    auto onboarding = makePageWindow(model, "Onboarding.qml", "Welcome to Kavel");
    WindowPlacement::placeOnboarding(*onboarding);
    onboarding->show();

    // Framed, and placed where the program puts a window with that frame: the re-fit after framing
    // moves the windows once more, later on a busy machine. Bounded only against a hang; a window
    // never placed is printed as it is, and the test's checks fail on it.
    const auto placed = [](const QQuickView& window, QSize wanted, std::optional<QPoint> origin) {
        if (window.frameMargins().isNull() || !window.isExposed()) return false;
        return window.geometry() ==
               WindowPlacement::fit(window.screen()->availableGeometry(), window.frameMargins(), wanted, origin);
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < std::chrono::milliseconds(testsupport::hangBound).count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (placed(*dashboard, WindowPlacement::dashboardSize, WindowPlacement::dashboardOrigin) &&
            placed(*onboarding, WindowPlacement::onboardingSize, std::nullopt))
            break;
    }
    const QRect available = dashboard->screen()->availableGeometry();
    std::printf("available %d %d %d %d\n", available.x(), available.y(), available.width(), available.height());
    print("dashboard", *dashboard);
    print("onboarding", *onboarding);
    return 0;
}
