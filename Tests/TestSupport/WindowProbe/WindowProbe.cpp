// KavelWindowProbe (DISPLAY set): shows both windows, waits until the window manager has framed
// them and their geometry has settled, then prints one line for the screen and one per window:
//   available <x> <y> <width> <height>
//   <name> frame <x> <y> <width> <height> content <width> <height> minimum <width> <height>
#include "KavelNativeApp/Views/Qt/ViewResources.h"
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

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

    // Framed and then unchanged for 300 ms (the re-fit after framing moves the windows once more).
    QElapsedTimer clock, still;
    clock.start();
    still.start();
    QRect last[2];
    while (clock.elapsed() < 8000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool framed = !dashboard->frameMargins().isNull() && !onboarding->frameMargins().isNull() &&
                            dashboard->isExposed() && onboarding->isExposed();
        const QRect now[2] = {dashboard->frameGeometry(), onboarding->frameGeometry()};
        if (!framed || now[0] != last[0] || now[1] != last[1]) still.restart();
        last[0] = now[0];
        last[1] = now[1];
        if (framed && still.elapsed() >= 300) break;
    }
    const QRect available = dashboard->screen()->availableGeometry();
    std::printf("available %d %d %d %d\n", available.x(), available.y(), available.width(), available.height());
    print("dashboard", *dashboard);
    print("onboarding", *onboarding);
    return 0;
}
