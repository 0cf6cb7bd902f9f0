#pragma once
// The acoustic side of vocabulary boosting: runs the CTC models over an utterance, keeps the
// per-frame log-probabilities, and reports which vocabulary terms they support.
//
//   brenvo::CtcKeywordSpotter spotter(models, static_cast<int64_t>(models.vocabulary.size()));
//   brenvo::SpotKeywordsResult r = spotter.spotKeywordsWithLogProbs(samples, vocabulary);
//   // r.logProbs: one row per CTC frame (blank column = blankId), r.frameDuration seconds each
//
// Audio up to 240,000 samples (15 s at 16 kHz) runs in one pass, zero-padded to that length with
// the padded frames trimmed afterwards; longer audio runs in 15 s windows every 13 s whose
// overlapping rows are averaged.
// Thread-safety: immutable; calls may run concurrently (they share only the loaded models).
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "BrenvoAudio/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brenvo {

struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;          // mean log-probability per keyword token
    int64_t totalFrames = 0;  // rows of the utterance's log-probabilities
    int64_t startFrame = 0;   // frame of the term's final token
    int64_t endFrame = 0;     // startFrame + 1
    double startTime = 0;     // startFrame × frameDuration
    double endTime = 0;       // endFrame × frameDuration
    bool operator==(const KeywordDetection&) const = default;
};

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;  // in vocabulary order
    std::vector<std::vector<float>> logProbs;  // one row per CTC frame
    double frameDuration = 0;                  // seconds per row
    int64_t totalFrames = 0;
};

struct CtcLogProbResult {
    std::vector<std::vector<float>> logProbs;
    double frameDuration = 0;
    int64_t totalFrames = 0;
    int64_t audioSamplesUsed = 0;
};

class CtcKeywordSpotter {
public:
    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t maxModelSamples = 240000;
    static constexpr int64_t chunkOverlapSamples = 32000;
    static constexpr bool debugMode = false;

    CtcKeywordSpotter(CtcModels models, int64_t blankId);

    int64_t blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }

    /// Throws ASRError::processingFailed for models that do not keep the contract, and the
    /// runtime's errors; no partial result.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    /// The sample ranges [start, end) of the model passes over `sampleCount` samples of long audio.
    static std::vector<std::pair<int64_t, int64_t>> chunkWindows(int64_t sampleCount);
    /// Log-softmax of a row after dividing by `temperature` (when it is not 1).
    static std::vector<float> logSoftmax(const std::vector<float>& values, float temperature);

private:
    CtcLogProbResult computeWithStagedModels(const float* samples, int64_t count) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& samples) const;

    AppLogger logger_;
    CtcModels models_;
    int64_t blankId_;
    float temperature_;
    float blankBias_;
};

}  // namespace brenvo
