// StreamingAsrManager: vocabulary boosting of confirmed windows.
#include "BrenvoAudio/ASR/Streaming/StreamingAsrManager.h"

namespace brenvo {

// Builds the spotter, size settings and rescorer as locals first, then replaces all four members
// in one locked block. Whoever holds workMutex_ therefore sees either the earlier configuration or
// the new one, never a mix.
void StreamingAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                      std::optional<VocabularyRescorer::Config> config) {
    // Counted up front because vocabulary is moved from before the final log line needs the
    // number.
    const auto termCount = static_cast<int64_t>(vocabulary.terms.size());
    auto spotter =
        std::make_shared<const CtcKeywordSpotter>(ctcModels, static_cast<int64_t>(ctcModels.vocabulary.size()));
    const ContextBiasingConstants::VocabSizeConfig sizeConfig = ContextBiasingConstants::rescorerConfig(termCount);
    // Everything is built before anything is stored: a tokenizer that cannot be loaded leaves the
    // vocabulary, the spotter and the rescorer of the earlier configuration together (or none).
    std::shared_ptr<const VocabularyRescorer> rescorer =
        VocabularyRescorer::create(spotter, vocabulary, config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                   CtcModels::defaultCacheDirectory(ctcModels.variant));
    {
        // The mutex covers only the moves, so work that holds it is not kept waiting while the
        // rescorer is built.
        std::lock_guard work(workMutex_);
        customVocabulary_ = std::move(vocabulary);
        ctcSpotter_ = std::move(spotter);
        vocabSizeConfig_ = sizeConfig;
        vocabularyRescorer_ = std::move(rescorer);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms (isLargeVocab: " +
                 (termCount > ContextBiasingConstants::largeVocabThreshold ? "true" : "false") + ")");
}

// Reads the configured members without taking a lock, so the caller must keep
// configureVocabularyBoosting from replacing them meanwhile. An empty result covers every case
// without a changed text: nothing configured, no timings, a failed spotter, no log probabilities,
// or no replacement made.
std::optional<VocabularyRescorer::RescoreOutput> StreamingAsrManager::applyVocabularyRescoring(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& windowSamples) {
    if (!ctcSpotter_ || !vocabularyRescorer_ || !customVocabulary_ || tokenTimings.empty()) return std::nullopt;
    SpotKeywordsResult spotted;
    try {
        // Only a failure of the spotter is turned into an empty result here. An exception from the
        // rescoring call further down passes through to the caller.
        spotted = ctcSpotter_->spotKeywordsWithLogProbs(windowSamples, *customVocabulary_, std::nullopt);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The stricter threshold wins: with 0.5 in the vocabulary and 0.6 in the size settings, a
    // match needs 0.6.
    const float minSimilarity =
        std::max(customVocabulary_->minSimilarity,
                 vocabSizeConfig_ ? vocabSizeConfig_->minSimilarity : ContextBiasingConstants::minSimilarityFloor);
    const float cbw = vocabSizeConfig_ ? vocabSizeConfig_->cbw : ContextBiasingConstants::defaultCbw;
    const double margin = ContextBiasingConstants::defaultMarginSeconds;
    // Both variants take the same arguments, so the rescorer's useBKTree setting alone decides
    // which one runs.
    VocabularyRescorer::RescoreOutput output =
        vocabularyRescorer_->useBKTree
            ? vocabularyRescorer_->rescoreWithConstrainedCTCWordCentric(
                  text, tokenTimings, spotted.logProbs, spotted.frameDuration, cbw, margin, minSimilarity)
            : vocabularyRescorer_->rescoreWithConstrainedCTCTermCentric(
                  text, tokenTimings, spotted.logProbs, spotted.frameDuration, cbw, margin, minSimilarity);
    if (!output.wasModified) return std::nullopt;
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                 " replacement(s) in streaming chunk");
    for (const auto& replacement : output.replacements) {
        // Dictated words: debug level only, never standard error.
        if (replacement.shouldReplace) {
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
        }
    }
    return output;
}

}  // namespace brenvo
