// Share of a Kokoro synthesis spent outside the model predictions, for a 1,000-word text on the
// synthetic models. Baseline, measured in the same run: the same chunks' predictions alone, on as
// many threads as the pipeline runs them (KokoroSynthesizer::chunkWorkers), on inputs prepared and
// threads started and warmed beforehand (the pipeline keeps its workers). "outside_share" is
// 1 − baseline / synthesis (target: at most 0.03).
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelUtilities.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesizer.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroTokenIds.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroVocabulary.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "TestSupport/Kokoro/KokoroTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <thread>

namespace {

namespace ks = brenvo::KokoroSynthesizer;
using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// The home folder is declared first and so destroyed last, after the cache and assets. It must
// last as long as the process uses it as HOME.
struct Setup {
    std::unique_ptr<testsupport::TemporaryDirectory> home = std::make_unique<testsupport::TemporaryDirectory>();
    std::shared_ptr<brenvo::KokoroModelCache> cache;
    std::shared_ptr<brenvo::LexiconAssetManager> assets;
    std::string text;
    // Used by the baseline only; the synthesis makes its own chunks from the text.
    std::vector<ks::ChunkEntry> entries;
};

Setup& setup() {
    // Built once, on the first call, and shared by all later ones.
    static Setup s = [] {
        Setup s;
        ::setenv("HOME", s.home->path().c_str(), 1);
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        testsupport::writeKokoroCache(s.home->path() / ".cache/brenvoaudio/Models/kokoro");
        const auto& words = testsupport::kokoroLexiconWords();
        for (int i = 0; i < 1000; ++i) {
            // i / 11 shifts the stride of 7 as the text grows: i = 11 gives 77 + 1 = 78 before the
            // remainder. The list needs at least two words, and its last one is never picked.
            s.text += words[static_cast<std::size_t>(i * 7 + i / 11) % (words.size() - 1)];
            // The full stop is tested first, so it wins where both fall due, as at i = 59.
            s.text += (i % 12 == 11) ? ". " : (i % 5 == 4 ? ", " : " ");
        }
        s.cache = std::make_shared<brenvo::KokoroModelCache>();
        s.assets = std::make_shared<brenvo::LexiconAssetManager>();
        s.cache->loadModelsIfNeeded();
        ks::withModelCache(s.cache, [&] {
            ks::loadSimplePhonemeDictionary();
            const auto& vocabulary = brenvo::KokoroVocabulary::shared().getVocabulary();
            const auto caps = ks::capacities(std::nullopt);
            std::unordered_set<std::string> allowed;
            for (const auto& e : vocabulary) allowed.insert(e.first);
            const auto maps = ks::lexiconCache().maps();
            const auto chunks = brenvo::KokoroChunker::chunk(s.text, maps->lower, maps->caseSensitive, nullptr,
                                                             caps.long_, false, allowed, {}, std::nullopt);
            // Takes the same capacities as the chunker above, so that both work to one set of
            // limits.
            s.entries = ks::buildChunkEntries(chunks, vocabulary, std::nullopt, caps);
            return 0;
        });
        return s;
    }();
    return s;
}

// Times the full path from text to audio, with the shared assets and model cache in force for the
// call.
double synthesisSeconds(Setup& s) {
    const auto start = std::chrono::steady_clock::now();
    auto result = ks::withLexiconAssets(s.assets, [&] {
        return ks::withModelCache(
            s.cache, [&] { return ks::synthesizeDetailed(s.text, "af_heart", 1.0f, std::nullopt, {}, true); });
    });
    benchmark::DoNotOptimize(result.audio.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prepares inputs[i] and models[i] as a pair for each chunk, then lets the threads share out the
// indexes. Needs at least one chunk, since the warm-up uses element 0.
double predictionsOnlySeconds(Setup& s) {
    std::vector<platform::ml::DictionaryFeatureProvider> inputs;
    std::vector<platform::ml::Model> models;
    for (const auto& e : s.entries) {
        const int64_t t = e.templ.targetTokens;
        MultiArray ids({1, t}, ArrayDataType::int32), mask({1, t}, ArrayDataType::int32);
        // Copies no more ids than the model's length. With t = 10 and 7 ids, positions 0 to 6 get
        // an id and a mask of 1, and 7 to 9 stay as constructed.
        for (int64_t i = 0; i < std::min<int64_t>(t, static_cast<int64_t>(e.inputIds.size())); ++i) {
            ids.data<int32_t>()[i] = e.inputIds[static_cast<std::size_t>(i)];
            mask.data<int32_t>()[i] = 1;
        }
        MultiArray ref({1, 8}, ArrayDataType::float32), phases({1, 9}, ArrayDataType::float32);
        ref.fill(0.5);
        inputs.emplace_back(std::map<std::string, FeatureValue>{
            {"input_ids", ids}, {"attention_mask", mask}, {"ref_s", ref}, {"random_phases", phases}});
        models.push_back(s.cache->model(e.templ.variant));
    }
    // The threads are started, and have run a prediction each (libtorch builds a thread team per
    // calling thread on its first), before the clock starts: the pipeline keeps its workers.
    const auto workers = static_cast<std::size_t>(ks::chunkWorkers(static_cast<int64_t>(inputs.size())));
    // ready counts every worker, the calling thread included; go is a gate opened once.
    std::latch ready(static_cast<std::ptrdiff_t>(workers)), go(1);
    // The atomic increment hands each index to exactly one thread, so a thread that finishes early
    // simply takes the next chunk.
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        benchmark::DoNotOptimize(models[0].prediction(inputs[0]));
        ready.count_down();
        go.wait();
        for (std::size_t i = next++; i < inputs.size(); i = next++)
            benchmark::DoNotOptimize(models[i].prediction(inputs[i]));
    };
    std::chrono::steady_clock::time_point start;
    {
        // Leaving this scope joins the threads, so the time read after it includes the slowest
        // worker. They must end before the latches, counter and inputs they refer to.
        std::vector<std::jthread> threads;
        // Starts at 1 because the calling thread is a worker too. With one worker no thread is
        // started, and the wait below returns at once.
        for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(loop);
        benchmark::DoNotOptimize(models[0].prediction(inputs[0]));
        // Returns when every worker has done its warm-up prediction.
        ready.arrive_and_wait();
        // Taken before the gate opens, so no counted prediction can start ahead of the clock.
        start = std::chrono::steady_clock::now();
        go.count_down();
        for (std::size_t i = next++; i < inputs.size(); i = next++)
            benchmark::DoNotOptimize(models[i].prediction(inputs[i]));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KokoroSynthesis1000Words(benchmark::State& state) {
    Setup& s = setup();
    synthesisSeconds(s);  // first use loads the shared vocabulary, lexicon and voice
    double whole = 0, predictions = 0;
    // Each pass runs both measurements in turn, so a slow spell on the machine tends to affect
    // both.
    for (auto _ : state) {
        whole += synthesisSeconds(s);
        predictions += predictionsOnlySeconds(s);
    }
    state.counters["chunks"] = static_cast<double>(s.entries.size());
    state.counters["workers"] = static_cast<double>(ks::chunkWorkers(static_cast<int64_t>(s.entries.size())));
    state.counters["synthesis_s"] = whole / static_cast<double>(state.iterations());
    state.counters["predictions_s"] = predictions / static_cast<double>(state.iterations());
    // The totals can be divided directly because both cover the same passes: 10 s of synthesis
    // with 9.8 s of predictions gives 0.02. The result is negative if the predictions alone took
    // longer.
    state.counters["outside_share"] = whole > 0 ? 1.0 - predictions / whole : 0.0;
}
// The number of passes is fixed here instead of being chosen by the library from the running time.
BENCHMARK(BM_KokoroSynthesis1000Words)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
