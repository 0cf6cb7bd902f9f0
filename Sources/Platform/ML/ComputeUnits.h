#pragma once
// The processors a model may run on. On Linux every model runs on the CPU through libtorch; the
// value is kept in the configuration and logged, so callers can still choose and report it.
//   platform::ml::ModelConfiguration c; c.computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;
//   log(platform::ml::name(c.computeUnits));   // "cpuAndNeuralEngine"
// Thread-safety: pure functions.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::ml {

/// Raw values are the platform's own (cpuOnly 0, cpuAndGPU 1, all 2, cpuAndNeuralEngine 3).
enum class ComputeUnits : int32_t { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

/// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown" for any other value.
std::string_view name(ComputeUnits units);
int32_t rawValue(ComputeUnits units);
std::optional<ComputeUnits> computeUnitsFromRawValue(int64_t raw);

}  // namespace platform::ml
