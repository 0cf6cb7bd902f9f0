#pragma once
// Settings of the Parakeet recogniser.
// Usage: brenvo::AsrManager manager(brenvo::ASRConfig::defaultConfig());
// Thread-safety: plain value; `defaultConfig()` is built once and returns copies.
#include "BrenvoAudio/ASR/TdtConfig.h"

#include <cstdint>

namespace brenvo {

struct ASRConfig {
    /// Rate at which a file's length is estimated and the long-file path converts to.
    std::int64_t sampleRate = 16000;
    TdtConfig tdtConfig;
    /// Whether a long file may take the memory-mapped windowed path.
    bool streamingEnabled = true;
    /// Estimated sample count (at `sampleRate`) above which a file takes that path.
    std::int64_t streamingThreshold = 480000;

    ASRConfig() = default;
    ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, bool streamingEnabled, std::int64_t streamingThreshold)
        : sampleRate(sampleRate),
          tdtConfig(std::move(tdtConfig)),
          streamingEnabled(streamingEnabled),
          streamingThreshold(streamingThreshold) {}

    static ASRConfig defaultConfig();

    /// Throws std::invalid_argument naming the field ("ASRConfig.tdtConfig.durationBins must …")
    /// for settings the recogniser cannot run with: a sample rate or duration bins it cannot step
    /// by, negative counts. AsrManager::initialize checks before taking the models.
    void validate() const;

    bool operator==(const ASRConfig&) const = default;
};

}  // namespace brenvo
