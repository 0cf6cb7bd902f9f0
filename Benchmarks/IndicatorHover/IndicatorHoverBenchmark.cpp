// Hover reloads the settings (ConfigStore::load) each time; the keyring must not be asked again.
// Reported: the time of one load beside one bare nlohmann parse of the same file, and the number
// of keyring reads per load after the first.
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

struct Fixture {
    testsupport::TemporaryDirectory dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    kavel::app::ConfigStore store{dir / "config.json", secrets};
    Fixture() {
        kavel::app::AppConfig config;
        for (int i = 0; i < 40; ++i)
            config.customWords.push_back(kavel::app::CustomWord::make("word" + std::to_string(i), "Word"));
        config.indicatorOrigin = kavel::app::CGPointCodable{300, 200};
        secrets->items[{"com.kavel.app.api-keys", "openai_api_key"}] = "sk-benchmark";
        store.save(config);
        store.load();
    }
};

void BareParse(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        std::ifstream in(f.store.configURL());
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.str()));
    }
}

void HoverLoad(benchmark::State& state) {
    Fixture f;
    const int readsBefore = f.secrets->reads;
    for (auto _ : state) benchmark::DoNotOptimize(f.store.load());
    state.counters["keyring_reads_per_load"] =
        static_cast<double>(f.secrets->reads - readsBefore) / static_cast<double>(state.iterations());
}

BENCHMARK(BareParse);
BENCHMARK(HoverLoad);

}  // namespace

BENCHMARK_MAIN();
