/*
 * Checks segmentation settings and resolves the speech thresholds from them. Only the nine-value
 * constructor validates, while the shared defaults come from the in-class initialisers. Threshold
 * lookup works in one of two directions: an explicit negative threshold fixes the offset and the
 * onset is built up from it, otherwise the detector's default is the onset and the offset is built
 * down from it.
 */
#include "BrenvoAudio/VAD/VadSegmentationConfig.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace brenvo {
namespace {

// Written so that NaN fails every test.
void requireVadField(bool holds, const char* field, const char* rule) {
    if (!holds) throw std::invalid_argument(std::string("VadSegmentationConfig.") + field + " must be " + rule);
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech, double padding,
                                             float splitThreshold, std::optional<float> negative, float negativeOffset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech),
      minSilenceDuration(minSilence),
      maxSpeechDuration(maxSpeech),
      speechPadding(padding),
      silenceThresholdForSplit(splitThreshold),
      negativeThreshold(negative),
      negativeThresholdOffset(negativeOffset),
      minSilenceAtMaxSpeech(minSilenceAtMax),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    // Checks run in this order, so with several bad values the exception names the first one.
    requireVadField(minSpeech >= 0, "minSpeechDuration", ">= 0");
    requireVadField(minSilence >= 0, "minSilenceDuration", ">= 0");
    // Infinity passes this test, which keeps the no-limit setting usable.
    requireVadField(maxSpeech > 0, "maxSpeechDuration", "> 0");
    requireVadField(padding >= 0, "speechPadding", ">= 0");
    requireVadField(splitThreshold >= 0 && splitThreshold <= 1, "silenceThresholdForSplit", "between 0 and 1");
    requireVadField(negativeOffset >= 0, "negativeThresholdOffset", ">= 0");
    requireVadField(minSilenceAtMax >= 0, "minSilenceAtMaxSpeech", ">= 0");
    requireVadField(!negative || (*negative >= 0 && *negative <= 1), "negativeThreshold", "unset or between 0 and 1");
}

const VadSegmentationConfig& VadSegmentationConfig::defaultConfig() {
    static const VadSegmentationConfig config;
    return config;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float offset = baseThreshold - negativeThresholdOffset;
    // The floor keeps the offset positive for low bases: 0.85 − 0.15 gives 0.70, while 0.10 − 0.15
    // would be negative and becomes 0.01.
    return offset <= 0.01f ? 0.01f : offset;
}

VadThresholdPair VadSegmentationConfig::thresholds(float defaultThreshold) const {
    // The passed default is ignored here: 0.35 with an offset of 0.15 gives an onset of 0.50, and
    // 0.95 is capped at 1.
    if (negativeThreshold) {
        return {std::min(*negativeThreshold + negativeThresholdOffset, 1.0f), *negativeThreshold};
    }
    return {defaultThreshold, effectiveNegativeThreshold(defaultThreshold)};
}

}  // namespace brenvo
