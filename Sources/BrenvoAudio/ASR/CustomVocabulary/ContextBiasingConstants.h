#pragma once
// Rescoring thresholds chosen by the size of the custom vocabulary.
// Thread-safety: pure functions.
#include <cstddef>

namespace brenvo {

struct ContextBiasingConstants {
    struct VocabSizeConfig {
        float minSimilarity;
        float cbw;  // weight of the constrained CTC score
    };

    /// More than 10 terms: similarity 0.6, weight 2.5; otherwise 0.5 and 3.0.
    static VocabSizeConfig rescorerConfig(std::size_t vocabSize) {
        return vocabSize > 10 ? VocabSizeConfig{0.6f, 2.5f} : VocabSizeConfig{0.5f, 3.0f};
    }
};

}  // namespace brenvo
