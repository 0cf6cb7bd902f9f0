#pragma once
// Records one modifier key for the dictation shortcut (settings page and onboarding): while
// recording, the first modifier change whose key code has a label ends recording with that key.
// Key codes are the platform virtual codes the hotkey monitor and the settings use; the labels come
// from `HotkeyConfig::labelFor`, so the recorder accepts exactly the keys the monitor can watch,
// less those the settings would not keep (Left Super: stored as the default key instead). Such a
// key leaves recording running and says why in `notice`.
//
//   ShortcutRecorder recorder;
//   recorder.start();
//   if (auto key = recorder.modifierChanged(61)) controller.updateDictationHotkey(*key);
//   else show(recorder.notice());   // empty, or why the key was not taken
//
// Thread-safety: a plain value, used on the GUI thread.
#include "KavelNativeApp/Controller/Models.h"

#include <optional>
#include <string>

namespace kavel::views {

class ShortcutRecorder {
public:
    void start() {
        recording_ = true;
        notice_.clear();
    }
    void stop() {
        recording_ = false;
        notice_.clear();
    }
    bool isRecording() const { return recording_; }
    /// The chosen key when recording and the code has a label the settings keep; recording then
    /// stops. Other codes (Caps Lock 57, non-modifiers, Left Super 55) leave it running.
    std::optional<app::HotkeyConfig> modifierChanged(uint16_t keyCode);
    /// While recording: why the last refused modifier key cannot be the dictation key, else empty.
    const std::string& notice() const { return notice_; }

    /// The notice for a key the settings would not keep, by the name the user knows it by.
    static std::string refusedKeyNotice(const app::HotkeyConfig& key);

private:
    bool recording_ = false;
    std::string notice_;
};

}  // namespace kavel::views
