// How long the real program takes to end after a SIGTERM in each phase of a dictation: idle with
// its model loaded (the baseline, measured in the same run), loading the model, recording, and
// recognising. The promise: within 2 s in every phase, whatever the engine is doing (a model load
// or a recognition cannot be interrupted; the teardown's 1 s deadline ends the process). Each
// case reports its seconds per quit and "vs_idle", its mean over the idle quit's mean.
// Needs the test services: scripts/with-services build/default/Benchmarks/QuitLatency/QuitLatencyBenchmark
#include "../BenchmarkSmoke.h"
#include "KavelEndToEndTests/QuitPhases.h"
#include "TestSupport/HangBound.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using namespace endtoend;

/// The small.en-sized model all cases share, written once.
const fs::path& model() {
    static testsupport::TemporaryDirectory folder;
    static const fs::path file = [] {
        const fs::path path = folder.path() / offeredModelFile;
        testsupport::writeWhisperModel(path, testsupport::WhisperModelShape::smallEnglish());
        return path;
    }();
    return file;
}

double idleMean = 0;

void quitIn(benchmark::State& state, QuitPhase phase) {
    if (!std::getenv("DISPLAY") || (phase != QuitPhase::modelLoad && !std::getenv("KAVEL_TEST_PULSE"))) {
        state.SkipWithError("needs the test X server and PulseAudio (scripts/with-services)");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        testsupport::TemporaryDirectory root;
        QuitPhaseProgram program(root.path(), model());
        if (!program.reach(phase)) {
            state.SkipWithError(("the phase was not reached:\n" + readAll(program.log)).c_str());
            break;
        }
        const auto quitAt = std::chrono::steady_clock::now();
        program.app.signal(SIGTERM);
        const auto status = program.app.exited(testsupport::hangBound.count());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
        if (phase == QuitPhase::recording) QuitPhaseProgram::releaseKey();
        if (!status) {
            state.SkipWithError("the program did not end");
            break;
        }
        state.SetIterationTime(took);
        total += took;
    }
    if (state.iterations() == 0) return;
    const double mean = total / static_cast<double>(state.iterations());
    if (phase == QuitPhase::idle) idleMean = mean;
    state.counters["quit_s"] = mean;
    if (idleMean > 0) state.counters["vs_idle"] = mean / idleMean;
}

// Idle first: the others' ratios are against it.
BENCHMARK_CAPTURE(quitIn, Idle, QuitPhase::idle)->UseManualTime()->Iterations(kavelbench::iterations(5));
BENCHMARK_CAPTURE(quitIn, ModelLoad, QuitPhase::modelLoad)->UseManualTime()->Iterations(kavelbench::iterations(5));
BENCHMARK_CAPTURE(quitIn, Recording, QuitPhase::recording)->UseManualTime()->Iterations(kavelbench::iterations(5));
BENCHMARK_CAPTURE(quitIn, Transcribing, QuitPhase::transcribing)
    ->UseManualTime()
    ->Iterations(kavelbench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
