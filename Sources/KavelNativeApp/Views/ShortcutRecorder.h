#pragma once
// Records one modifier key for the dictation shortcut (settings page and onboarding): while
// recording, the first modifier change whose key code has a label ends recording with that key.
// Key codes are the platform virtual codes the hotkey monitor and the settings use; the labels come
// from `HotkeyConfig::labelFor`, so the recorder accepts exactly the keys the monitor can watch.
//
//   ShortcutRecorder recorder;
//   recorder.start();
//   if (auto key = recorder.modifierChanged(61)) controller.updateDictationHotkey(*key);
//
// Thread-safety: a plain value, used on the GUI thread.
#include "KavelNativeApp/Controller/Models.h"

#include <optional>

namespace kavel::views {

class ShortcutRecorder {
public:
    void start() { recording_ = true; }
    void stop() { recording_ = false; }
    bool isRecording() const { return recording_; }
    /// The chosen key when recording and the code has a label; recording then stops. Other codes
    /// (Caps Lock 57, non-modifiers) leave it running.
    std::optional<app::HotkeyConfig> modifierChanged(uint16_t keyCode);

private:
    bool recording_ = false;
};

}  // namespace kavel::views
