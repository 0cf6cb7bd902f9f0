/*
 * Builds a tree in which each child hangs under its parent at their mutual edit distance, then
 * uses those distances to skip branches during a search. Insertion and search both compare
 * grapheme clusters, so their distances share one scale. The constructor fills the tree through a
 * mutable root and only then hands it to the const member that search reads.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/BKTree.h"

#include "BrenvoAudio/Shared/StringUtils.h"
#include "Platform/Text/TextTransform.h"

#include <algorithm>

namespace brenvo {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<int64_t>(terms.size())) {
    // Inserting in input order gives the same tree as grouping by distance recursively.
    std::shared_ptr<Node> root;
    for (const CustomVocabularyTerm& term : terms) {
        auto node = std::make_unique<Node>();
        node->term = term;
        node->normalizedText = term.textLowercased;
        node->characters = StringUtils::graphemeClusters(node->normalizedText);
        if (!root) {
            root = std::shared_ptr<Node>(node.release());
            continue;
        }
        Node* at = root.get();
        // Descends until the distance to the current node has no child yet. A repeated key has
        // distance 0 and goes under that slot, so duplicates form a chain instead of being
        // dropped.
        while (true) {
            const int64_t d = StringUtils::levenshteinDistance(node->characters, at->characters);
            auto child = at->children.find(d);
            if (child == at->children.end()) {
                at->children.emplace(d, std::move(node));
                break;
            }
            at = child->second.get();
        }
    }
    root_ = std::move(root);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_ || maxDistance < 0) return results;
    const std::vector<std::string> characters = StringUtils::graphemeClusters(platform::text::lowercased(query));
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int64_t d = StringUtils::levenshteinDistance(characters, node->characters);
        if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
        // By the triangle inequality only children in [d − k, d + k] can hold a key within k.
        const int64_t low = std::max<int64_t>(0, d - maxDistance);
        // With d = 5 and maxDistance = 2, the ordered map yields just the children at 3 to 7.
        for (auto it = node->children.lower_bound(low); it != node->children.end() && it->first <= d + maxDistance;
             ++it) {
            stack.push_back(it->second.get());
        }
    }
    return results;
}

}  // namespace brenvo
