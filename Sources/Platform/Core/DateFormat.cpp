/*
 * Converts between clock moments and ISO 8601 text. Writing drops the sub-second part and goes
 * through a UTC calendar breakdown. Reading takes the fixed 19-character date and time first, then
 * an optional fraction, then a mandatory zone, and yields nothing as soon as one part does not
 * fit.
 */
#include "Platform/Core/DateFormat.h"

#include <cstdio>
#include <ctime>

namespace platform {

std::string formatISO8601(SystemTime moment) {
    // Floor rounds towards the past even before 1970, where a truncating cast would round up to
    // the later second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

std::optional<SystemTime> parseISO8601(std::string_view text) {
    std::tm parts{};
    int consumed = 0;
    const std::string owned(text);
    // %n is stored only once all six fields matched, so 19 means full-width fields and makes the
    // substr below valid.
    if (std::sscanf(owned.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(19);
    double fraction = 0;
    if (!rest.empty() && rest.front() == '.') {
        size_t digits = 1;
        double scale = 0.1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            // Each digit weighs a tenth of the one before: ".25" adds 0.2 and 0.05.
            fraction += (rest[digits] - '0') * scale;
            scale /= 10;
            ++digits;
        }
        // A point with no digit after it is rejected.
        if (digits == 1) return std::nullopt;
        rest.remove_prefix(digits);
    }
    long offsetSeconds = 0;
    if (rest == "Z") {
        offsetSeconds = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int hours = 0, minutes = 0;
        if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
        // Seconds ahead of UTC, subtracted below: 12:00:00+02:00 gives 7200 and so 10:00:00 UTC.
        offsetSeconds = (hours * 3600L + minutes * 60L) * (rest[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t utc = timegm(&parts);
    auto moment = std::chrono::system_clock::from_time_t(utc - offsetSeconds);
    return moment +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(fraction));
}

}  // namespace platform
