// Live dictation's per-chunk work beside its model predictions. One 8,960-sample chunk (560 ms)
// that emits three tokens over its seven encoder frames goes through
// NemotronStreamingTranscriber::transcribeChunk with a fresh stream state each time (the encoder
// caches have the real sizes). Baseline in the same run: the same predictions replayed bare with
// inputs made the same way (preprocessor, encoder, the decoder once plus once per token, the joint
// once per frame plus once per token).
// Counters: chunk_ms and replay_ms (best of the runs), outside_ms = chunk − replay, and
// outside_share_of_audio = outside / 560 ms (target ≤ 0.01).
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "Platform/ML/Model.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/Nemotron/NemotronTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <algorithm>
#include <chrono>

namespace {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;

MultiArray int32Array(std::vector<int64_t> shape, int32_t value) {
    MultiArray array(std::move(shape), ArrayDataType::int32);
    array.data<int32_t>()[0] = value;
    return array;
}

void ChunkOutsidePredictions(benchmark::State& state) {
    testsupport::TemporaryDirectory folder;
    testsupport::FakeModelHub hub;
    hub.serveRepository(std::string(kavel::app::NemotronModelMirror::repository),
                        testsupport::writeNemotronRepository(folder / "repo"));
    kavel::app::NemotronStreamingTranscriber nemotron(
        {.hubAddress = hub.baseURL(), .cacheDirectory = folder / "cache"});
    nemotron.loadModels();
    const auto modelFolder = folder / "cache";
    const Model preprocessor = Model::load(modelFolder / "preprocessor.mlmodelc");
    const Model encoder = Model::load(modelFolder / "encoder/encoder_int8.mlmodelc");
    const Model decoder = Model::load(modelFolder / "decoder.mlmodelc");
    const Model joint = Model::load(modelFolder / "joint.mlmodelc");

    const std::vector<float> chunk = testsupport::nemotronChunk({10, std::nullopt, 11, std::nullopt, 20});
    constexpr int frames = 7;
    constexpr int tokens = 3;
    using Clock = std::chrono::steady_clock;
    double bestChunk = 1e9;
    double bestReplay = 1e9;
    for (auto _ : state) {
        auto stream = nemotron.makeStreamState();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(nemotron.transcribeChunk(chunk, stream));
        bestChunk = std::min(bestChunk, std::chrono::duration<double>(Clock::now() - start).count());

        auto fresh = nemotron.makeStreamState();
        const auto replayStart = Clock::now();
        MultiArray audio({1, static_cast<int64_t>(chunk.size())}, ArrayDataType::float32);
        std::copy(chunk.begin(), chunk.end(), audio.data<float>());
        auto mel = preprocessor.prediction(DictionaryFeatureProvider(
            {{"audio", FeatureValue(audio)}, {"audio_length", FeatureValue(int32Array({1}, 8960))}}));
        MultiArray encoderMel({1, 128, 65}, ArrayDataType::float32);
        auto encoded =
            encoder.prediction(DictionaryFeatureProvider({{"mel", FeatureValue(encoderMel)},
                                                          {"mel_length", FeatureValue(int32Array({1}, 56))},
                                                          {"cache_channel", FeatureValue(fresh.cacheChannel)},
                                                          {"cache_time", FeatureValue(fresh.cacheTime)},
                                                          {"cache_len", FeatureValue(fresh.cacheLen)}}));
        benchmark::DoNotOptimize(mel);
        benchmark::DoNotOptimize(encoded);
        std::optional<DictionaryFeatureProvider> decoded;
        for (int run = 0; run < 1 + tokens; ++run) {
            decoded = decoder.prediction(DictionaryFeatureProvider({{"token", FeatureValue(int32Array({1, 1}, 0))},
                                                                    {"token_length", FeatureValue(int32Array({1}, 1))},
                                                                    {"h_in", FeatureValue(fresh.hState)},
                                                                    {"c_in", FeatureValue(fresh.cState)}}));
        }
        for (int run = 0; run < frames + tokens; ++run) {
            MultiArray frame({1, 1024, 1}, ArrayDataType::float32);
            benchmark::DoNotOptimize(joint.prediction(DictionaryFeatureProvider(
                {{"encoder", FeatureValue(frame)}, {"decoder", FeatureValue(*decoded->multiArray("decoder_out"))}})));
        }
        bestReplay = std::min(bestReplay, std::chrono::duration<double>(Clock::now() - replayStart).count());
    }
    const double outside = std::max(0.0, bestChunk - bestReplay);
    state.counters["chunk_ms"] = bestChunk * 1e3;
    state.counters["replay_ms"] = bestReplay * 1e3;
    state.counters["outside_ms"] = outside * 1e3;
    state.counters["outside_share_of_audio"] = outside / 0.56;
}
BENCHMARK(ChunkOutsidePredictions)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(30));

}  // namespace

BENCHMARK_MAIN();
