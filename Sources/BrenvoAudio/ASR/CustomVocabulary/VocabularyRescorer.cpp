/*
 * Assembles a rescorer, chooses which pass runs, and holds the steps at either end of a pass. At
 * the start, the token timings become a word list plus a working copy of it; at the end, the
 * pending replacements are settled against each other and written into that copy, from which the
 * output text is joined. Candidates refer to words by index, so the list keeps its length
 * throughout: words swallowed by a phrase are blanked, not erased.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>

namespace brenvo {

// Doubling the reference count adds 30 percent: a base of 3.0 becomes 3.9 at twice the reference
// and 4.8 at four times. At the reference itself log2(1) is 0, so the boost grows without a jump.
// The reference must be above zero for the ratio to make sense.
float VocabularyRescorerConfig::adaptiveCbw(float baseCbw, int64_t tokenCount) const {
    if (!useAdaptiveThresholds || tokenCount <= referenceTokenCount) return baseCbw;
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
}

// The vocabulary is held by value, so later changes to the caller's own copy do not reach the
// rescorer, while the spotter and tokenizer are shared.
VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config,
                                       bool useBKTreeLookup, std::optional<BKTree> bkTree, int64_t maxDistance)
    : useBKTree(useBKTreeLookup),
      bkTreeMaxDistance(maxDistance),
      logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      bkTree_(std::move(bkTree)),
      config_(config) {}

std::shared_ptr<VocabularyRescorer> VocabularyRescorer::create(
    std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary, Config config,
    const std::optional<std::filesystem::path>& ctcModelDirectory) {
    std::shared_ptr<const CtcTokenizer> tokenizer =
        ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    // No tree is passed here, so turning ContextBiasingConstants::useBkTree on would select the
    // word-centric pass without a BK-tree behind it.
    return std::make_shared<VocabularyRescorer>(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config,
                                                ContextBiasingConstants::useBkTree, std::nullopt,
                                                ContextBiasingConstants::bkTreeMaxDistance);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    // The flag is a public member read on each call, so changing it redirects the next call.
    return useBKTree ? rescoreWithConstrainedCTCWordCentric(transcript, tokenTimings, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity)
                     : rescoreWithConstrainedCTCTermCentric(transcript, tokenTimings, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity);
}

std::optional<VocabularyRescorer::WorkingState> VocabularyRescorer::prepare(
    const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs) const {
    WorkingState state;
    state.words = buildWordTimings(tokenTimings);
    if (state.words.empty() || logProbs.empty()) return std::nullopt;
    // The copy takes the edits while words keeps the original spelling; both start with the same
    // indices.
    state.modifiedWords = state.words;
    return state;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement>& pending, std::vector<WordTiming>& modifiedWords,
    std::set<int64_t>& replacedIndices, std::vector<RescoringResult>& replacements) const {
    // Shortest span first, then the closest spelling; full ties keep the order found.
    std::stable_sort(pending.begin(), pending.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    for (const PendingReplacement& entry : pending) {
        const std::vector<int64_t>& span = entry.candidate.spanIndices;
        // Indices outside the word list count as an overlap too, which protects the unchecked
        // element accesses below. An empty span passes this test, so it needs its own check before
        // front() is called.
        const bool overlaps = std::any_of(span.begin(), span.end(), [&](int64_t i) {
            return replacedIndices.count(i) > 0 || i < 0 || i >= static_cast<int64_t>(modifiedWords.size());
        });
        if (overlaps || span.empty()) continue;
        // The replacement takes the first slot and the rest of the span is blanked: "ket", "sal"
        // becomes "Quetzal", "", which joins to a single word.
        modifiedWords[static_cast<std::size_t>(span.front())].word = entry.result.replacement;
        for (std::size_t k = 1; k < span.size(); ++k) modifiedWords[static_cast<std::size_t>(span[k])].word.clear();
        // Claiming every index of the span, not just the first, is what blocks later entries that
        // share only its tail.
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back({entry.candidate.originalPhrase, entry.result.originalScore, entry.result.replacement,
                                entry.result.boostedVocabScore, true, entry.result.reason});
    }
    RescoreOutput output;
    for (const WordTiming& word : modifiedWords) {
        // Skipping blanked words before adding the separator avoids double spaces.
        if (word.word.empty()) continue;
        if (!output.text.empty()) output.text += ' ';
        output.text += word.word;
    }
    // With nothing replaced, the text is still the joined words, not the caller's transcript
    // string, so callers should go by wasModified.
    output.wasModified = !replacements.empty();
    output.replacements = replacements;
    return output;
}

}  // namespace brenvo
