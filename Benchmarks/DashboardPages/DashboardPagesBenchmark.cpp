// Opening the history page and the home page: the first page of rows (and, for home, the
// statistics) read from the store, then every derived value of the page computed. Each figure is
// given as "xSmall": its time on a 100,000-dictation database divided by the same work on a
// 1,000-dictation one measured in the same run (the target is at most 1.2).
// BM_UsedDaysOnLargeTable: the dictation days of the 100,000-row table read by the statement that
// skips from day to day over the timestamp index (skipping_ms), against the statement that
// converts every row and de-duplicates them (converting_ms), each on a fresh connection; ratio =
// converting / skipping. Both lists are checked to be the same.
// BM_HomePageAfterDictation: the home page opened right after a new dictation is stored through
// the same store, on a 1,000,000-dictation database (100,000 in the smoke run) against a
// 1,000-dictation one, the two taking turns; "xSmall" = mean large / mean small (target ≤ 1.2).
// BM_HomePageAfterMeetingWrite: the same after a meeting or folder write through the same store
// (a meeting stored, its notes replaced, a folder made, the meeting filed in it, in turn).
// BM_DeleteDictation: deleting one dictation through the same store, rows spread over the table,
// on the same two databases taking turns; "xSmall" as above (target ≤ 2), and "xSmallMedian" the
// same of the median calls.
#include "KavelCore/DictationDays.h"
#include "KavelCore/DictationStore.h"
#include "KavelCore/SQLiteConnection.h"
#include "KavelCore/StreakCounter.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "TestSupport/Dictations/SeededDictations.h"
#include "TestSupport/TemporaryDirectory.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "../BenchmarkSmoke.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

using namespace kavel::views;
namespace app = kavel::app;

namespace {

struct NoActions : ViewActions {
    void updateConfig(const std::function<void(app::AppConfig&)>&) override {}
    void updateDictationHotkey(const app::HotkeyConfig&) override {}
    void filterDictations(std::optional<SystemTime>, std::optional<SystemTime>) override {}
    void syncAppState() override {}
    void loadMoreDictations() override {}
    void deleteDictation(int64_t) override {}
    void clearDictationHistory() override {}
    void copyText(const std::string&) override {}
    void warmTranscriptionBackend(std::optional<app::BackendOption>, bool) override {}
    void requestMicrophonePermission() override {}
    void requestAccessibilityPermission() override {}
    void requestListenEventAccessIfNeeded() override {}
    void openSystemSettings(const std::string&) override {}
    void schedulePermissionRefreshPolling() override {}
    app::PermissionReadiness currentPermissionReadiness() override { return {}; }
    void rebuildStatusMenu() override {}
    std::string storedUserName() override { return ""; }
    void persistOnboardingUserNameDraft(const std::string&) override {}
    void downloadModelForOnboarding(const app::BackendOption&, Progress, Finished) override {}
    void completeOnboarding(const std::string&, const app::BackendOption&, const app::HotkeyConfig&) override {}
    void openHistoryWindow(std::optional<app::DashboardTab>) override {}
    void checkForUpdates() override {}
    void quit() override {}
};

void fill(const std::filesystem::path& file, int rows) {
    testsupport::seedDictations(file, {.count = rows,
                                       .newestEnd = std::chrono::system_clock::now() - std::chrono::seconds(345),
                                       .spacing = std::chrono::seconds(345),
                                       .durationSeconds = 6.5,
                                       .text = [](int) { return "the quick brown fox jumps over the lazy dog"; }});
}

struct Fixture {
    testsupport::TemporaryDirectory folder;
    std::unique_ptr<kavel::DictationStore> small, large, huge;
    Fixture() {
        fill(folder / "small.db", 1000);
        fill(folder / "large.db", 100000);
        small = std::make_unique<kavel::DictationStore>(folder / "small.db");
        large = std::make_unique<kavel::DictationStore>(folder / "large.db");
    }
    // Made on first use: only the benchmark after a dictation needs it.
    kavel::DictationStore& hugeStore() {
        if (!huge) {
            fill(folder / "huge.db", kavelbench::smokeRun() ? 100000 : 1000000);
            huge = std::make_unique<kavel::DictationStore>(folder / "huge.db");
        }
        return *huge;
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

double openPage(const kavel::DictationStore& store, bool home, int calls) {
    app::AppState state;
    NoActions actions;
    ViewModel model(state, actions);
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        state.setDictationRows(store.recentDictations(50, 0, std::nullopt, std::nullopt));
        if (home) {
            state.setDictationStats(store.dictationStats());
            benchmark::DoNotOptimize(model.home());
        } else {
            benchmark::DoNotOptimize(model.history());
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / calls;
}

void measure(benchmark::State& state, bool home) {
    auto& f = fixture();
    double large = 0;
    int rounds = 0;
    for (auto _ : state) {
        large += openPage(*f.large, home, 1);
        ++rounds;
    }
    double small = openPage(*f.small, home, std::max(rounds, 20));
    state.counters["xSmall"] = (large / rounds) / small;
}

void BM_OpenHistoryPage(benchmark::State& state) {
    measure(state, false);
}
void BM_OpenHomePage(benchmark::State& state) {
    measure(state, true);
}

// The app's path after a dictation: the row stored, then the home page with its statistics.
double homePageAfterDictation(const kavel::DictationStore& store) {
    const auto now = std::chrono::system_clock::now();
    store.insertDictation("the quick brown fox jumps over the lazy dog", 6.5, "", now - std::chrono::seconds(6), now);
    return openPage(store, true, 1);
}

void BM_HomePageAfterDictation(benchmark::State& state) {
    auto& f = fixture();
    kavel::DictationStore& huge = f.hugeStore();
    // The page as the app first shows it, so each side starts from statistics already read.
    openPage(huge, true, 1);
    openPage(*f.small, true, 1);
    double large = 0, small = 0;
    for (auto _ : state) {
        large += homePageAfterDictation(huge);
        small += homePageAfterDictation(*f.small);
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["large_ms"] = large / rounds * 1e3;
    state.counters["small_ms"] = small / rounds * 1e3;
    state.counters["xSmall"] = large / small;
}

// A write that leaves the dictations alone, then the home page; `turn` picks which of four.
double homePageAfterMeetingWrite(const kavel::DictationStore& store, std::int64_t turn) {
    const auto now = std::chrono::system_clock::now();
    switch (turn % 4) {
        case 0:
            store.insertMeeting("Weekly sync", std::nullopt, now - std::chrono::minutes(30), now,
                                "the quick brown fox jumps over the lazy dog", "", std::nullopt, std::nullopt);
            break;
        case 1:
            store.updateMeetingNotes(turn / 4 + 1, "notes of the weekly sync");
            break;
        case 2:
            store.createFolder("Syncs");
            break;
        default:
            store.moveMeeting(turn / 4 + 1, turn / 4 + 1);
            break;
    }
    return openPage(store, true, 1);
}

void BM_HomePageAfterMeetingWrite(benchmark::State& state) {
    auto& f = fixture();
    kavel::DictationStore& huge = f.hugeStore();
    openPage(huge, true, 1);
    openPage(*f.small, true, 1);
    double large = 0, small = 0;
    std::int64_t turn = 0;
    for (auto _ : state) {
        // Which side goes first changes every turn, so neither always follows the other's work.
        if (turn % 2 == 0) {
            large += homePageAfterMeetingWrite(huge, turn);
            small += homePageAfterMeetingWrite(*f.small, turn);
        } else {
            small += homePageAfterMeetingWrite(*f.small, turn);
            large += homePageAfterMeetingWrite(huge, turn);
        }
        ++turn;
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["large_ms"] = large / rounds * 1e3;
    state.counters["small_ms"] = small / rounds * 1e3;
    state.counters["xSmall"] = large / small;
}

double timedDelete(const kavel::DictationStore& store, std::int64_t id) {
    const auto begin = std::chrono::steady_clock::now();
    store.deleteDictation(id);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_DeleteDictation(benchmark::State& state) {
    auto& f = fixture();
    kavel::DictationStore& huge = f.hugeStore();
    const std::int64_t hugeRows = kavelbench::smokeRun() ? 100000 : 1000000, smallRows = 1000;
    // Statistics already read, as on the history page where rows are deleted.
    openPage(huge, true, 1);
    openPage(*f.small, true, 1);
    // Both sides from an empty write-ahead log, which the turns below do not fill to its
    // checkpoint: the writes of the benchmarks before leave the two logs at different points.
    for (const char* name : {"huge.db", "small.db"}) {
        kavel::detail::Connection connection(f.folder / name, std::chrono::milliseconds(5000));
        connection.execute("PRAGMA wal_checkpoint(RESTART)");
    }
    std::vector<double> large, small;
    static std::int64_t turn = 0;  // on across repetitions, which share the databases
    for (auto _ : state) {
        // Steps prime to the row counts: a different row every turn, spread over the whole table.
        const std::int64_t hugeID = 1 + (turn * 104729) % hugeRows, smallID = 1 + (turn * 7919) % smallRows;
        if (turn % 2 == 0) {
            large.push_back(timedDelete(huge, hugeID));
            small.push_back(timedDelete(*f.small, smallID));
        } else {
            small.push_back(timedDelete(*f.small, smallID));
            large.push_back(timedDelete(huge, hugeID));
        }
        ++turn;
    }
    const auto mean = [](const std::vector<double>& times) {
        return std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    };
    // The median leaves out the odd call that waits for the disk, which on a shared machine may
    // take tens of milliseconds on either side.
    const auto median = [](std::vector<double> times) {
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
        return times[times.size() / 2];
    };
    state.counters["large_ms"] = mean(large) * 1e3;
    state.counters["small_ms"] = mean(small) * 1e3;
    state.counters["xSmall"] = mean(large) / mean(small);
    state.counters["large_median_ms"] = median(large) * 1e3;
    state.counters["small_median_ms"] = median(small) * 1e3;
    state.counters["xSmallMedian"] = median(large) / median(small);
}

void BM_UsedDaysOnLargeTable(benchmark::State& state) {
    auto& f = fixture();
    const auto file = f.folder / "large.db";
    double skipping = 1e9, converting = 1e9;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::int64_t> skipped;
        {
            kavel::detail::Connection connection(file, std::chrono::milliseconds(5000));
            skipped = kavel::detail::usedLocalDays(connection);
        }
        skipping = std::min(skipping, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        std::vector<std::int64_t> converted;
        {
            kavel::detail::Connection connection(file, std::chrono::milliseconds(5000));
            auto query = connection.prepare(
                "SELECT DISTINCT date(timestamp, 'localtime') AS used_day FROM dictations ORDER BY used_day ASC");
            while (query.step())
                if (auto day = kavel::detail::parseDayNumber(query.columnText(0))) converted.push_back(*day);
        }
        converting =
            std::min(converting, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (skipped != converted) {
            state.SkipWithError("the two statements give different days");
            return;
        }
    }
    state.counters["skipping_ms"] = skipping * 1e3;
    state.counters["converting_ms"] = converting * 1e3;
    state.counters["ratio"] = converting / skipping;
}

}  // namespace

BENCHMARK(BM_UsedDaysOnLargeTable)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(5));
BENCHMARK(BM_OpenHistoryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHomePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomePageAfterDictation)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(200));
BENCHMARK(BM_HomePageAfterMeetingWrite)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(200));
BENCHMARK(BM_DeleteDictation)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(200));

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
