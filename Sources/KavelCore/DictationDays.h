#pragma once
// Internal: the distinct local calendar days (current TZ, as SQLite's 'localtime' gives them) on
// which dictations are stored, as day numbers (StreakCounter.h) in ascending order.
// One recursive statement skips from day to day over the timestamp index: it seeks the first row
// at or after the start of the next local day, so it costs O(days × log rows) instead of
// converting and de-duplicating every row. The store writes every timestamp in one UTC form
// ("YYYY-MM-DDTHH:MM:SSZ"), whose text order is time order, which the seek relies on.
// Thread-safety: uses the connection it is given; reads the process time zone.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

namespace kavel::detail {

class Connection;

std::vector<std::int64_t> usedLocalDays(Connection& connection);

/// Whether any dictation is stored on the local calendar day `day` ("YYYY-MM-DD", as SQLite's
/// date(…, 'localtime') gives it), answered by one range seek over the timestamp index between the
/// day's first and last second. Nothing when the C library cannot bound that day as SQLite sees it
/// (years outside 1971-2036, which SQLite maps onto another year; a day the zone skips).
std::optional<bool> localDayUsed(Connection& connection, std::string_view day);

/// The first moment whose local calendar day comes after the civil date given; nothing when the
/// time zone gives no such moment within two days of its midnight.
std::optional<std::time_t> startOfNextLocalDay(int year, unsigned month, unsigned day);

}  // namespace kavel::detail
