#pragma once
// The custom vocabulary handed to the recogniser's vocabulary boosting: its terms and the lower
// bound of the rescoring similarity. (The term file formats come with the vocabulary subsystem.)
// Thread-safety: plain value.
#include <string>
#include <vector>

namespace brenvo {

struct CustomVocabularyTerm {
    std::string text;
    bool operator==(const CustomVocabularyTerm&) const = default;
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float minSimilarity = 0.5f;
};

}  // namespace brenvo
