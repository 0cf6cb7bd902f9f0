// Store speed on a 100,000-row database: insert rate, history pages and statistics.
// Every figure is also given as "xLookup": its time per call divided by the time of one
// dictation(id:) point lookup measured in the same run (open, one indexed read, close), so runs on
// noisy machines compare.
#include "KavelCore/DictationStore.h"
#include "Platform/Core/StandardDirectories.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Ids in the fresh table run from 1 to this count, and the lookups and the middle row of the date
// range rely on that.
constexpr int rowCount = 100000;
std::filesystem::path folder;
std::filesystem::path databaseFile;
// Set once by main before any benchmark runs, because timed() divides by it.
double lookupSeconds = 0;

// Lets the store create its tables first, then writes rows through plain SQLite with one prepared
// statement.
void fillDatabase() {
    kavel::DictationStore(databaseFile).migrateIfNeeded();
    sqlite3* db = nullptr;
    sqlite3_open(databaseFile.c_str(), &db);
    // One transaction around the whole loop; otherwise SQLite would commit each row on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO dictations (timestamp, duration_seconds, raw_text, app_context, word_count, "
                       "started_at, ended_at) VALUES (?, ?, ?, '', ?, ?, ?)",
                       -1, &insert, nullptr);
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    const std::string text = "the quick brown fox jumps over the lazy dog and keeps on running far away";
    // Rows are 345 s apart: 86,400 / 345 is about 250 a day. The last, i = 99,999, lies 34,499,655
    // s (399.3 days) after the start, so every stamp is in the past and the product fits an int.
    for (int i = 0; i < rowCount; ++i) {
        // About 250 dictations a day over 400 days.
        const auto moment = std::chrono::system_clock::to_time_t(start + std::chrono::seconds(i * 345));
        char stamp[32];
        std::tm parts{};
        gmtime_r(&moment, &parts);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
        // SQLITE_TRANSIENT makes SQLite copy the stamp, whose buffer lasts for one pass only; the
        // text outlives the statement and can be bound as SQLITE_STATIC.
        sqlite3_bind_text(insert, 1, stamp, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, 6.5);
        sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, 15);
        sqlite3_bind_text(insert, 5, stamp, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, stamp, -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Mean of 500 lookups through one store. The step of 197 spreads them over the table: i = 1 reads
// id 198, i = 499 reads id 98,304, and none repeats.
double measureLookup() {
    const kavel::DictationStore store(databaseFile);
    constexpr int calls = 500;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(store.dictation(1 + (i * 197) % rowCount));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / calls;
}

// Keeps its own clock around the loop because the ratio needs the time per call here. A 40 us call
// against a 20 us lookup gives xLookup = 2.
template <typename Body>
void timed(benchmark::State& state, Body body) {
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                           static_cast<double>(state.iterations());
    state.counters["xLookup"] = perCall / lookupSeconds;
}

void BM_PointLookup(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    std::int64_t id = 1;
    // Walks the ids in order and wraps: 99,999 gives 100,000, which gives 1.
    timed(state, [&] { benchmark::DoNotOptimize(store.dictation(id = id % rowCount + 1)); });
}

void BM_InsertDictation(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    const auto now = std::chrono::system_clock::now();
    // The rows stay in the database, so benchmarks run after this one see a larger table.
    timed(state, [&] { store.insertDictation("a short dictation of a few words", 3.2, "", now, now); });
    state.SetItemsProcessed(state.iterations());
}

void BM_RecentDictationsFirstPage(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    timed(state, [&] { benchmark::DoNotOptimize(store.recentDictations(50, 0)); });
}

void BM_RecentDictationsDeepPage(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    // At least 100,000 rows exist, so a full page remains behind this offset.
    timed(state, [&] { benchmark::DoNotOptimize(store.recentDictations(50, 50000)); });
}

void BM_RecentDictationsDateRange(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    // Read once, outside the timing: id 50,000 is stamped about 200 days after the first row.
    const auto middle = store.dictation(rowCount / 2)->timestamp;
    timed(state, [&] { benchmark::DoNotOptimize(store.recentDictations(50, 0, std::nullopt, middle)); });
}

void BM_DictationStats(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    timed(state, [&] { benchmark::DoNotOptimize(store.dictationStats()); });
}

void BM_MeetingStats(benchmark::State& state) {
    const kavel::DictationStore store(databaseFile);
    // fillDatabase adds dictations only, no meetings.
    timed(state, [&] { benchmark::DoNotOptimize(store.meetingStats()); });
}

// Benchmarks run in the order they are registered.
BENCHMARK(BM_PointLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertDictation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentDictationsFirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentDictationsDeepPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentDictationsDateRange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DictationStats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingStats)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the database and then the lookup time must be
// ready before the first benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The process id keeps simultaneous runs in separate folders.
    folder = platform::privateTemporaryDirectory() / ("kavel-store-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    databaseFile = folder / "kavel.db";
    fillDatabase();
    lookupSeconds = measureLookup();
    std::printf("baseline: dictation(id:) lookup %.1f us on %d rows\n", lookupSeconds * 1e6, rowCount);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
