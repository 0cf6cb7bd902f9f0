/*
 * Exercises the teardown of the microphone and calendar monitors without real devices: the tests
 * write the handle fields directly and watch what stop() does with them. Removal handles are plain
 * callables, so recording lambdas show whether, in which order and how often they ran. The
 * detector's suppression deadline is checked as a plain optional time that a later assignment
 * replaces.
 */
#include "KavelNativeApp/Meetings/MeetingDetector.h"

#include <gtest/gtest.h>

// Named one by one: a using-directive would make kavel::app::testing clash with gtest's namespace.
using kavel::app::CalendarMonitor;
using kavel::app::MeetingDetector;
using kavel::app::MicActivityMonitor;
using kavel::app::MonitorTimer;
using kavel::app::WallClock;

TEST(MeetingMonitors, FreshMonitorsStopWithoutRemovingAnythingAndTwiceIsHarmless) {
    MicActivityMonitor mic;
    CalendarMonitor calendar;
    EXPECT_EQ(mic.detector.selfBundleID, "com.kavel.app");
    EXPECT_FALSE(mic.detector.suppressUntil);
    for (int i = 0; i < 2; ++i) {
        mic.stop();
        calendar.stop();
    }
    EXPECT_EQ(mic.micListenerDeviceID, 0u);
    EXPECT_FALSE(mic.micListenerBlock || mic.deviceChangeListenerBlock || mic.maintenanceTimer);
    EXPECT_TRUE(mic.cameraMonitor.monitoredDevices.empty());
    EXPECT_FALSE(mic.cameraMonitor.isCameraActive);
    EXPECT_FALSE(calendar.timer);
    EXPECT_TRUE(calendar.notifiedEvents.empty());
}

TEST(MeetingMonitors, StopRemovesWhatExistsInOrderOnce) {
    std::vector<std::string> removed;
    MicActivityMonitor mic(std::string("org.kavel.dev"));
    EXPECT_EQ(mic.detector.selfBundleID, "org.kavel.dev");
    mic.micListenerDeviceID = 7;
    mic.micListenerBlock = [&] { removed.push_back("mic"); };
    mic.deviceChangeListenerBlock = [&] { removed.push_back("default-input"); };
    mic.cameraMonitor.monitoredDevices[3] = [&] { removed.push_back("camera"); };
    mic.cameraMonitor.deviceListListenerBlock = [&] { removed.push_back("camera-list"); };
    mic.maintenanceTimer = MonitorTimer{[&] { removed.push_back("timer"); }};
    // The order of removal is part of the contract: the audio listeners go first, then the camera
    // listeners, and the maintenance timer last.
    mic.stop();
    // A second stop() must find nothing left to run; otherwise the list below would hold more than
    // five entries.
    mic.stop();
    EXPECT_EQ(removed, (std::vector<std::string>{"mic", "default-input", "camera", "camera-list", "timer"}));

    mic.detector.suppressUntil = MeetingDetector::distantFuture();
    // The instant is read once and reused, so the difference below is exactly 15 s and does not
    // depend on how fast the test runs.
    const auto stoppedAt = WallClock::now();
    mic.detector.suppressUntil = stoppedAt + std::chrono::seconds(15);
    EXPECT_EQ(*mic.detector.suppressUntil - stoppedAt, std::chrono::seconds(15));
}
