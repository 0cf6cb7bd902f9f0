/*
 * Drives the meeting notice through its controller, with a real Qt Quick window on the offscreen
 * platform and a virtual clock in place of real time. The controller gets its surface from a
 * factory, and the tests keep a raw pointer to it to reach the window. Each test shows a notice,
 * lets Qt process its events, clicks at fixed window coordinates, advances the clock and then
 * checks the callback count and isShown.
 */
#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"
#include "KavelNativeApp/Meetings/Qt/QtMeetingNotificationSurface.h"
#include "OffscreenApp.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <QQuickItem>
#include <QScreen>

#include <gtest/gtest.h>

using namespace kavel::app;

namespace {

TEST(QtMeetingNotificationSurface, ShowsTheFinishedMeetingNoticeTopRightAndItsButtonWorks) {
    panels_test::offscreenApp();
    QQmlEngine engine;
    testsupport::VirtualClockExecutor main;
    QtMeetingNotificationSurface* surface = nullptr;
    MeetingNotificationController notices(
        main,
        [&] {
            auto made = std::make_unique<QtMeetingNotificationSurface>(engine);
            // Ownership leaves with the returned unique_ptr, so this raw copy is valid only while
            // the controller keeps the surface.
            surface = made.get();
            return made;
        },
        &ScreenGeometry::mainVisibleFrame);
    int opened = 0;
    notices.show("Transcription complete", "Weekly sync", "View Notes", [&] { ++opened; });
    ASSERT_NE(surface, nullptr);
    QQuickWindow* window = surface->window();
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is left + width - 1, hence the + 1. On an area 800 wide from 0, x is 799 + 1
    // - 16 - 360 = 424, which leaves 16 free to the right of the notice.
    EXPECT_EQ(window->geometry(), QRect(available.right() + 1 - 16 - 360, available.top() + 16, 360, 70));

    auto* title = panels_test::findItem(*window, "title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Transcription complete");
    EXPECT_EQ(panels_test::findItem(*window, "subtitle")->property("text").toString(), "Weekly sync");

    window->setOpacity(1);  // the fade runs on Qt's clock; the picture is of the shown notice
    const QImage shot = panels_test::saveScreenshot(*window, "meeting-notice");
    ASSERT_EQ(shot.size(), QSize(360, 70));
    const QColor card = shot.pixelColor(100, 60);
    EXPECT_LT(card.red(), 40);
    EXPECT_GT(shot.pixelColor(280, 25).blue(), 200) << "the blue action button";

    panels_test::click(*window, {280, 35});
    main.advance(0.2);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(notices.isShown());
}

TEST(QtMeetingNotificationSurface, CloseCrossDismissesTheNotice) {
    panels_test::offscreenApp();
    QQmlEngine engine;
    testsupport::VirtualClockExecutor main;
    QtMeetingNotificationSurface* surface = nullptr;
    MeetingNotificationController notices(
        main,
        [&] {
            auto made = std::make_unique<QtMeetingNotificationSurface>(engine);
            surface = made.get();
            return made;
        },
        &ScreenGeometry::mainVisibleFrame);
    int dismissed = 0;
    notices.show(
        "Transcription complete", "", "View Notes", [] {}, [&] { ++dismissed; });
    ASSERT_NE(surface->window(), nullptr);
    QCoreApplication::processEvents();
    // In a notice 360 wide this point lies 15 from the right edge and 13 from the top.
    panels_test::click(*surface->window(), {345, 13});
    main.advance(0.2);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(notices.isShown());
}

}  // namespace
