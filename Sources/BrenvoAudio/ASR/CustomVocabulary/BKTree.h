#pragma once
// A metric tree over vocabulary terms: which terms lie within an edit distance of a word.
// Keys are the terms' lower-cased texts as stored (punctuation and inner spaces kept); distances
// count user-perceived characters.
//
//   brenvo::BKTree tree(vocabulary.terms);
//   for (const auto& hit : tree.search("quetsal", 2)) { hit.term; hit.distance; }
//
// Result order is not defined; callers sort what they need.
// Thread-safety: immutable after construction; searches may run concurrently.
#include "BrenvoAudio/ASR/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int64_t distance;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    /// Every term whose key is within `maxDistance` of the lower-cased query; duplicates included.
    std::vector<SearchResult> search(std::string_view query, int64_t maxDistance) const;
    int64_t count() const { return termCount_; }
    bool isEmpty() const { return !root_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::vector<std::string> characters;  // the key's clusters, kept to avoid re-splitting
        std::map<int64_t, std::unique_ptr<Node>> children;
    };
    std::shared_ptr<const Node> root_;
    int64_t termCount_;
};

}  // namespace brenvo
