#pragma once
// The meeting-detection monitors. They are built with the controller and stopped at shutdown, and
// the controller writes the detector's suppression time around dictations and meetings; nothing
// installs their listeners, so they never report anything. Their stops remove only what exists.
//
//   kavel::app::MicActivityMonitor mic;
//   mic.detector.suppressUntil = kavel::app::MeetingDetector::distantFuture();
//   mic.stop();
//
// Thread-safety: main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kavel::app {

using WallClock = std::chrono::system_clock;

struct UpcomingMeetingEvent {
    std::string id;
    std::string title;
    WallClock::time_point startDate;
};

struct MeetingDetection {
    std::string appName;
    std::optional<std::string> meetingTitle;
};

struct CalendarEventContext {
    std::string id;
    std::string title;
};

/// A repeating timer that may be installed; only its invalidation exists here.
struct MonitorTimer {
    std::function<void()> invalidate;
};

/// A platform listener registration: removing it calls `remove` once.
using ListenerRemoval = std::function<void()>;

class MeetingDetector {
public:
    /// `bundleIdentifier`: the application's own identifier, when it has one.
    explicit MeetingDetector(std::optional<std::string> bundleIdentifier = std::nullopt)
        : selfBundleID(bundleIdentifier.value_or("com.kavel.app")) {}
    static WallClock::time_point distantFuture() { return WallClock::time_point::max(); }

    std::string selfBundleID;
    std::set<std::string> detectedKeys;
    std::optional<WallClock::time_point> suppressUntil;
    int consecutiveIdleCount = 0;
};

class CameraActivityMonitor {
public:
    std::function<void(bool)> onCameraStateChanged;
    std::map<uint32_t, ListenerRemoval> monitoredDevices;
    std::optional<ListenerRemoval> deviceListListenerBlock;
    bool isCameraActive = false;

    /// Removes every device listener and the device-list listener that exist.
    void stop();
};

class MicActivityMonitor {
public:
    explicit MicActivityMonitor(std::optional<std::string> bundleIdentifier = std::nullopt)
        : detector(std::move(bundleIdentifier)) {}

    std::function<void(const MeetingDetection&)> onMeetingDetected;
    std::function<std::optional<CalendarEventContext>()> calendarEventProvider;
    MeetingDetector detector;
    CameraActivityMonitor cameraMonitor;
    uint32_t micListenerDeviceID = 0;
    std::optional<ListenerRemoval> micListenerBlock;
    std::optional<ListenerRemoval> deviceChangeListenerBlock;
    std::optional<MonitorTimer> maintenanceTimer;

    /// Microphone listener, default-input listener, camera listeners, then the maintenance timer.
    void stop();
};

class CalendarMonitor {
public:
    std::optional<MonitorTimer> timer;
    std::set<std::string> notifiedEvents;
    std::function<void(const UpcomingMeetingEvent&)> onMeetingSoon;

    void stop();
};

}  // namespace kavel::app
