#pragma once
// Rescores a transcript's words against the custom vocabulary with constrained CTC scores.
// `create` checks that the CTC tokenizer is present in the model folder; the scoring passes
// belong to the custom-vocabulary subsystem and, until it is built, leave the text unchanged.
// Thread-safety: one call at a time per rescorer.
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "BrenvoAudio/ASR/TokenTiming.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        int referenceTokenCount = 3;
    };
    struct RescoringResult {
        std::string originalWord;
        std::optional<std::string> replacementWord;
        bool shouldReplace = false;
    };
    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
    };

    /// Throws AsrModelsError::modelNotFound when the folder holds no "tokenizer.json".
    static std::shared_ptr<VocabularyRescorer> create(std::shared_ptr<CtcKeywordSpotter> spotter,
                                                      CustomVocabularyContext vocabulary, Config config,
                                                      const std::optional<std::filesystem::path>& ctcModelDirectory);

    bool useBKTree = false;
    int bkTreeMaxDistance = 3;
    bool debugMode = false;

    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const std::vector<std::vector<float>>& logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const std::vector<std::vector<float>>& logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity) const;

    const Config& config() const { return config_; }

private:
    VocabularyRescorer(std::shared_ptr<CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary, Config config,
                       std::filesystem::path tokenizerDirectory);

    AppLogger logger_;
    std::shared_ptr<CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    Config config_;
    std::filesystem::path tokenizerDirectory_;
};

}  // namespace brenvo
