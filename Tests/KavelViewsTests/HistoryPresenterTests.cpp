/*
 * Checks how HistoryPresenter turns timestamp text into instants, times of day, day groups and
 * filter choices. The tests run on the FixedZone fixture, because the expected strings hold only
 * for Berlin time and the C locale. Where a result depends on the present, the test passes its own
 * now, so the machine's clock plays no part. Berlin is one hour ahead of UTC in winter and two in
 * summer, which accounts for the shifts between inputs and expected texts.
 */
#include "FixedZone.h"
#include "KavelNativeApp/Views/HistoryPresenter.h"

using namespace kavel::views;
using kavel::views::viewtests::FixedZone;

namespace {
// Sets what these tests look at: an id to recognise the row by and a timestamp, which may be
// unreadable on purpose. The other fields keep their defaults.
kavel::DictationRecord row(int64_t id, std::string timestamp) {
    kavel::DictationRecord r;
    r.id = id;
    r.timestamp = std::move(timestamp);
    r.rawText = "text " + std::to_string(id);
    return r;
}
}  // namespace

// An offset is subtracted to reach UTC: 09:15:30+02:00 is 07:15:30Z. An impossible date such as 30
// February is refused, not rolled over into March.
TEST_F(FixedZone, TheFourReadersInOrder) {
    // Zoned forms are absolute; zone-less ones are Berlin wall-clock time (UTC+1 in January).
    struct Row {
        const char* text;
        const char* utc;  // nullptr: refused
    } table[] = {
        {"2026-01-10T09:15:30.250Z", "2026-01-10T09:15:30Z"},
        {"2026-01-10T09:15:30+02:00", "2026-01-10T07:15:30Z"},
        {"2026-01-10T09:15:30Z", "2026-01-10T09:15:30Z"},
        {"2026-01-10T09:15:30.123456", "2026-01-10T08:15:30Z"},
        {"2026-01-10T09:15:30", "2026-01-10T08:15:30Z"},
        {"2026-01-10T09:15:30.12", nullptr},  // zone-less fraction must have six digits
        {"2026-01-10 09:15:30Z", nullptr},
        {"2026-02-30T09:15:30Z", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& r : table) {
        auto parsed = HistoryPresenter::parseTimestamp(r.text);
        if (!r.utc) {
            EXPECT_FALSE(parsed) << r.text;
            continue;
        }
        ASSERT_TRUE(parsed) << r.text;
        EXPECT_EQ(platform::formatISO8601(*parsed), r.utc) << r.text;
    }
    // The table compares whole seconds, as formatISO8601 drops the fraction, so the 250
    // milliseconds need a check of their own.
    auto fractional = HistoryPresenter::parseTimestamp("2026-01-10T09:15:30.250Z");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(fractional->time_since_epoch()).count() % 1000,
              250);
}

// Text that cannot be read as a time is cut, not converted: month 13 is refused, so "10:42" is
// taken straight from the string with no zone shift and no AM or PM. Other text is cut to five
// characters, and a T turns into a blank.
TEST_F(FixedZone, TimeColumnShowsLocalTimeOrTheTextFallback) {
    EXPECT_EQ(HistoryPresenter::timeOnly("2026-01-10T14:05:00Z"), "03:05 PM");
    EXPECT_EQ(HistoryPresenter::timeOnly("2026-01-10T14:05:00.5Z"), "03:05 PM");
    EXPECT_EQ(HistoryPresenter::timeOnly("2026-01-10T09:05:00.000000"), "09:05 AM");
    EXPECT_EQ(HistoryPresenter::timeOnly("abcde"), "abcde");
    EXPECT_EQ(HistoryPresenter::timeOnly("T1"), " 1");
    EXPECT_EQ(HistoryPresenter::timeOnly("2026-13-01T10:42:07"), "10:42");
    EXPECT_EQ(HistoryPresenter::timeOnly("abcdefg"), "abcde");
}

// Rows are neither sorted nor merged: a new group starts whenever the local day differs from that
// of the row before. The six rows give {6, 5}, {4}, {3} and {2, 1}, so TODAY appears twice.
TEST_F(FixedZone, RowsGroupIntoRunsOfOneLocalDay) {
    auto now = at("2026-03-12T10:00:00Z");
    std::vector<kavel::DictationRecord> rows{
        row(6, "2026-03-12T09:00:00Z"), row(5, "not a date"),  // today (the unreadable counts as now)
        row(4, "2026-03-11T22:30:00Z"),                        // 23:30 Berlin: yesterday
        row(3, "2026-03-11T23:30:00Z"),                        // 00:30 Berlin on the 12th: today again
        row(2, "2026-03-09T12:00:00Z"), row(1, "2026-03-09T08:00:00Z"),
    };
    auto groups = HistoryPresenter::groupByDay(rows, now);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].header, "TODAY");
    EXPECT_EQ(groups[0].records.size(), 2u);
    EXPECT_EQ(groups[1].header, "YESTERDAY");
    EXPECT_EQ(groups[2].header, "TODAY");
    EXPECT_EQ(groups[3].header, "MON, 9 MAR");
    // Inside a group the rows keep the order they came in.
    EXPECT_EQ(groups[3].records.front().id, 2);
    EXPECT_EQ(groups[3].records.back().id, 1);
    EXPECT_TRUE(HistoryPresenter::groupByDay({}, now).empty());
}

// The last row counts as the oldest, and its age in days decides how many filters are offered. The
// table's ages are 4 hours, 23 hours, then 2, 3, 8, 15 and 50 days, and from 2 days on each step
// adds one filter.
TEST_F(FixedZone, FiltersWidenWithTheAgeOfTheOldestLoadedRow) {
    auto now = at("2026-06-20T12:00:00Z");
    using F = DictationFilter;
    struct Row {
        const char* oldest;
        std::vector<F> filters;
    } table[] = {
        {"2026-06-20T08:00:00Z", {F::all}},
        {"2026-06-19T13:00:00Z", {F::all}},  // under one whole day
        {"2026-06-18T12:00:00Z", {F::all, F::last2Days}},
        {"2026-06-17T12:00:00Z", {F::all, F::last2Days, F::lastWeek}},
        {"2026-06-12T12:00:00Z", {F::all, F::last2Days, F::lastWeek, F::last2Weeks}},
        {"2026-06-05T12:00:00Z", {F::all, F::last2Days, F::lastWeek, F::last2Weeks, F::lastMonth}},
        {"2026-05-01T12:00:00Z", {F::all, F::last2Days, F::lastWeek, F::last2Weeks, F::lastMonth, F::last3Months}},
    };
    for (const auto& r : table)
        EXPECT_EQ(HistoryPresenter::availableFilters({row(2, "2026-06-20T11:00:00Z"), row(1, r.oldest)}, now),
                  r.filters)
            << r.oldest;
    // An unreadable oldest row falls back to the newest; neither readable: "All time" only.
    EXPECT_EQ(HistoryPresenter::availableFilters({row(2, "2026-06-10T11:00:00Z"), row(1, "?")}, now).size(), 4u);
    EXPECT_EQ(HistoryPresenter::availableFilters({row(2, "?"), row(1, "?")}, now), std::vector<F>{F::all});
    EXPECT_EQ(HistoryPresenter::availableFilters({}, now), std::vector<F>{F::all});
}

TEST_F(FixedZone, FilterBoundsCountBackInTheLocalCalendar) {
    auto now = at("2026-03-31T10:00:00Z");  // 12:00 Berlin summer time
    using F = DictationFilter;
    EXPECT_EQ(HistoryPresenter::lowerBound(F::all, now), std::nullopt);
    // 29 March is the day summer time begins, but noon is already past the change, so the UTC hour
    // stays 10.
    EXPECT_EQ(HistoryPresenter::lowerBound(F::last2Days, now), "2026-03-29T10:00:00Z");
    // The week back crosses the change to summer time: same wall-clock time, one hour more in UTC.
    EXPECT_EQ(HistoryPresenter::lowerBound(F::lastWeek, now), "2026-03-24T11:00:00Z");
    EXPECT_EQ(HistoryPresenter::lowerBound(F::last2Weeks, now), "2026-03-17T11:00:00Z");
    // February 2026 has no 31st, so the day is held at the 28th; noon in winter time is 11:00 UTC.
    EXPECT_EQ(HistoryPresenter::lowerBound(F::lastMonth, now), "2026-02-28T11:00:00Z");
    // Counted from now and not from the shortened February date, so the 31st survives.
    EXPECT_EQ(HistoryPresenter::lowerBound(F::last3Months, now), "2025-12-31T11:00:00Z");
    std::vector<std::string> texts;
    // The filters are listed by hand: a new one has to be added here and to the texts below. Each
    // key must lead back to its own filter.
    for (auto f : {F::all, F::last2Days, F::lastWeek, F::last2Weeks, F::lastMonth, F::last3Months}) {
        texts.push_back(HistoryPresenter::filterText(f));
        EXPECT_EQ(HistoryPresenter::filterFromKey(HistoryPresenter::filterKey(f)), f);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"All time", "Last 2 days", "Last week", "Last 2 weeks", "Last month",
                                               "Last 3 months"}));
    EXPECT_EQ(HistoryPresenter::emptyHint("Fn"), "Hold Fn to start speaking.");
}
