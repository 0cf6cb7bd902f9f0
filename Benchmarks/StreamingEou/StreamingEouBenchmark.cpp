// The cache-aware end-of-utterance recogniser fed live: 10 s of audio in 80 ms buffers (one
// ms160 shift each), over the scripted synthetic models. In alternation with it, the same model
// predictions are run bare (per chunk: the encoder with its caches, then one prediction-network
// and one joint call for each of the two decoded frames, which the all-blank script makes). The
// "overheadShare" counter is (recogniser time − bare prediction time) / seconds of audio: the
// share of real time the recogniser spends outside model predictions. Target: at most 0.02.
// One BLAS and one torch intra-op thread, so the figures do not depend on the machine's load.
#include "BrenvoAudio/ASR/Streaming/StreamingEouAsrManager.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "EouTestModels.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

namespace {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;

constexpr int chunks = 125;  // 10 s of 80 ms shifts after the first window

std::vector<platform::PCMBuffer> liveBuffers() {
    std::vector<platform::PCMBuffer> buffers;
    std::uint64_t seed = 1;
    auto sample = [&](std::size_t i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const float noise = static_cast<float>(seed >> 40) / 16777216.0f - 0.5f;
        return 0.3f * std::sin(0.08f * static_cast<float>(i)) + 0.01f * noise;
    };
    std::size_t position = 0;
    auto make = [&](std::uint32_t length) {
        platform::PCMBuffer buffer(brenvo::AudioConverter::defaultTargetFormat(), length);
        for (std::uint32_t i = 0; i < length; ++i) buffer.floatChannelData(0)[i] = sample(position++);
        buffer.setFrameLength(length);
        return buffer;
    };
    buffers.push_back(make(2560));
    for (int i = 1; i < chunks; ++i) buffers.push_back(make(1280));
    return buffers;
}

struct BarePredictions {
    explicit BarePredictions(const std::filesystem::path& folder)
        : encoder(Model::load(folder / "streaming_encoder.mlmodelc")),
          decoder(Model::load(folder / "decoder.mlmodelc")),
          joint(Model::load(folder / "joint_decision.mlmodelc")) {}

    void run() {
        MultiArray preCache({1, 128, 16}, ArrayDataType::float32);
        MultiArray channel({17, 1, 70, 512}, ArrayDataType::float32);
        MultiArray time({17, 1, 512, 8}, ArrayDataType::float32);
        MultiArray length({1}, ArrayDataType::int32);
        MultiArray h({1, 1, 640}, ArrayDataType::float32), c({1, 1, 640}, ArrayDataType::float32);
        MultiArray targets({1, 1}, ArrayDataType::int32), targetLength({1}, ArrayDataType::int32);
        targets.data<std::int32_t>()[0] = 1026;
        targetLength.data<std::int32_t>()[0] = 1;
        MultiArray encoderStep({1, 512, 1}, ArrayDataType::float32);
        for (int chunk = 0; chunk < chunks; ++chunk) {
            MultiArray signal({1, 128, 17}, ArrayDataType::float32);
            MultiArray signalLength({1}, ArrayDataType::int32);
            signalLength.data<std::int32_t>()[0] = 17;
            auto out =
                encoder.prediction(DictionaryFeatureProvider({{"audio_signal", FeatureValue(signal)},
                                                              {"audio_length", FeatureValue(signalLength)},
                                                              {"pre_cache", FeatureValue(preCache)},
                                                              {"cache_last_channel", FeatureValue(channel)},
                                                              {"cache_last_time", FeatureValue(time)},
                                                              {"cache_last_channel_len", FeatureValue(length)}}));
            preCache = *out.multiArray("new_pre_cache");
            channel = *out.multiArray("new_cache_last_channel");
            time = *out.multiArray("new_cache_last_time");
            length = *out.multiArray("new_cache_last_channel_len");
            for (int frame = 0; frame < 2; ++frame) {
                auto prediction =
                    decoder.prediction(DictionaryFeatureProvider({{"targets", FeatureValue(targets)},
                                                                  {"target_length", FeatureValue(targetLength)},
                                                                  {"h_in", FeatureValue(h)},
                                                                  {"c_in", FeatureValue(c)}}));
                benchmark::DoNotOptimize(joint.prediction(
                    DictionaryFeatureProvider({{"encoder_step", FeatureValue(encoderStep)},
                                               {"decoder_step", FeatureValue(*prediction.multiArray("decoder"))}})));
            }
        }
    }

    Model encoder, decoder, joint;
};

void BM_EouOverheadOutsidePredictions(benchmark::State& state) {
    testsupport::TemporaryDirectory dir;
    brenvo::testing::EouScript script;  // all chunks blank: two decoded frames, one step each
    const auto folder =
        brenvo::testing::writeEouModels(dir.path() / "160ms", brenvo::StreamingChunkSize::ms160, script);
    brenvo::StreamingEouAsrManager manager({}, brenvo::StreamingChunkSize::ms160, 1280);
    manager.loadModels(folder);
    BarePredictions bare(folder);
    const auto buffers = liveBuffers();

    double recogniser = 0, predictions = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& buffer : buffers) manager.process(buffer);
        const auto middle = std::chrono::steady_clock::now();
        bare.run();
        const auto end = std::chrono::steady_clock::now();
        recogniser += std::chrono::duration<double>(middle - start).count();
        predictions += std::chrono::duration<double>(end - middle).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double audioSeconds = (2560.0 + 1280.0 * (chunks - 1)) / 16000.0;
    state.counters["recogniser_ms"] = 1000 * recogniser / iterations;
    state.counters["predictions_ms"] = 1000 * predictions / iterations;
    state.counters["overheadShare"] = (recogniser - predictions) / iterations / audioSeconds;
}
BENCHMARK(BM_EouOverheadOutsidePredictions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The thread pools read their sizes when the libraries load, so set them and start afresh.
    if (!std::getenv("OMP_NUM_THREADS")) {
        setenv("OMP_NUM_THREADS", "1", 1);
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        execv("/proc/self/exe", argv);
    }
    openblas_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
