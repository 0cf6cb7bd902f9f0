#pragma once
// The application's own log lines ("[hotkey] start", "[kavel-native] …"): one line each on
// standard error, as the shell has always printed them.
// Thread-safety: any thread; lines are written whole.
#include <string_view>

namespace kavel::app {

void appLog(std::string_view line);

}  // namespace kavel::app
