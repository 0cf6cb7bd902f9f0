// Hover reloads the settings (ConfigStore::load) each time; the keyring must not be asked again.
// Reported: the time of one load beside one bare nlohmann parse of the same file, and the number
// of keyring reads per load after the first.
//   HoverLoad: the file as the hover finds it, unchanged since the last load (written a while
//     ago: the store only trusts the stamp of a file that is not still being written). Counter
//     "ratioToBareParse" = load / bare parse (target: at most 1.5).
//   ChangedFileLoad: the file's time changed before every load, so each one reads and parses it
//     (the exact reader's cost; one utimensat per iteration inside the timing). Counter
//     "ratioToBareParse" as above, no target.
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    testsupport::TemporaryDirectory dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    kavel::app::ConfigStore store{dir / "config.json", secrets};
    fs::file_time_type written = fs::file_time_type::clock::now() - std::chrono::hours(1);
    Fixture() {
        kavel::app::AppConfig config;
        for (int i = 0; i < 40; ++i)
            config.customWords.push_back(kavel::app::CustomWord::make("word" + std::to_string(i), "Word"));
        config.indicatorOrigin = kavel::app::CGPointCodable{300, 200};
        secrets->items[{"com.kavel.app.api-keys", "openai_api_key"}] = "sk-benchmark";
        store.save(config);
        fs::last_write_time(store.configURL(), written);
        store.load();
    }
};

double& bareParseSeconds() {
    static double seconds = 0;
    return seconds;
}

double secondsPerIteration(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

void BareParse(benchmark::State& state) {
    Fixture f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::ifstream in(f.store.configURL());
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.str()));
    }
    bareParseSeconds() = secondsPerIteration(state, start);
}

void HoverLoad(benchmark::State& state) {
    Fixture f;
    const int readsBefore = f.secrets->reads;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(f.store.load());
    const double seconds = secondsPerIteration(state, start);
    state.counters["keyring_reads_per_load"] =
        static_cast<double>(f.secrets->reads - readsBefore) / static_cast<double>(state.iterations());
    if (bareParseSeconds() > 0) state.counters["ratioToBareParse"] = seconds / bareParseSeconds();
}

void ChangedFileLoad(benchmark::State& state) {
    Fixture f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        f.written += std::chrono::microseconds(1);
        fs::last_write_time(f.store.configURL(), f.written);
        benchmark::DoNotOptimize(f.store.load());
    }
    const double seconds = secondsPerIteration(state, start);
    if (bareParseSeconds() > 0) state.counters["ratioToBareParse"] = seconds / bareParseSeconds();
}

BENCHMARK(BareParse);
BENCHMARK(HoverLoad);
BENCHMARK(ChangedFileLoad);

}  // namespace

BENCHMARK_MAIN();
