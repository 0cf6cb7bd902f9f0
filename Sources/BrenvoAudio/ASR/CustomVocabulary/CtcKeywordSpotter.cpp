/*
 * Scores vocabulary terms against an utterance's per-frame CTC log-probabilities and returns the
 * hits with their times. The samples pass through the staged models once, or window by window when
 * they exceed one pass, and every term is then searched in that same matrix, so adding terms costs
 * no further model runs. Terms that are too short or have no tokens are passed over silently.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"

#include "BrenvoAudio/ASR/CustomVocabulary/ContextBiasingConstants.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcDPAlgorithm.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>

namespace brenvo {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int64_t blankId)
    : logger_("CtcKeywordSpotter"),
      models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    CtcLogProbResult computed =
        static_cast<int64_t>(audioSamples.size()) > maxModelSamples
            ? computeLogProbsChunked(audioSamples)
            : computeWithStagedModels(audioSamples.data(), static_cast<int64_t>(audioSamples.size()));
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        if (platform::text::characterCount(term.text) < customVocabulary.minTermLength) continue;
        const std::vector<int64_t>* tokens = term.keywordTokens();
        if (!tokens || tokens->empty()) continue;
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        // Without minScore the default threshold applies whatever the token count. With it, a term
        // two tokens past the baseline is accepted at minScore minus twice the per-token
        // relaxation, and one at or below the baseline needs minScore itself.
        if (minScore) {
            // Longer keywords collect more per-token noise, so their bar drops a little per token.
            const int64_t extra = std::max<int64_t>(
                0, static_cast<int64_t>(tokens->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold = *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
        }
        for (const CtcDPAlgorithm::Detection& hit :
             CtcDPAlgorithm::ctcWordSpotMultiple(computed.logProbs, *tokens, threshold)) {
            // Times follow from frame indices: at 0.08 s per frame, a hit on frames 50 to 51 spans
            // 4.00 to 4.08 s.
            result.detections.push_back({term, hit.score, computed.totalFrames, hit.startFrame, hit.endFrame,
                                         static_cast<double>(hit.startFrame) * computed.frameDuration,
                                         static_cast<double>(hit.endFrame) * computed.frameDuration});
        }
    }
    // Moved only after the loop, because each term's search reads the matrix.
    result.logProbs = std::move(computed.logProbs);
    return result;
}

}  // namespace brenvo
