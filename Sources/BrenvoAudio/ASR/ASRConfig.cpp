/*
 * Checks recogniser settings field by field and stops at the first one that breaks its rule, so
 * the exception names a single field. The defaults come from function-local statics, built on
 * first use and handed out by copy.
 */
#include "BrenvoAudio/ASR/ASRConfig.h"

#include <stdexcept>
#include <string>

namespace brenvo {
namespace {

void require(bool holds, const char* field, const char* rule) {
    if (!holds) throw std::invalid_argument(std::string("ASRConfig.") + field + " must be " + rule);
}

}  // namespace

void ASRConfig::validate() const {
    require(sampleRate > 0, "sampleRate", "> 0");
    require(streamingThreshold >= 0, "streamingThreshold", ">= 0");
    require(tdtConfig.maxSymbolsPerStep >= 0, "tdtConfig.maxSymbolsPerStep", ">= 0");
    require(!tdtConfig.durationBins.empty(), "tdtConfig.durationBins", "a non-empty list");
    // An empty list would pass this loop unseen, hence the separate check above. Zero is a legal
    // bin: {0, 1, 2} passes, {0, -1} throws.
    for (const int bin : tdtConfig.durationBins) require(bin >= 0, "tdtConfig.durationBins", "a list of values >= 0");
    require(tdtConfig.blankId >= 0, "tdtConfig.blankId", ">= 0");
    require(tdtConfig.boundarySearchFrames >= 0, "tdtConfig.boundarySearchFrames", ">= 0");
    require(tdtConfig.maxTokensPerChunk >= 0, "tdtConfig.maxTokensPerChunk", ">= 0");
    require(tdtConfig.consecutiveBlankLimit >= 0, "tdtConfig.consecutiveBlankLimit", ">= 0");
}

TdtConfig TdtConfig::defaultConfig() {
    static const TdtConfig shared{};
    return shared;
}

ASRConfig ASRConfig::defaultConfig() {
    static const ASRConfig shared{16000, TdtConfig::defaultConfig(), true, 480000};
    return shared;
}

}  // namespace brenvo
