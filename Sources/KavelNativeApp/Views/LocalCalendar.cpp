/*
 * Does calendar arithmetic in the process's local time zone. A moment is split into local fields,
 * the fields are changed, and mktime builds the new moment, so days and months follow the wall
 * clock rather than fixed lengths. Fractions of a second travel separately, because the fields
 * cannot hold them.
 */
#include "KavelNativeApp/Views/LocalCalendar.h"

#include <locale.h>
#include <chrono>
#include <clocale>
#include <ctime>

namespace kavel::views {
namespace {

std::tm localFields(SystemTime moment) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return fields;
}

// The sub-second part is kept so that calendar steps do not round a moment.
std::chrono::system_clock::duration subSecond(SystemTime moment) {
    auto since = moment.time_since_epoch();
    return since - std::chrono::floor<std::chrono::seconds>(since);
}

SystemTime fromFields(std::tm fields, std::chrono::system_clock::duration fraction) {
    // Lets mktime decide whether daylight saving applies on the new date; the flag copied from the
    // old date could shift the result by an hour.
    fields.tm_isdst = -1;
    std::time_t seconds = std::mktime(&fields);
    return std::chrono::system_clock::from_time_t(seconds) + fraction;
}

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month0) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && isLeap(year) ? 29 : days[month0];
}

}  // namespace

int localHour(SystemTime moment) {
    return localFields(moment).tm_hour;
}

SystemTime startOfLocalDay(SystemTime moment) {
    std::tm fields = localFields(moment);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    return fromFields(fields, {});
}

SystemTime addLocalDays(SystemTime moment, int days) {
    std::tm fields = localFields(moment);
    // mktime normalises a day outside the month: 1 March minus 2 days is day -1, which becomes 27
    // February in a common year.
    fields.tm_mday += days;
    return fromFields(fields, subSecond(moment));
}

SystemTime addLocalMonths(SystemTime moment, int months) {
    std::tm fields = localFields(moment);
    int total = fields.tm_year * 12 + fields.tm_mon + months;
    // Rounds down before 1900 too, so the month stays within 0 to 11: a total of -1 gives year -1
    // and month 11.
    int year = total >= 0 ? total / 12 : -((-total + 11) / 12);
    int month0 = total - year * 12;
    fields.tm_year = year;
    fields.tm_mon = month0;
    int limit = daysInMonth(year + 1900, month0);
    // Without this limit, 31 March minus one month would roll over into March again instead of
    // ending on the last day of February.
    if (fields.tm_mday > limit) fields.tm_mday = limit;
    return fromFields(fields, subSecond(moment));
}

int wholeLocalDaysBetween(SystemTime from, SystemTime to) {
    using namespace std::chrono;
    if (to < from) return -wholeLocalDaysBetween(to, from);
    // A day counts once the same clock time is reached: Monday 18:00 to Tuesday 17:00 gives 0.
    int estimate = static_cast<int>(duration_cast<hours>(to - from).count() / 24);
    // Days of 23 or 25 hours shift the estimate by at most one either way.
    while (addLocalDays(from, estimate + 1) <= to) ++estimate;
    while (estimate > 0 && addLocalDays(from, estimate) > to) --estimate;
    return estimate;
}

std::optional<SystemTime> fromLocalFields(int year, int month, int day, int hour, int minute, int second,
                                          int microseconds) {
    // The month is tested before the day, because daysInMonth uses it as a table index. Second 60
    // is accepted and mktime carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month - 1) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fromFields(fields, std::chrono::microseconds(microseconds));
}

std::string formatLocal(SystemTime moment, const char* pattern) {
    std::tm fields = localFields(moment);
    // The user's locale for month and weekday names and the AM/PM marker, without changing the
    // process locale the rest of the program relies on.
    static locale_t userLocale = [] {
        locale_t made = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        // Falls back to the "C" locale when the user's own cannot be loaded.
        return made ? made : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    char buffer[128];
    // The length is 0 when the result does not fit the buffer, which gives an empty string.
    std::size_t length = strftime_l(buffer, sizeof buffer, pattern, &fields, userLocale);
    return std::string(buffer, length);
}

}  // namespace kavel::views
