/*
 * Turns stored dictation rows into day groups, time texts and a choice of filters, and turns a
 * chosen filter into a timestamp bound. The row functions rest on parseTimestamp, which tries
 * small cursor-based readers in a fixed order, and each has its own fallback when no reader
 * accepts the text. Day and month steps go through the LocalCalendar functions, so they follow the
 * local time zone. The current time is passed in by the caller, which keeps the results
 * repeatable.
 */
#include "KavelNativeApp/Views/HistoryPresenter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

namespace kavel::views {
namespace {

// A read position over a text it does not own. literal and digits advance only on a match, so
// after a failed test another form can be tried at the same place, as zone does with its sign.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;
    bool done() const { return at == text.size(); }
    bool literal(char c) {
        if (at < text.size() && text[at] == c) return ++at, true;
        return false;
    }
    // Exactly `count` digits.
    std::optional<int> digits(std::size_t count) {
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    }
};

struct Fields {
    int year, month, day, hour, minute, second;
};

// Reads the shape YYYY-MM-DDTHH:MM:SS and leaves the cursor just after the seconds. Only
// separators and digit counts are checked here, so month 13 passes and has to be refused by the
// caller.
std::optional<Fields> dateAndTime(Cursor& in) {
    auto y = in.digits(4);
    if (!y || !in.literal('-')) return std::nullopt;
    auto mo = in.digits(2);
    if (!mo || !in.literal('-')) return std::nullopt;
    auto d = in.digits(2);
    if (!d || !in.literal('T')) return std::nullopt;
    auto h = in.digits(2);
    if (!h || !in.literal(':')) return std::nullopt;
    auto mi = in.digits(2);
    if (!mi || !in.literal(':')) return std::nullopt;
    auto s = in.digits(2);
    if (!s) return std::nullopt;
    return Fields{*y, *mo, *d, *h, *mi, *s};
}

// Fractional digits after the full stop, as microseconds; at least one digit.
std::optional<int> fraction(Cursor& in, std::optional<std::size_t> exactly) {
    std::size_t start = in.at;
    while (!in.done() && std::isdigit(static_cast<unsigned char>(in.text[in.at]))) ++in.at;
    // The whole run of digits is consumed before it is counted, so a run longer than the exact
    // count fails instead of leaving digits behind.
    std::size_t count = in.at - start;
    if (count == 0 || (exactly && count != *exactly)) return std::nullopt;
    int micros = 0;
    // Scales to six places: missing ones count as 0 and further ones are cut off, not rounded. "5"
    // gives 500000 and "1234567" gives 123456.
    for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < count ? in.text[start + i] - '0' : 0);
    return micros;
}

// "Z" or "+HH:MM" / "-HH:MM", as seconds east of UTC.
std::optional<int> zone(Cursor& in) {
    if (in.literal('Z')) return 0;
    int sign = in.literal('+') ? 1 : (in.literal('-') ? -1 : 0);
    if (sign == 0) return std::nullopt;
    auto h = in.digits(2);
    if (!h || !in.literal(':')) return std::nullopt;
    auto m = in.digits(2);
    if (!m || *h > 23 || *m > 59) return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
    return sign * (*h * 3600 + *m * 60);
}

// The fixed year and the day capped at 28 make the call test only the month and the time of day.
// Whether the day exists in its month is left to a second check in zoned.
bool validFields(const Fields& f) {
    // fromLocalFields checks the same ranges; a zoned text is checked here before timegm.
    return fromLocalFields(2000, f.month, std::min(f.day, 28), f.hour, f.minute, f.second, 0).has_value() &&
           f.day >= 1 && f.day <= 31;
}

std::optional<SystemTime> zoned(std::string_view text, bool withFraction) {
    Cursor in{text};
    auto f = dateAndTime(in);
    if (!f) return std::nullopt;
    int micros = 0;
    if (withFraction) {
        if (!in.literal('.')) return std::nullopt;
        auto fr = fraction(in, std::nullopt);
        if (!fr) return std::nullopt;
        micros = *fr;
    }
    auto offset = zone(in);
    if (!offset || !in.done() || !validFields(*f)) return std::nullopt;
    // Let the local reader validate the day of month, then build the UTC moment.
    if (!fromLocalFields(f->year, f->month, f->day, 12, 0, 0, 0)) return std::nullopt;
    std::tm fields{};
    fields.tm_year = f->year - 1900;
    fields.tm_mon = f->month - 1;
    fields.tm_mday = f->day;
    fields.tm_hour = f->hour;
    fields.tm_min = f->minute;
    fields.tm_sec = f->second;
    // timegm reads the fields as UTC, so the offset is taken off afterwards: 10:00:00+02:00 has an
    // offset of 7200 and becomes 08:00:00 UTC.
    std::time_t utc = timegm(&fields) - *offset;
    return std::chrono::system_clock::from_time_t(utc) + std::chrono::microseconds(micros);
}

std::optional<SystemTime> local(std::string_view text, bool withFraction) {
    Cursor in{text};
    auto f = dateAndTime(in);
    if (!f) return std::nullopt;
    int micros = 0;
    if (withFraction) {
        if (!in.literal('.')) return std::nullopt;
        auto fr = fraction(in, 6);
        if (!fr) return std::nullopt;
        micros = *fr;
    }
    // Leftover text fails here, a zone included, so a zoned text is not taken for local time.
    if (!in.done()) return std::nullopt;
    return fromLocalFields(f->year, f->month, f->day, f->hour, f->minute, f->second, micros);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Code points of a UTF-8 text, so the time fallback never cuts a character in two.
std::vector<std::string_view> codePoints(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue a character and join the piece before them. Starting
        // at 1 keeps the outer loop moving even on a stray continuation byte.
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string HistoryPresenter::filterText(DictationFilter filter) {
    switch (filter) {
        case DictationFilter::all:
            return "All time";
        case DictationFilter::last2Days:
            return "Last 2 days";
        case DictationFilter::lastWeek:
            return "Last week";
        case DictationFilter::last2Weeks:
            return "Last 2 weeks";
        case DictationFilter::lastMonth:
            return "Last month";
        case DictationFilter::last3Months:
            return "Last 3 months";
    }
    return {};
}

std::string_view HistoryPresenter::filterKey(DictationFilter filter) {
    switch (filter) {
        case DictationFilter::all:
            return "all";
        case DictationFilter::last2Days:
            return "last2Days";
        case DictationFilter::lastWeek:
            return "lastWeek";
        case DictationFilter::last2Weeks:
            return "last2Weeks";
        case DictationFilter::lastMonth:
            return "lastMonth";
        case DictationFilter::last3Months:
            return "last3Months";
    }
    return {};
}

std::optional<DictationFilter> HistoryPresenter::filterFromKey(std::string_view key) {
    // Searching through filterKey keeps both directions in agreement, but a new filter has to be
    // added to this list as well.
    for (auto f : {DictationFilter::all, DictationFilter::last2Days, DictationFilter::lastWeek,
                   DictationFilter::last2Weeks, DictationFilter::lastMonth, DictationFilter::last3Months})
        if (filterKey(f) == key) return f;
    return std::nullopt;
}

std::optional<SystemTime> HistoryPresenter::parseTimestamp(std::string_view text) {
    if (auto d = zoned(text, true)) return d;
    if (auto d = zoned(text, false)) return d;
    if (auto d = local(text, true)) return d;
    return local(text, false);
}

std::vector<DayGroup> HistoryPresenter::groupByDay(const std::vector<kavel::DictationRecord>& rows, SystemTime now) {
    SystemTime today = startOfLocalDay(now);
    // Stepped by calendar day rather than by 24 hours, so that it still equals a row's key across
    // a clock change.
    SystemTime yesterday = startOfLocalDay(addLocalDays(today, -1));
    std::vector<DayGroup> groups;
    std::optional<SystemTime> openKey;
    for (const auto& record : rows) {
        SystemTime date = parseTimestamp(record.timestamp).value_or(now);
        SystemTime key = startOfLocalDay(date);
        // Only the previous row's day is compared. Row order is kept, and a day that returns after
        // another one opens a second group with the same header.
        if (!openKey || *openKey != key) {
            std::string header = key == today       ? "TODAY"
                                 : key == yesterday ? "YESTERDAY"
                                                    : upper(formatLocal(date, "%a, %-d %b"));
            groups.push_back({std::move(header), {}});
            openKey = key;
        }
        groups.back().records.push_back(record);
    }
    return groups;
}

std::string HistoryPresenter::timeOnly(std::string_view timestamp) {
    if (auto date = parseTimestamp(timestamp)) return formatLocal(*date, "%I:%M %p");
    std::string text(timestamp);
    std::replace(text.begin(), text.end(), 'T', ' ');
    auto points = codePoints(text);
    if (points.size() < 6) return text;
    // An unreadable "2026-13-09T10:20:30" has 19 points, so start is 11 and the result is "10:20".
    // With 6 to 8 points start is 0, and the five points taken still exist.
    std::size_t start = points.size() > 8 ? points.size() - 8 : 0;
    std::string out;
    for (std::size_t i = start; i < start + 5; ++i) out += points[i];
    return out;
}

std::vector<DictationFilter> HistoryPresenter::availableFilters(const std::vector<kavel::DictationRecord>& rows,
                                                                SystemTime now) {
    std::vector<DictationFilter> filters{DictationFilter::all};
    std::optional<SystemTime> reference;
    // The last row is taken as the oldest, so rows are expected newest first. If neither end can
    // be read, the rows between are not tried and only "all" is offered.
    if (!rows.empty()) reference = parseTimestamp(rows.back().timestamp);
    if (!reference && !rows.empty()) reference = parseTimestamp(rows.front().timestamp);
    if (!reference) return filters;
    int days = wholeLocalDaysBetween(*reference, now);
    // A reference less than a day old, or in the future, also leaves only "all".
    if (days < 1) return filters;
    filters.push_back(DictationFilter::last2Days);
    const std::pair<int, DictationFilter> wider[] = {{3, DictationFilter::lastWeek},
                                                     {8, DictationFilter::last2Weeks},
                                                     {15, DictationFilter::lastMonth},
                                                     {31, DictationFilter::last3Months}};
    // The limits rise, so the first miss ends the search. A reference 10 days back passes 3 and 8
    // but not 15, which adds the last week and the last 2 weeks.
    for (auto [least, filter] : wider) {
        if (days < least) break;
        filters.push_back(filter);
    }
    return filters;
}

std::optional<std::string> HistoryPresenter::lowerBound(DictationFilter filter, SystemTime now) {
    // The steps below start from now, not from midnight, so a bound falls at the current time of
    // day on the earlier date.
    SystemTime bound;
    switch (filter) {
        case DictationFilter::all:
            return std::nullopt;
        case DictationFilter::last2Days:
            bound = addLocalDays(now, -2);
            break;
        case DictationFilter::lastWeek:
            bound = addLocalDays(now, -7);
            break;
        case DictationFilter::last2Weeks:
            bound = addLocalDays(now, -14);
            break;
        case DictationFilter::lastMonth:
            bound = addLocalMonths(now, -1);
            break;
        case DictationFilter::last3Months:
            bound = addLocalMonths(now, -3);
            break;
    }
    return platform::formatISO8601(bound);
}

std::string HistoryPresenter::emptyHint(const std::string& hotkeyLabel) {
    return "Hold " + hotkeyLabel + " to start speaking.";
}

}  // namespace kavel::views
