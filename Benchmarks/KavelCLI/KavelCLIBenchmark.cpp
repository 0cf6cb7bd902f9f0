// kavel-cli as a whole process (fork, exec, wait) against a minimal C program (Baseline/) printing
// the same JSON, both outputs checked to be the same apart from the time stamp (and, for info, the
// program's own path):
// - `dictations list --limit 10` on a 100,000-row database, beside a program with nothing but
//   SQLite running the same SELECT on the same database;
// - `info --db-path` on the same database, beside a program that resolves the same paths.
// The two alternate over many runs, so drifting load hits both. Counters: medians of the wall
// times (kavelCliMs, plainMs) and their ratio (target: at most 1.3 for each); the same from the
// CPU time the processes used (ratioCPU), steadier on a shared machine.
#include "../BenchmarkSmoke.h"
#include "KavelCore/DictationStore.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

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

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system time of the process
    std::string output;
};

double childrenCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Run run(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const double cpu = childrenCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = testsupport::runProcess(program, arguments);
    const auto end = std::chrono::steady_clock::now();
    if (result.status != 0 || result.standardOutput.empty()) {
        throw std::runtime_error(program.string() + " failed: " + result.standardError);
    }
    return {std::chrono::duration<double>(end - start).count(), childrenCPUSeconds() - cpu,
            std::move(result.standardOutput)};
}

// The output without the line of `key`.
std::string withoutLine(const std::string& output, const std::string& key) {
    const auto at = output.find("\"" + key + "\"");
    if (at == std::string::npos) return output;
    const auto lineStart = output.rfind('\n', at);
    const auto lineEnd = output.find('\n', at);
    return output.substr(0, lineStart) + output.substr(lineEnd);
}

// What both programs must print alike: all but the time stamp, which differs from run to run, and
// the program's own path.
std::string comparable(const std::string& output) {
    return withoutLine(withoutLine(output, "generatedAt"), "executablePath");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const std::filesystem::path& database() {
    static testsupport::TemporaryDirectory folder;
    static const std::filesystem::path db = [] {
        auto path = folder / "kavel.db";
        fill(path);
        return path;
    }();
    return db;
}

void versusPlainProgram(benchmark::State& state, const std::vector<std::string>& cli, const char* plainProgram,
                        const std::vector<std::string>& plain) {
    // Warm the page cache and the program files for both before measuring, and check that they
    // print the same.
    if (comparable(run(KAVEL_CLI_PROGRAM, cli).output) != comparable(run(plainProgram, plain).output)) {
        state.SkipWithError("kavel-cli and the plain program print different JSON");
        return;
    }

    std::vector<double> cliSeconds, plainSeconds;
    double cliCPU = 0, plainCPU = 0;
    bool plainFirst = false;
    for (auto _ : state) {
        Run ours, theirs;
        if (plainFirst) {
            theirs = run(plainProgram, plain);
            ours = run(KAVEL_CLI_PROGRAM, cli);
        } else {
            ours = run(KAVEL_CLI_PROGRAM, cli);
            theirs = run(plainProgram, plain);
        }
        plainFirst = !plainFirst;
        cliSeconds.push_back(ours.seconds);
        plainSeconds.push_back(theirs.seconds);
        cliCPU += ours.cpuSeconds;
        plainCPU += theirs.cpuSeconds;
    }
    state.counters["kavelCliMs"] = median(cliSeconds) * 1000;
    state.counters["plainMs"] = median(plainSeconds) * 1000;
    state.counters["ratio"] = median(cliSeconds) / median(plainSeconds);
    state.counters["ratioCPU"] = plainCPU > 0 ? cliCPU / plainCPU : 0.0;
}

void BM_DictationsListVersusPlainProgram(benchmark::State& state) {
    const auto& db = database();
    versusPlainProgram(state, {"dictations", "list", "--limit", "10", "--db-path", db.string()}, PLAIN_PROGRAM,
                       {db.string(), "10"});
}
BENCHMARK(BM_DictationsListVersusPlainProgram)->Iterations(kavelbench::iterations(400))->Unit(benchmark::kMillisecond);

void BM_InfoVersusPlainProgram(benchmark::State& state) {
    const auto& db = database();
    versusPlainProgram(state, {"info", "--db-path", db.string()}, PLAIN_INFO_PROGRAM, {db.string()});
}
BENCHMARK(BM_InfoVersusPlainProgram)->Iterations(kavelbench::iterations(400))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
