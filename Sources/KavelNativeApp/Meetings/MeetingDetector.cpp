/*
 * Implements the stops of the monitors, which run the removal callbacks they hold and clear them,
 * so that a repeated stop does not remove the same listener twice.
 */
#include "KavelNativeApp/Meetings/MeetingDetector.h"

namespace kavel::app {

void CameraActivityMonitor::stop() {
    // A callback must not change this map, since it is being walked; it is cleared afterwards.
    for (auto& [device, remove] : monitoredDevices)
        if (remove) remove();
    monitoredDevices.clear();
    if (deviceListListenerBlock) {
        if (*deviceListListenerBlock) (*deviceListListenerBlock)();
        deviceListListenerBlock.reset();
    }
}

void MicActivityMonitor::stop() {
    // Needs both a nonzero device ID and a stored block; the two are reset together.
    if (micListenerDeviceID != 0 && micListenerBlock) {
        if (*micListenerBlock) (*micListenerBlock)();
        micListenerDeviceID = 0;
        micListenerBlock.reset();
    }
    if (deviceChangeListenerBlock) {
        if (*deviceChangeListenerBlock) (*deviceChangeListenerBlock)();
        deviceChangeListenerBlock.reset();
    }
    cameraMonitor.stop();
    if (maintenanceTimer) {
        if (maintenanceTimer->invalidate) maintenanceTimer->invalidate();
        maintenanceTimer.reset();
    }
}

void CalendarMonitor::stop() {
    if (timer) {
        if (timer->invalidate) timer->invalidate();
        timer.reset();
    }
}

}  // namespace kavel::app
