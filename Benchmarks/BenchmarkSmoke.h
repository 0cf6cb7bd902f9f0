#pragma once
// Shared by the benchmark programs. With KAVEL_BENCHMARK_SMOKE set (the ctest smoke run of
// every benchmark, label "benchmark"), each benchmark runs a single iteration: CI proves the
// program still builds and runs, the figures mean nothing then.
// KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS() is BENCHMARK_MAIN for programs that run models or
// BLAS: it pins the engine's CPU threads (KAVEL_ENGINE_THREADS, else `threads`) and states the
// count in the report's context ("engine_threads"), so figures say what they ran with.
// Usage: BENCHMARK(Run)->Iterations(kavelbench::iterations(4));
// Thread-safety: read at start-up only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace kavelbench {

inline bool smokeRun() {
    return std::getenv("KAVEL_BENCHMARK_SMOKE") != nullptr;
}

inline std::int64_t iterations(std::int64_t count) {
    return smokeRun() ? 1 : count;
}

}  // namespace kavelbench

#define KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(threads)                                                 \
    int main(int argc, char** argv) {                                                                     \
        if (!std::getenv("KAVEL_ENGINE_THREADS")) platform::ml::setEngineThreadCount(threads);            \
        benchmark::AddCustomContext("engine_threads", std::to_string(platform::ml::engineThreadCount())); \
        benchmark::Initialize(&argc, argv);                                                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                 \
        benchmark::RunSpecifiedBenchmarks();                                                              \
        benchmark::Shutdown();                                                                            \
        return 0;                                                                                         \
    }
