#pragma once
// How to load a model. Everything runs on the CPU here; the compute units are kept and logged.
// Thread-safety: a value.
#include "Platform/ML/ComputeUnits.h"

namespace platform::ml {

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    bool operator==(const ModelConfiguration&) const = default;
};

}  // namespace platform::ml
