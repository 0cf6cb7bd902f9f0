/*
 * Converts compute units to names and raw values, and raw values back.
 */
#include "Platform/ML/ComputeUnits.h"

namespace platform::ml {

std::string_view name(ComputeUnits units) {
    switch (units) {
        case ComputeUnits::cpuOnly:
            return "cpuOnly";
        case ComputeUnits::cpuAndGPU:
            return "cpuAndGPU";
        case ComputeUnits::all:
            return "all";
        case ComputeUnits::cpuAndNeuralEngine:
            return "cpuAndNeuralEngine";
    }
    return "unknown";
}

int32_t rawValue(ComputeUnits units) {
    return static_cast<int32_t>(units);
}

std::optional<ComputeUnits> computeUnitsFromRawValue(int64_t raw) {
    // The enumerators fill 0 to 3 without a gap, so a range check is enough; -1 and 4 give
    // nullopt.
    if (raw >= 0 && raw <= 3) return static_cast<ComputeUnits>(raw);
    return std::nullopt;
}

}  // namespace platform::ml
