// Per-prediction overhead of the model runtime for a tiny model (a [1, 64] float32 input, one
// elementwise op), beside calling the same TorchScript module directly with a from_blob input and
// reading the output tensor. The "overhead" counter is runtime time / direct time, measured in
// alternation in the same run; the target is below 1.2.
#include <benchmark/benchmark.h>
#include <torch/script.h>
#include "../BenchmarkSmoke.h"
#include "Platform/ML/EngineThreads.h"

#include <chrono>

#include "Platform/ML/Model.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

using namespace platform::ml;

// Member order matters here: members are built in declaration order, so the temporary directory
// exists before the model is written into it, and both loaders run after the folder is filled.
// Destruction goes in reverse, which removes the directory last. The two sides load the same model
// folder and read the same input array, so they compute the same thing.
struct Fixture {
    testsupport::TemporaryDirectory tmp;
    std::filesystem::path folder;
    Model model;
    torch::jit::Module module;
    MultiArray input{{1, 64}, ArrayDataType::float32};

    Fixture()
        : folder(testsupport::writeCompiledModel(
              tmp.path(),
              {.name = "Tiny",
               .description = {.inputs = {FeatureDescription::multiArray("x", ArrayDataType::float32, {1, 64})},
                               .outputs = {FeatureDescription::multiArray("y", ArrayDataType::float32, {1, 64})}},
               .torchScript = "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n    return {\"y\": x * 2.0}\n"})),
          model(Model::load(folder)),
          module(torch::jit::load((folder / "model.pt").string())) {
        module.eval();
        // With every element at 0.5 and the model doubling its input, both paths should return
        // 1.0.
        input.fill(0.5);
        for (int i = 0; i < 20; ++i) {  // past the profiling runs of the graph executor
            runtime();
            direct();
        }
    }

    // The feature provider is rebuilt on each call, so wrapping the input and looking up the
    // output by name count towards the runtime's time.
    float runtime() {
        DictionaryFeatureProvider in({{"x", FeatureValue(input)}});
        return model.prediction(in).multiArray("y")->data<float>()[0];
    }

    // from_blob wraps the input's memory without copying or owning it, so the array must outlive
    // the call. The guard turns off autograd tracking for the forward pass.
    float direct() {
        c10::InferenceMode guard;
        std::vector<c10::IValue> arguments{torch::from_blob(input.dataPointer(), {1, 64}, torch::kFloat)};
        auto output = module.forward(arguments).toGenericDict().at("y").toTensor();
        return output.data_ptr<float>()[0];
    }
};

// Built on the first call and shared by the benchmarks below. Each one calls this before its loop,
// so loading and warm-up stay out of the timings.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DirectModule(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.direct());
}
BENCHMARK(BM_DirectModule)->Unit(benchmark::kMicrosecond);

void BM_RuntimePrediction(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.runtime());
}
BENCHMARK(BM_RuntimePrediction)->Unit(benchmark::kMicrosecond);

void BM_RuntimeWithOutputBacking(benchmark::State& state) {
    auto& f = fixture();
    PredictionOptions options;
    // The backing array matches the declared shape and type of "y" and is made once, so its
    // allocation is not timed.
    options.outputBackings["y"] = MultiArray({1, 64}, ArrayDataType::float32);
    for (auto _ : state) {
        DictionaryFeatureProvider in({{"x", FeatureValue(f.input)}});
        benchmark::DoNotOptimize(f.model.prediction(in, options));
    }
}
BENCHMARK(BM_RuntimeWithOutputBacking)->Unit(benchmark::kMicrosecond);

// Both in alternation (batches of 100 calls), so machine noise hits them alike.
void BM_RuntimeOverhead(benchmark::State& state) {
    auto& f = fixture();
    double runtime = 0, direct = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(f.runtime());
        auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(f.direct());
        auto end = std::chrono::steady_clock::now();
        runtime += std::chrono::duration<double>(middle - start).count();
        direct += std::chrono::duration<double>(end - middle).count();
    }
    // One iteration makes 100 calls per side: 10 iterations taking 0.005 s in total give 1000
    // calls and 5 µs per call.
    const double calls = 100.0 * static_cast<double>(state.iterations());
    state.counters["runtime_us"] = 1e6 * runtime / calls;
    state.counters["direct_us"] = 1e6 * direct / calls;
    // The call count cancels out, so the raw sums suffice: 0.006 s against 0.005 s gives 1.2.
    state.counters["overhead"] = direct > 0 ? runtime / direct : 0.0;
}
// The reported time per iteration covers both batches, 200 calls in all.
BENCHMARK(BM_RuntimeOverhead)->Unit(benchmark::kMillisecond);

}  // namespace

KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(platform::ml::defaultEngineThreadCount())
