#include "KavelNativeApp/Views/ShortcutRecorder.h"

namespace kavel::views {

std::optional<app::HotkeyConfig> ShortcutRecorder::modifierChanged(uint16_t keyCode) {
    if (!recording_) return std::nullopt;
    auto label = app::HotkeyConfig::labelFor(keyCode);
    if (!label) return std::nullopt;
    app::HotkeyConfig key{keyCode, *label};
    // Taken, the key would be stored as another one and the badge would show a key never pressed.
    if (!key.keptBySettings()) {
        notice_ = refusedKeyNotice(key);
        return std::nullopt;
    }
    stop();
    return key;
}

std::string ShortcutRecorder::refusedKeyNotice(const app::HotkeyConfig& key) {
    return key.shownLabel() + " can’t be the dictation key. Press another modifier key.";
}

}  // namespace kavel::views
