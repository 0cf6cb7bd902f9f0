#pragma once
// Helpers of the vocabulary suite: token timings, CTC rows and a loaded fixture tokenizer.
#include "BrenvoAudio/ASR/CustomVocabulary/CtcTokenizer.h"
#include "BrenvoAudio/ASR/TokenTiming.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brenvo::vocabularytests {

struct Word {
    std::string text;
    double start;
    double end;
};

/// One boundary token per word (" text").
std::vector<TokenTiming> wordTimings(const std::vector<Word>& words);

/// `frames` log-softmax rows over the fixture's classes: the blank wins unless a peak is set.
class LogProbRows {
public:
    explicit LogProbRows(int64_t frames);
    /// Token `id` wins frame `frame` (logit 20 against 0).
    LogProbRows& peak(int64_t frame, int64_t id);
    /// Peaks for `ids`, one per frame from `firstFrame` on.
    LogProbRows& sequence(int64_t firstFrame, const std::vector<int64_t>& ids);
    std::vector<std::vector<float>> rows() const;

private:
    std::vector<std::map<int64_t, float>> logits_;
};

/// The fixture tokenizer (written to a temporary folder once per process).
std::shared_ptr<const CtcTokenizer> fixtureTokenizer();

}  // namespace brenvo::vocabularytests

#include "BrenvoAudio/ASR/AsrModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyContext.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/Vocabulary/CtcTestModels.h"

namespace brenvo::vocabularytests {

/// A home folder whose default CTC cache holds the synthetic 110M repository; HOME points at it
/// and the hub at a closed port while it lives.
/// Synthetic Parakeet v3 models, written and loaded once per process.
const AsrModels& parakeetModels();
/// Terms with the fixture tokenizer's CTC ids.
CustomVocabularyContext vocabularyOf(const std::vector<std::string>& texts);
/// The given terms as they are.
CustomVocabularyContext vocabularyOfTerms(std::vector<CustomVocabularyTerm> terms);

class CtcHome {
public:
    explicit CtcHome(const testsupport::CtcModelOptions& options = {});
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path modelFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }
    CtcModels load() const;

private:
    testsupport::TemporaryDirectory home_;
    testsupport::ScopedEnvironment environment_;
};

}  // namespace brenvo::vocabularytests
