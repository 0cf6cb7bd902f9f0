#include "KavelNativeApp/Views/ShortcutRecorder.h"

namespace kavel::views {

std::optional<app::HotkeyConfig> ShortcutRecorder::modifierChanged(uint16_t keyCode) {
    if (!recording_) return std::nullopt;
    auto label = app::HotkeyConfig::labelFor(keyCode);
    if (!label) return std::nullopt;
    recording_ = false;
    return app::HotkeyConfig{keyCode, *label};
}

}  // namespace kavel::views
