#pragma once
// Calendar arithmetic and formatting in the user's current time zone (the TZ the C library reads)
// and current locale, for the texts the dashboard shows.
//
//   auto today = kavel::views::startOfLocalDay(now);
//   kavel::views::formatLocal(moment, "%I:%M %p");   // "03:04 PM" in an English locale
//
// Thread-safety: pure functions over the C library's reentrant calls; the process locale and TZ
// must not change while they run.
#include "Platform/Core/DateFormat.h"

#include <optional>
#include <string>

namespace kavel::views {

using platform::SystemTime;

/// The hour of the local time, 0 to 23.
int localHour(SystemTime moment);
/// The start (00:00:00) of the local calendar day holding the moment.
SystemTime startOfLocalDay(SystemTime moment);
/// The same local wall-clock time the given number of calendar days later (negative: earlier).
SystemTime addLocalDays(SystemTime moment, int days);
/// The same local wall-clock time the given number of calendar months later; a day of month the
/// target month lacks becomes its last day (31 March minus one month is the end of February).
SystemTime addLocalMonths(SystemTime moment, int months);
/// Whole calendar days from one moment to a later one (negative when `to` is earlier).
int wholeLocalDaysBetween(SystemTime from, SystemTime to);
/// A local wall-clock time (read in the current zone), none when the fields do not form a date.
std::optional<SystemTime> fromLocalFields(int year, int month, int day, int hour, int minute, int second,
                                          int microseconds);
/// strftime of the local time in the user's locale (the environment's LC_TIME).
std::string formatLocal(SystemTime moment, const char* pattern);

}  // namespace kavel::views
