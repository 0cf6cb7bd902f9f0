#pragma once
// Internal: day streaks over local calendar days, as day numbers (days since 1970-01-01 of the
// proleptic Gregorian calendar), so "the next day" is plain +1 and no DST gap can break a run.
// Thread-safety: pure functions, except localDayNumber(now), which reads the process time zone.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kavel::detail {

struct Streaks {
    std::int64_t current = 0;
    std::int64_t longest = 0;
    bool operator==(const Streaks&) const = default;
};

/// Day number of a civil date.
std::int64_t dayNumber(int year, unsigned month, unsigned day);
/// Day number of a "YYYY-MM-DD" text; nothing for any other text.
std::optional<std::int64_t> parseDayNumber(std::string_view text);
/// The local calendar day (current TZ) that contains `moment`.
std::int64_t localDayNumber(std::time_t moment);

/// Longest run of consecutive days ever, and the run ending today or, when today has none, yesterday.
/// Repeated days neither extend nor break a run. Order of `days` does not matter.
Streaks computeStreak(const std::vector<std::int64_t>& days, std::int64_t today);

}  // namespace kavel::detail
