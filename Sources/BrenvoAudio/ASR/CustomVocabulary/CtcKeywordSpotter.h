#pragma once
// Finds custom-vocabulary terms in audio with a CTC keyword model and hands back the per-frame
// CTC log probabilities for rescoring. The CTC inference itself belongs to the custom-vocabulary
// subsystem; until it is built, a spotter reports no frames, so nothing is rescored.
// Thread-safety: one call at a time per spotter.
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <optional>
#include <string>
#include <vector>

namespace brenvo {

struct KeywordDetection {
    std::string term;
    double startTime = 0;
    double endTime = 0;
    float score = 0;
};

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    std::vector<std::vector<float>> logProbs;  // one row per CTC frame
    double frameDuration = 0;                  // seconds per CTC frame
    int totalFrames = 0;
};

class CtcKeywordSpotter {
public:
    CtcKeywordSpotter(CtcModels models, int blankId)
        : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId) {}

    static constexpr int sampleRate = 16000;
    static constexpr int maxModelSamples = 240000;
    static constexpr int chunkOverlapSamples = 32000;
    static constexpr bool debugMode = false;
    static constexpr float temperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    int blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }

    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

private:
    AppLogger logger_;
    CtcModels models_;
    int blankId_;
};

}  // namespace brenvo
