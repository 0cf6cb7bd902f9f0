#pragma once
// A custom vocabulary: the terms context biasing pushes the transcript towards, with the
// thresholds that go with them. Read from a JSON document, from a plain-text list, or from a
// plain-text list with CTC token ids attached.
//
//   auto vocabulary = brenvo::CustomVocabularyContext::load("vocab.json");
//   auto simple = brenvo::CustomVocabularyContext::loadFromSimpleFormat("terms.txt");
//   auto [withTokens, models] = brenvo::CustomVocabularyContext::loadWithCtcTokens("terms.txt",
//                                                                   brenvo::CtcModelVariant::ctc110m);
//
// Plain-text list: one term per line, "#" starts a comment line, "Term: alias one, alias two"
// gives aliases (no escapes: a term cannot hold ":" and an alias cannot hold ",").
// Every term text passes a sanitiser that drops stray whitespace when the text holds control
// characters and notes diacritics, digits and unusual characters. Term texts are the user's own
// words, so they are logged at info level only (never on standard error).
// Thread-safety: a plain value; the loaders keep no state.
#include "BrenvoAudio/ASR/CustomVocabulary/ContextBiasingConstants.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyConfig.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace brenvo {

struct CtcModels;
enum class CtcModelVariant;

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int64_t minTermLength = 3;

    struct SanitizedTerm {
        std::string sanitized;
        std::vector<std::string> warnings;
    };

    /// JSON vocabulary file. Throws the read error (platform::FileError) or VocabularyDecodingError.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    /// Plain-text vocabulary file. Throws platform::FileError when unreadable or not UTF-8.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
    /// Makes sure the CTC models are present (downloading them), loads them, reads the plain-text
    /// file and attaches CTC token ids; terms that encode to no token are dropped.
    static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& path,
                                                                           CtcModelVariant ctcVariant);

    /// The term-text rules shared by the loaders (exposed for tests and clients).
    static SanitizedTerm sanitizeVocabularyTerm(const std::string& text);

    bool operator==(const CustomVocabularyContext&) const = default;
};

}  // namespace brenvo
