#include "BrenvoAudio/Diarizer/DiarizerConfig.h"

#include <stdexcept>
#include <string>

namespace brenvo {
namespace {

// Written so that NaN fails every test.
void requireDiarizerField(bool holds, const char* field, const std::string& rule) {
    if (!holds) throw std::invalid_argument(std::string("DiarizerConfig.") + field + " must be " + rule);
}

void requireNonNegative(float value, const char* field) {
    requireDiarizerField(std::isfinite(value) && value >= 0, field, "a finite number >= 0");
}

}  // namespace

void DiarizerConfig::validate() const {
    requireNonNegative(clusteringThreshold, "clusteringThreshold");
    requireNonNegative(minSpeechDuration, "minSpeechDuration");
    requireNonNegative(minEmbeddingUpdateDuration, "minEmbeddingUpdateDuration");
    requireNonNegative(minSilenceGap, "minSilenceGap");
    requireNonNegative(minActiveFramesCount, "minActiveFramesCount");
    const std::string chunkRule = "a finite number of seconds from 0 to " + std::to_string(int(maxChunkSeconds));
    requireDiarizerField(std::isfinite(chunkDuration) && chunkDuration >= 0 && chunkDuration <= maxChunkSeconds,
                         "chunkDuration", chunkRule);
    // An overlap allocates nothing; one beyond the chunk only leaves no step to run.
    requireNonNegative(chunkOverlap, "chunkOverlap");
}

}  // namespace brenvo
