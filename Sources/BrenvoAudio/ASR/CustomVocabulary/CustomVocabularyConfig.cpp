/*
 * Converts a custom vocabulary configuration to and from JSON. Text goes through fromJSONText to
 * fromJSON, which checks the document's shape and leaves each term to CustomVocabularyTerm, while
 * toJSON writes the same keys back. Syntax errors and a wrong overall shape both surface as
 * VocabularyDecodingError.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyConfig.h"

#include "BrenvoAudio/ASR/CustomVocabulary/JsonFields.h"

namespace brenvo {

// The ordered type keeps keys in the order they are assigned here. Unset options are left out, but
// "terms" is written even when empty, because fromJSON rejects a document without it.
nlohmann::ordered_json CustomVocabularyConfig::toJSON() const {
    nlohmann::ordered_json object;
    if (alpha) object["alpha"] = *alpha;
    object["terms"] = nlohmann::ordered_json::array();
    for (const auto& term : terms) object["terms"].push_back(term.toJSON());
    if (minCtcScore) object["minCtcScore"] = *minCtcScore;
    if (minSimilarity) object["minSimilarity"] = *minSimilarity;
    if (minCombinedConfidence) object["minCombinedConfidence"] = *minCombinedConfidence;
    if (minTermLength) object["minTermLength"] = *minTermLength;
    return object;
}

CustomVocabularyConfig CustomVocabularyConfig::fromJSON(const nlohmann::json& object) {
    using namespace vocabularyjson;
    if (!object.is_object()) throw VocabularyDecodingError("the document must be an object");
    auto terms = object.find("terms");
    if (terms == object.end() || terms->is_null()) throw VocabularyDecodingError("the document has no \"terms\"");
    if (!terms->is_array()) throw VocabularyDecodingError("\"terms\" must be an array");
    CustomVocabularyConfig config;
    config.alpha = optionalFloat(object, "alpha", "document");
    for (std::size_t i = 0; i < terms->size(); ++i) {
        // The label passed along identifies the entry, "terms[2]" for the third.
        config.terms.push_back(CustomVocabularyTerm::fromJSON((*terms)[i], "terms[" + std::to_string(i) + "]"));
    }
    config.minCtcScore = optionalFloat(object, "minCtcScore", "document");
    config.minSimilarity = optionalFloat(object, "minSimilarity", "document");
    config.minCombinedConfidence = optionalFloat(object, "minCombinedConfidence", "document");
    config.minTermLength = optionalInteger(object, "minTermLength", "document");
    return config;
}

CustomVocabularyConfig CustomVocabularyConfig::fromJSONText(std::string_view text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw VocabularyDecodingError(std::string("the file is not valid JSON (") + error.what() + ")");
    }
    // Called outside the try block, so an error in the document's content is not reported as
    // invalid JSON.
    return fromJSON(document);
}

}  // namespace brenvo
