// The floating pill on the test X server: shaped to its rounded outline while no compositing
// manager owns the screen's selection, a plain translucent window once one does.
#include "KavelNativeApp/Controller/Qt/FloatingIndicatorController.h"
#include "Platform/Core/Environment.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <QApplication>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Last: Xlib's macros (KeyPress, None, Bool) would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace kavel::app;

namespace {

// Runs Qt's events (the panel is drawn and shaped from them) until `done` holds, for at most 10 s.
bool shapeEventsUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The window's bounding shape as the X server holds it.
struct BoundingShape {
    std::vector<XRectangle> rectangles;
    bool contains(int x, int y) const {
        for (const auto& r : rectangles)
            if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
        return false;
    }
};

BoundingShape boundingShapeOf(Display* display, unsigned long window) {
    XSync(display, False);
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    BoundingShape shape;
    if (rectangles) shape.rectangles.assign(rectangles, rectangles + count);
    if (rectangles) XFree(rectangles);
    return shape;
}

class IndicatorShape : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }
    void SetUp() override {
        ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
        selection = XInternAtom(display, name.c_str(), False);
        ASSERT_EQ(XGetSelectionOwner(display, selection), 0u) << "the test X server runs a compositor";
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // Takes the compositor's selection, as a compositing manager does when it starts.
    void startCompositor() {
        const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, selection, owner, CurrentTime);
        XSync(display, False);
        ASSERT_EQ(XGetSelectionOwner(display, selection), owner);
    }

    Display* display = nullptr;
    Atom selection = 0;
    testsupport::TemporaryDirectory dir;
    ConfigStore store{dir / "config.json", std::make_shared<MemorySecretStore>()};
    testsupport::VirtualClockExecutor main;
};

}  // namespace

TEST_F(IndicatorShape, WithoutACompositorOnlyThePillShowsAndWithOneTheWindowIsWhole) {
    QQmlEngine engine;
    FloatingIndicatorController indicator(store, engine, main);
    indicator.setState(DictationState::transcribing, AppConfig{});
    ASSERT_TRUE(indicator.window());
    QQuickWindow& window = *indicator.window();
    ASSERT_TRUE(shapeEventsUntil([&] { return window.isExposed(); }));
    const auto pill = [&] { return boundingShapeOf(display, window.winId()); };
    ASSERT_TRUE(shapeEventsUntil([&] { return !pill().contains(0, 0); })) << "the corners are drawn";
    const int width = window.width(), height = window.height();
    const BoundingShape shaped = pill();
    for (const auto& [x, y] : {std::pair{width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
        EXPECT_FALSE(shaped.contains(x, y)) << x << "," << y;
    for (const auto& [x, y] :
         {std::pair{width / 2, 0}, {width / 2, height - 1}, {0, height / 2}, {width - 1, height / 2}})
        EXPECT_TRUE(shaped.contains(x, y)) << x << "," << y;

    // A compositor draws the translucent corners itself: the next look leaves the window whole.
    startCompositor();
    indicator.setState(DictationState::recording, AppConfig{});
    ASSERT_TRUE(shapeEventsUntil([&] { return pill().contains(0, 0); }));
    EXPECT_TRUE(window.mask().isEmpty());
    EXPECT_TRUE(pill().contains(window.width() - 1, window.height() - 1));
    indicator.close();
}
