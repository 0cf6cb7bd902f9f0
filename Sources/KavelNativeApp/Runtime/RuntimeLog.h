#pragma once
// The runtime's log lines. `line` writes one line to standard error (and to unified logging,
// subsystem "com.kavel.app", category "Runtime"); `speech` is for lines that quote what the user
// said: they go only to unified logging at info level, so recognised speech never lands on the
// terminal or in a captured stderr log by default.
//   kavel::app::runtimeLog::line("[kavel-native] Silero VAD loaded");
// Thread-safety: callable from any thread; each line is written with a single write.
#include <string>
#include <string_view>

namespace kavel::app::runtimeLog {

inline constexpr std::string_view subsystem = "com.kavel.app";
inline constexpr std::string_view category = "Runtime";

void line(std::string_view message);
void speech(std::string_view message);

/// The first `count` characters (code points: a UTF-8 sequence is never cut).
std::string prefixCharacters(std::string_view text, std::size_t count);

}  // namespace kavel::app::runtimeLog
