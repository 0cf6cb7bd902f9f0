#pragma once
// Moments as stored text: ISO 8601 internet date-time in UTC to the whole second with "Z"
// ("2026-12-15T19:24:44Z"). Fixed width, so such texts compare in time order.
// Thread-safety: pure functions (gmtime_r / timegm).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using SystemTime = std::chrono::system_clock::time_point;

std::string formatISO8601(SystemTime moment);
/// Reads the form written above (also accepts fractional seconds and "+00:00"-style offsets).
std::optional<SystemTime> parseISO8601(std::string_view text);

}  // namespace platform
