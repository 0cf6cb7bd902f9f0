// `kavel-cli dictations list --limit 10` on a 100,000-row database, as a whole process, against
// `sqlite3 -json` running the same SELECT. Both run in every iteration, so the reported ratio
// (kavel-cli time / sqlite3 time) comes from one run on one machine. Target: ratio <= 1.5.
#include "../BenchmarkSmoke.h"
#include "KavelCore/DictationStore.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

constexpr int rowCount = 100000;
constexpr const char* listQuery =
    "SELECT id, timestamp, duration_seconds, raw_text, app_context, word_count FROM dictations "
    "ORDER BY id DESC LIMIT 10";

void fill(const std::filesystem::path& path) {
    kavel::DictationStore(path).migrateIfNeeded();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open benchmark database");
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rowCount) +
        ") INSERT INTO dictations (timestamp, duration_seconds, raw_text, app_context, word_count) "
        "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 60, 'unixepoch'), 3.5 + (i % 20), "
        "'dictated text number ' || i || ' with a few more words in it', 'com.example.app', 10 FROM n";
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot fill benchmark database");
}

double secondsOf(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = testsupport::runProcess(program, arguments);
    const auto end = std::chrono::steady_clock::now();
    if (result.status != 0 || result.standardOutput.empty()) {
        throw std::runtime_error(program.string() + " failed: " + result.standardError);
    }
    return std::chrono::duration<double>(end - start).count();
}

void BM_DictationsListVersusSQLite3(benchmark::State& state) {
    testsupport::TemporaryDirectory folder;
    const auto db = folder / "kavel.db";
    fill(db);
    const std::vector<std::string> cli = {"dictations", "list", "--limit", "10", "--db-path", db.string()};
    const std::vector<std::string> shell = {"-json", db.string(), listQuery};
    // Warm the page cache and the program files for both before measuring.
    secondsOf(KAVEL_CLI_PROGRAM, cli);
    secondsOf(SQLITE3_PROGRAM, shell);

    double cliSeconds = 0, shellSeconds = 0;
    for (auto _ : state) {
        cliSeconds += secondsOf(KAVEL_CLI_PROGRAM, cli);
        shellSeconds += secondsOf(SQLITE3_PROGRAM, shell);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["kavelCliMs"] = cliSeconds / runs * 1000;
    state.counters["sqlite3Ms"] = shellSeconds / runs * 1000;
    state.counters["ratio"] = cliSeconds / shellSeconds;
}
BENCHMARK(BM_DictationsListVersusSQLite3)->Iterations(kavelbench::iterations(40))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
