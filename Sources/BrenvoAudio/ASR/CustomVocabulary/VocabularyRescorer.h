#pragma once
// Context biasing's last stage: replaces transcript words (or short phrases) with vocabulary
// terms that are written alike and that the CTC evidence of the same audio supports.
//
//   auto rescorer = brenvo::VocabularyRescorer::create(spotter, vocabulary, {}, modelFolder);
//   auto spotted = spotter->spotKeywordsWithLogProbs(samples, vocabulary);
//   auto out = rescorer->ctcTokenRescore(result.text, timings, spotted.logProbs, spotted.frameDuration,
//                                        3.0f, 0.5, 0.52f);
//   if (out.wasModified) use(out.text);   // words joined by single spaces
//
// Two passes share one finalisation: the term-centric pass (walks the terms; what `create`
// selects) and the word-centric pass (walks the words; with `useBKTree` its candidates come from a
// BK-tree). A candidate must pass string similarity, the short-word and stopword rules, and then
// the CTC comparison: the term's constrained CTC score plus a boost must beat the original words'
// score in the same window. Overlapping winners are settled shortest span first.
// Thread-safety: immutable after creation; calls may run concurrently (the tokenizer is only read).
#include "BrenvoAudio/ASR/CustomVocabulary/BKTree.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcTokenizer.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "BrenvoAudio/ASR/TokenTiming.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brenvo {

/// True when a token starts a word: it begins with U+2581 or a space.
bool isWordBoundary(const std::string& token);
/// A word-start token without its mark; other tokens unchanged.
std::string stripWordBoundaryPrefix(const std::string& token);

/// Adaptive boost settings of a rescorer (`VocabularyRescorer::Config`).
struct VocabularyRescorerConfig {
    bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
    int64_t referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
    static VocabularyRescorerConfig defaultConfig() { return {}; }
    /// baseCbw × (1 + 0.3 × log2(tokenCount ÷ reference)) for terms longer than the reference.
    float adaptiveCbw(float baseCbw, int64_t tokenCount) const;
    bool operator==(const VocabularyRescorerConfig&) const = default;
};

class VocabularyRescorer {
public:
    using LogProbs = std::vector<std::vector<float>>;

    using Config = VocabularyRescorerConfig;

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const WordTiming&) const = default;
    };

    struct NormalizedForm {
        std::string normalized;
        int64_t wordCount = 0;
        bool operator==(const NormalizedForm&) const = default;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int64_t spanLength = 1;
    };

    struct CTCMatchCandidate {
        std::string originalPhrase;
        std::string vocabTerm;
        std::vector<int64_t> vocabTokens;
        float similarity = 0;
        int64_t spanLength = 1;
        std::vector<int64_t> spanIndices;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    /// Loads the CTC tokenizer from `ctcModelDirectory` (or the tokenizer's default folder) and
    /// assembles a rescorer with the BK-tree off. Throws CtcTokenizer::Error; no partial rescorer.
    static std::shared_ptr<VocabularyRescorer> create(
        std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary, Config config = {},
        const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    /// Assembles a rescorer from its parts, for callers that want the BK-tree lookup (pass a tree
    /// and `useBKTree`) or hold a tokenizer already.
    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config, bool useBKTree = false,
                       std::optional<BKTree> bkTree = std::nullopt,
                       int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance);

    bool useBKTree = false;
    int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
    bool debugMode = false;

    const Config& config() const { return config_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcKeywordSpotter>& spotter() const { return spotter_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    const std::optional<BKTree>& bkTree() const { return bkTree_; }

    /// The pass `useBKTree` selects, with the same arguments; never fails.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;

    // Text utilities shared by the passes.
    static std::string normalizeForSimilarity(const std::string& text);
    static float stringSimilarity(const std::string& a, const std::string& b);
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity) const;
    std::string preserveCapitalization(const std::string& original, const std::string& replacement) const;
    std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) const;

    // Token evaluation rules.
    static const std::unordered_set<std::string>& stopwords();
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    /// (shouldSkip, adjusted threshold).
    std::pair<bool, float> checkStopwordRules(const std::string& normalizedWord, int64_t spanLength,
                                              const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                              float threshold) const;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;

private:
    struct WorkingState {
        std::vector<WordTiming> words;
        std::vector<WordTiming> modifiedWords;
        std::set<int64_t> replacedIndices;
        std::vector<PendingReplacement> pending;
        std::vector<RescoringResult> replacements;
    };
    /// Word timings of the transcript, or nothing when there are no words or no CTC rows.
    std::optional<WorkingState> prepare(const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs) const;
    RescoreOutput finalizeReplacements(std::vector<PendingReplacement>& pending, std::vector<WordTiming>& modifiedWords,
                                       std::set<int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements) const;

    AppLogger logger_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    std::optional<BKTree> bkTree_;
    Config config_;
};

}  // namespace brenvo
