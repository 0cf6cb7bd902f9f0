#pragma once
// Time spent inside Model::prediction, summed per model over a stretch of work, so that a
// benchmark can split a run into the models' own work and everything around it by measuring the
// predictions themselves rather than by replaying a guess of them.
// Off until started; while off, a prediction pays one relaxed atomic load.
// Usage:
//   platform::ml::PredictionTally::start();
//   recogniser.transcribe(file);
//   for (const auto& [model, totals] : platform::ml::PredictionTally::stop()) …  // calls, seconds
//   platform::ml::PredictionTally::firstSeconds(12);  // the first 12 predictions to finish, all models
// Thread-safety: start and stop from one thread; predictions may run on any threads meanwhile
// (each adds its own thread's CPU time).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace platform::ml {

struct PredictionTotals {
    std::int64_t calls = 0;
    double seconds = 0;           // wall time inside the predictions
    double threadCPUSeconds = 0;  // CPU time of the calling threads inside them
};

class PredictionTally {
public:
    /// Starts a new tally (an earlier one is dropped).
    static void start();
    /// Stops tallying and returns the totals by model name (the compiled model's folder name).
    static std::map<std::string, PredictionTotals> stop();

    /// Wall seconds of the first `count` predictions of the latest tally, in the order they finished
    /// (all of them when fewer finished). Kept after stop() until the next start().
    static double firstSeconds(std::size_t count);

    static bool running();
    /// Called by Model for each prediction while running.
    static void add(const std::string& model, double seconds, double threadCPUSeconds);
};

}  // namespace platform::ml
