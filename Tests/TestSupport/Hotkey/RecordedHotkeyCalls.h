#pragma once
// Wires every callback of a hotkey monitor to a list of the names of the calls it made, in order
// ("prepare", "start", "stop", "cancel", "toggleStart", "toggleStop", "escape"), so a test compares
// one list. `toggleStarts` answers onToggleStart (whether a hands-free recording could start).
#include "KavelNativeApp/Controller/HotkeyMonitor.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

inline void recordHotkeyCalls(
    kavel::app::HotkeyMonitor& monitor, std::vector<std::string>& calls,
    std::function<bool()> toggleStarts = [] { return true; }) {
    monitor.onPrepare = [&calls] { calls.push_back("prepare"); };
    monitor.onStart = [&calls] { calls.push_back("start"); };
    monitor.onStop = [&calls] { calls.push_back("stop"); };
    monitor.onCancel = [&calls] { calls.push_back("cancel"); };
    monitor.onToggleStart = [&calls, toggleStarts = std::move(toggleStarts)] {
        calls.push_back("toggleStart");
        return toggleStarts();
    };
    monitor.onToggleStop = [&calls] { calls.push_back("toggleStop"); };
    monitor.onEscapePressed = [&calls] { calls.push_back("escape"); };
}

}  // namespace testsupport
