#pragma once
// What the history page shows: the stored timestamps read back, the day groups, the time column,
// the date filters the loaded rows make sensible, and the lower bound a filter writes.
//
//   auto groups = kavel::views::HistoryPresenter::groupByDay(rows, now);   // "TODAY", ...
//   auto bound = kavel::views::HistoryPresenter::lowerBound(DictationFilter::lastWeek, now);
//
// Dates are read and shown in the user's current time zone and locale (see LocalCalendar).
// Thread-safety: pure functions.
#include "KavelCore/DictationRecord.h"
#include "KavelNativeApp/Views/LocalCalendar.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::views {

enum class DictationFilter { all, last2Days, lastWeek, last2Weeks, lastMonth, last3Months };

struct DayGroup {
    std::string header;
    std::vector<kavel::DictationRecord> records;
};

struct HistoryPresenter {
    static std::string filterText(DictationFilter filter);
    static std::string_view filterKey(DictationFilter filter);
    static std::optional<DictationFilter> filterFromKey(std::string_view key);

    /// The four readers in order: internet date-time with fractional seconds and a zone; without
    /// fractional seconds, zone required; zone-less with six fractional digits (local time);
    /// zone-less without them (local time). None when no reader accepts the text.
    static std::optional<SystemTime> parseTimestamp(std::string_view text);

    /// Runs of consecutive rows of one local day; a timestamp no reader accepts counts as now.
    static std::vector<DayGroup> groupByDay(const std::vector<kavel::DictationRecord>& rows, SystemTime now);

    /// "hh:mm a" of a readable timestamp; otherwise the text with each "T" made a blank, whole when
    /// under 6 characters, else the first 5 of its last 8.
    static std::string timeOnly(std::string_view timestamp);

    /// [all], widened by how far back the oldest (else the newest) loaded readable row reaches.
    static std::vector<DictationFilter> availableFilters(const std::vector<kavel::DictationRecord>& rows,
                                                         SystemTime now);

    /// The stored-form lower bound of a filter ("2026-12-09T10:00:00Z"), none for `all`.
    static std::optional<std::string> lowerBound(DictationFilter filter, SystemTime now);

    static std::string emptyHint(const std::string& hotkeyLabel);
};

}  // namespace kavel::views
