#pragma once
// One term of a custom vocabulary: the text as it should appear in a transcript, other spellings
// that stand for it, and its token ids (CTC ids preferred over generic ones).
//
//   brenvo::CustomVocabularyTerm term("Quetzal", std::nullopt, std::vector<std::string>{"ket sal"});
//   term.textLowercased;   // "quetzal" (full Unicode lower-casing, locale-independent)
//
// JSON form (keys in this order, absent optionals omitted, textLowercased never written):
//   {"text": "Quetzal", "weight": 10.0, "aliases": ["ket sal"], "tokenIds": [1], "ctcTokenIds": [7]}
// Thread-safety: a plain value.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int64_t>> tokenIds;
    std::optional<std::vector<int64_t>> ctcTokenIds;
    std::string textLowercased;

    CustomVocabularyTerm() = default;
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt);

    /// ctcTokenIds when present, else tokenIds; null when the term has neither.
    const std::vector<int64_t>* keywordTokens() const;

    nlohmann::ordered_json toJSON() const;
    /// Throws VocabularyDecodingError naming the field at fault (`where` prefixes it).
    static CustomVocabularyTerm fromJSON(const nlohmann::json& object, const std::string& where = "term");

    bool operator==(const CustomVocabularyTerm&) const = default;
};

}  // namespace brenvo
