// Share of a PocketTTS synthesis spent outside the model predictions, for a 200-word text on the
// synthetic models. Baseline, measured in the same run: the same number of predictions of each
// model (prefill steps, language-model steps, eight flow-decoder steps and one codec decoding per
// frame) on inputs prepared beforehand. "outside_share" is 1 − baseline / synthesis (target: at
// most 0.03).
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <cstdlib>

namespace {

namespace Synth = brenvo::PocketTtsSynthesizer;
using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

struct Setup {
    std::unique_ptr<testsupport::TemporaryDirectory> cache = std::make_unique<testsupport::TemporaryDirectory>();
    std::shared_ptr<brenvo::PocketTtsModelStore> store;
    std::string text;
    int64_t condSteps = 0;
    int64_t chunks = 0;
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        // End of speech fires once a step reaches position 60: about ten frames per chunk.
        std::vector<float> eos;
        for (int p = 60; p < 700; ++p) eos.push_back(float(p));
        pockettts_test::writeSyntheticRepository(s.cache->path(), {.eosPositions = eos});
        const char* words[] = {"speech", "turns", "notes", "into", "audio", "for", "the", "meeting", "today", "again"};
        for (int i = 0; i < 200; ++i) {
            s.text += words[(i * 7 + i / 3) % 10];
            s.text += (i % 9 == 8) ? ". " : " ";
        }
        s.store = std::make_shared<brenvo::PocketTtsModelStore>(s.cache->path());
        s.store->loadIfNeeded();
        const auto constants = s.store->constants();
        const auto voice = s.store->voiceData("alba");
        for (const std::string& chunk : Synth::chunkText(s.text, constants->tokenizer, 50)) {
            const std::string normalized = Synth::normalizeText(chunk).first;
            s.condSteps += voice.promptLength + static_cast<int64_t>(constants->tokenizer.encode(normalized).size());
            ++s.chunks;
        }
        return s;
    }();
    return s;
}

double synthesisSeconds(Setup& s, int64_t& frames) {
    const auto start = std::chrono::steady_clock::now();
    auto result = Synth::withModelStore(s.store, [&] { return Synth::synthesize(s.text, "alba", 0.7f, 42, true); });
    benchmark::DoNotOptimize(result.audio.data());
    frames = result.frameCount;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double predictionsOnlySeconds(Setup& s, int64_t frames) {
    Synth::KVCacheState state = Synth::emptyKVCacheState();
    DictionaryFeatureProvider cond, step, flow;
    platform::ml::PredictionOptions condOptions, stepOptions;
    cond.set("conditioning", FeatureValue(MultiArray({1, 1, 1024}, ArrayDataType::float32)));
    step.set("sequence", FeatureValue(Synth::createNaNSequence()));
    step.set("bos_emb", FeatureValue(MultiArray({32}, ArrayDataType::float32)));
    for (int i = 0; i < 6; ++i) {
        for (auto* input : {&cond, &step}) {
            input->set("cache" + std::to_string(i), FeatureValue(state.caches[i]));
            input->set("position" + std::to_string(i), FeatureValue(state.positions[i]));
        }
        condOptions.outputBackings.emplace(Synth::CondStepKeys::cacheKeys[i], state.caches[i]);
        stepOptions.outputBackings.emplace(Synth::FlowLMStepKeys::cacheKeys[i], state.caches[i]);
    }
    flow.set("transformer_out", FeatureValue(MultiArray({1, 1024}, ArrayDataType::float32)));
    flow.set("latent", FeatureValue(MultiArray({1, 32}, ArrayDataType::float32)));
    flow.set("s", FeatureValue(MultiArray({1, 1}, ArrayDataType::float32)));
    flow.set("t", FeatureValue(MultiArray({1, 1}, ArrayDataType::float32)));
    DictionaryFeatureProvider mimi;
    mimi.set("latent", FeatureValue(MultiArray({1, 32}, ArrayDataType::float32)));
    for (const auto& [name, array] : Synth::loadMimiInitialState(s.store->repoDir()).tensors) {
        mimi.set(name, FeatureValue(array));
    }
    const auto condStep = s.store->condStep(), flowlmStep = s.store->flowlmStep();
    const auto flowDecoder = s.store->flowDecoder(), mimiDecoder = s.store->mimiDecoder();

    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < s.condSteps; ++i) benchmark::DoNotOptimize(condStep.prediction(cond, condOptions));
    // Every chunk ends by end of speech, so one step per chunk is run and discarded.
    for (int64_t i = 0; i < frames + s.chunks; ++i) benchmark::DoNotOptimize(flowlmStep.prediction(step, stepOptions));
    for (int64_t i = 0; i < frames * 8; ++i) benchmark::DoNotOptimize(flowDecoder.prediction(flow));
    for (int64_t i = 0; i < frames; ++i) benchmark::DoNotOptimize(mimiDecoder.prediction(mimi));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PocketTtsSynthesis200Words(benchmark::State& state) {
    Setup& s = setup();
    double whole = 0, predictions = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        whole += synthesisSeconds(s, frames);
        predictions += predictionsOnlySeconds(s, frames);
    }
    state.counters["chunks"] = static_cast<double>(s.chunks);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["synthesis_s"] = whole / static_cast<double>(state.iterations());
    state.counters["predictions_s"] = predictions / static_cast<double>(state.iterations());
    state.counters["outside_share"] = whole > 0 ? 1.0 - predictions / whole : 0.0;
}
BENCHMARK(BM_PocketTtsSynthesis200Words)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
