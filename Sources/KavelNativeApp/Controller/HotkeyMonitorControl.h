#pragma once
// The controller's hotkey port over the hotkey monitor and a key source (XInput2 on the desktop).
//
//   auto hotkey = std::make_shared<HotkeyMonitorControl>(main, std::make_shared<platform::X11KeyEventSource>());
//   services.hotkey = hotkey;   // the controller installs its handlers and starts it
//
// Thread-safety: the main executor's thread only.
#include "KavelNativeApp/Controller/ControllerPorts.h"
#include "KavelNativeApp/Controller/HotkeyMonitor.h"

#include <memory>

namespace kavel::app {

class HotkeyMonitorControl final : public HotkeyControl {
public:
    HotkeyMonitorControl(platform::MainExecutor& main, std::shared_ptr<platform::KeyEventSource> keys);
    void setTargetKeyCode(uint16_t keyCode) override { monitor_.targetKeyCode = keyCode; }
    void setDoubleTapEnabled(bool enabled) override { monitor_.doubleTapEnabled = enabled; }
    void start() override { monitor_.start(); }
    void stop() override { monitor_.stop(); }
    bool isRunning() const override { return monitor_.isRunning(); }
    bool toggleActive() const override { return monitor_.toggleActive(); }
    void setToggleActive(bool active) override { monitor_.setToggleActive(active); }
    bool releaseHold() override { return monitor_.releaseHold(); }
    bool keyDownAfterEndedHold() const override { return monitor_.keyDownAfterEndedHold(); }
    bool endedHoldKeyUnwatched() const override { return monitor_.endedHoldKeyUnwatched(); }

private:
    HotkeyMonitor monitor_;
};

}  // namespace kavel::app
