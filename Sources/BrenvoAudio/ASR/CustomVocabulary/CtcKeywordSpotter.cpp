#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"

namespace brenvo {

// The CTC inference arrives with the custom-vocabulary subsystem; until then nothing is spotted.
SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(const std::vector<float>& /*audioSamples*/,
                                                               const CustomVocabularyContext& /*customVocabulary*/,
                                                               std::optional<float> /*minScore*/) const {
    return {};
}

}  // namespace brenvo
