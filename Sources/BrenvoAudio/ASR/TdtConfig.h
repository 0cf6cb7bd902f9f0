#pragma once
// Settings of the greedy token-and-duration decoder.
// Usage: brenvo::TdtConfig config = brenvo::TdtConfig::defaultConfig(); config.blankId = 1024;
// Thread-safety: plain value.
#include <vector>

namespace brenvo {

struct TdtConfig {
    bool includeTokenDuration = true;              // not consulted by the decoder
    int maxSymbolsPerStep = 10;                    // most tokens emitted at one encoder frame
    std::vector<int> durationBins{0, 1, 2, 3, 4};  // frame advance per predicted duration index
    int blankId = 8192;                            // 1024 for version 2 models
    int boundarySearchFrames = 20;                 // bounds the shifted-overlap search of seam removal
    int maxTokensPerChunk = 150;                   // most tokens emitted in one window
    int consecutiveBlankLimit = 5;                 // blanks in a row that end the last window's final pass

    TdtConfig() = default;
    TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins, int blankId,
              int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit)
        : includeTokenDuration(includeTokenDuration),
          maxSymbolsPerStep(maxSymbolsPerStep),
          durationBins(std::move(durationBins)),
          blankId(blankId),
          boundarySearchFrames(boundarySearchFrames),
          maxTokensPerChunk(maxTokensPerChunk),
          consecutiveBlankLimit(consecutiveBlankLimit) {}

    /// The shared defaults (built once); every call returns a copy.
    static TdtConfig defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace brenvo
