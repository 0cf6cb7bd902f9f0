#pragma once
// The JSON vocabulary document as decoded: the terms and the thresholds it sets (absent ones stay
// empty; CustomVocabularyContext fills in the defaults).
//
//   auto config = brenvo::CustomVocabularyConfig::fromJSONText(R"({"terms": [{"text": "Kavel"}]})");
//   std::string text = config.toJSON().dump();   // keys: alpha, terms, minCtcScore, minSimilarity,
//                                                 //       minCombinedConfidence, minTermLength
// Thread-safety: a plain value.
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyTerm.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brenvo {

struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int64_t> minTermLength;

    nlohmann::ordered_json toJSON() const;
    /// Throws VocabularyDecodingError: not JSON, not an object, no "terms", a wrong value type.
    static CustomVocabularyConfig fromJSON(const nlohmann::json& object);
    static CustomVocabularyConfig fromJSONText(std::string_view text);

    bool operator==(const CustomVocabularyConfig&) const = default;
};

}  // namespace brenvo
