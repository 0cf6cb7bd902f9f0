#pragma once
// The tuning values of context biasing, in one place: the keyword spotter, constrained CTC
// scoring, the vocabulary file defaults, the rescorer's candidate rules and the recognisers'
// vocabulary hooks all read them from here.
//
//   auto sizeConfig = brenvo::ContextBiasingConstants::rescorerConfig(vocabulary.terms.size());
//   float cbw = sizeConfig.cbw;   // 3.0 up to 10 terms, 2.5 above
//
// Float constants are the nearest 32-bit floats to the decimals written (0.52f and so on), and
// comparisons against them use those 32-bit values.
// Thread-safety: immutable values and a pure function.
#include <cstdint>

namespace brenvo {

struct ContextBiasingConstants {
    ContextBiasingConstants() = delete;

    /// Similarity floor and context-biasing weight chosen by the vocabulary's size.
    struct VocabSizeConfig {
        float minSimilarity;
        float cbw;
        bool operator==(const VocabSizeConfig&) const = default;
    };

    static constexpr int64_t wildcardTokenId = -1;
    static constexpr int64_t defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.5;
    static constexpr int64_t largeVocabThreshold = 10;
    static constexpr int64_t baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int64_t defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int64_t shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int64_t bkTreeMaxDistance = 3;

    /// More than `largeVocabThreshold` terms: (0.6, 2.5); otherwise, zero and negative sizes
    /// included: (minSimilarityFloor, defaultCbw). A larger vocabulary needs a closer string match
    /// and gets a smaller acoustic boost.
    static constexpr VocabSizeConfig rescorerConfig(int64_t vocabSize) {
        return vocabSize > largeVocabThreshold ? VocabSizeConfig{0.6f, 2.5f}
                                               : VocabSizeConfig{minSimilarityFloor, defaultCbw};
    }
};

}  // namespace brenvo
