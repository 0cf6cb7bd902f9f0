/*
 * Turns calendar dates into consecutive day numbers and measures runs over them. Parsed text and
 * local clock times both go through dayNumber, so their results can be compared directly.
 * computeStreak makes one pass forward for the longest run and, when the latest day is recent
 * enough, one backward from it for the current run.
 */
#include "KavelCore/StreakCounter.h"

#include <algorithm>
#include <charconv>

namespace kavel::detail {

std::int64_t dayNumber(int year, unsigned month, unsigned day) {
    // Howard Hinnant's days_from_civil.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Rounds down where plain division would truncate toward zero: y = -1 gives era -1 and yoe
    // 399, so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Years start in March here, which puts the leap day last: 1 March gives 0, 1 January 306.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parseDayNumber(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    const auto parse = [&](std::size_t from, std::size_t length, auto& out) {
        const char* first = text.data() + from;
        const char* last = first + length;
        const auto [end, error] = std::from_chars(first, last, out);
        // Rejects a partial match such as "1a", where from_chars succeeds but stops early.
        return error == std::errc() && end == last;
    };
    if (!parse(0, 4, year) || !parse(5, 2, month) || !parse(8, 2, day)) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return dayNumber(year, month, day);
}

std::int64_t localDayNumber(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    return dayNumber(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                     static_cast<unsigned>(parts.tm_mday));
}

Streaks computeStreak(const std::vector<std::int64_t>& given, std::int64_t today) {
    if (given.empty()) return {};
    // The store keeps its days sorted: a walk over them, then, with no copy and no sort.
    std::vector<std::int64_t> sorted;
    if (!std::is_sorted(given.begin(), given.end())) {
        sorted = given;
        std::sort(sorted.begin(), sorted.end());
    }
    // An empty sorted means given was already in order, since given has at least one day here.
    const std::vector<std::int64_t>& days = sorted.empty() ? given : sorted;

    std::int64_t run = 1;
    std::int64_t longest = 1;
    for (std::size_t i = 1; i < days.size(); ++i) {
        if (days[i] == days[i - 1] + 1) {
            ++run;
        } else if (days[i] != days[i - 1]) {
            longest = std::max(longest, run);
            run = 1;
        }
    }
    longest = std::max(longest, run);

    // The current run is the one that ends on the last day, when that is today or yesterday.
    const std::int64_t last = days.back();
    if (last != today && last != today - 1) return {0, longest};
    std::int64_t current = 1;
    // With days 3, 4, 4, 5 and today 6, the repeated 4 is skipped and current ends at 3.
    for (std::size_t i = days.size() - 1; i > 0; --i) {
        if (days[i - 1] == days[i]) continue;
        if (days[i - 1] != days[i] - 1) break;
        ++current;
    }
    return {current, longest};
}

}  // namespace kavel::detail
