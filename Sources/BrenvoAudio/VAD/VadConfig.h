#pragma once
// Settings of the voice-activity detector, fixed when a VadManager is created.
// Usage: brenvo::VadManager vad(brenvo::VadConfig::defaultConfig());
// Thread-safety: a plain value; copies are independent.
#include "Platform/ML/ComputeUnits.h"

namespace brenvo {

struct VadConfig {
    /// A chunk whose speech probability is at or above this is voice; also the onset threshold of
    /// streaming and segmentation while no explicit offset threshold is set.
    float defaultThreshold = 0.85f;
    /// Carried only.
    bool debugMode = false;
    /// Processors the model may run on; handed to the model load.
    platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
    bool operator==(const VadConfig&) const = default;
};

}  // namespace brenvo
