/*
 * Builds a vocabulary term, picks the token ids it is known by and converts it to and from JSON.
 * Decoding ends in the constructor, so a decoded term gets its lower-cased text the same way as
 * one built by hand.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyTerm.h"

#include "BrenvoAudio/ASR/CustomVocabulary/JsonFields.h"
#include "Platform/Text/TextTransform.h"

namespace brenvo {

// The last initialiser needs this->text because the parameter of the same name has been moved from
// by then; it works because text is declared before textLowercased. A later change to text does
// not refresh textLowercased.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int64_t>> tokenIds,
                                           std::optional<std::vector<int64_t>> ctcTokenIds)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      textLowercased(platform::text::lowercased(this->text)) {}

// A CTC list that is present but empty still wins over tokenIds. The pointer refers into this term
// and must not outlive it.
const std::vector<int64_t>* CustomVocabularyTerm::keywordTokens() const {
    if (ctcTokenIds) return &*ctcTokenIds;
    if (tokenIds) return &*tokenIds;
    return nullptr;
}

nlohmann::ordered_json CustomVocabularyTerm::toJSON() const {
    nlohmann::ordered_json object;
    object["text"] = text;
    if (weight) object["weight"] = *weight;
    if (aliases) object["aliases"] = *aliases;
    if (tokenIds) object["tokenIds"] = *tokenIds;
    if (ctcTokenIds) object["ctcTokenIds"] = *ctcTokenIds;
    return object;
}

// Argument evaluation order is not fixed in C++, so when several optional fields are bad, which
// one the error names may vary. An empty "text" is accepted here.
CustomVocabularyTerm CustomVocabularyTerm::fromJSON(const nlohmann::json& object, const std::string& where) {
    using namespace vocabularyjson;
    if (!object.is_object()) throw VocabularyDecodingError(where + " must be an object");
    auto text = object.find("text");
    if (text == object.end() || text->is_null()) throw VocabularyDecodingError(where + " has no \"text\"");
    if (!text->is_string()) throw VocabularyDecodingError(where + ".text must be a string");
    return CustomVocabularyTerm(text->get<std::string>(), optionalFloat(object, "weight", where),
                                optionalStrings(object, "aliases", where), optionalIntegers(object, "tokenIds", where),
                                optionalIntegers(object, "ctcTokenIds", where));
}

}  // namespace brenvo
