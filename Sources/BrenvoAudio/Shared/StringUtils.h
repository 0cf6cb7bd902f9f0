#pragma once
// Edit distance (insertions, deletions and substitutions all cost 1; no transpositions).
// The text form compares user-perceived characters (grapheme clusters) by canonical
// equivalence, so "é" precomposed equals "e" + combining acute.
// Usage: brenvo::StringUtils::levenshteinDistance("kitten", "sitting") == 3
// Thread-safety: pure functions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

struct StringUtils {
    template <typename T>
    static int64_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t n = a.size();
        const std::size_t m = b.size();
        if (n == 0) return static_cast<int64_t>(m);
        if (m == 0) return static_cast<int64_t>(n);
        // The full table, as the rule is stated: (n + 1) rows by (m + 1) columns.
        std::vector<int64_t> table((n + 1) * (m + 1));
        auto cell = [&](std::size_t i, std::size_t j) -> int64_t& { return table[i * (m + 1) + j]; };
        for (std::size_t j = 0; j <= m; ++j) cell(0, j) = static_cast<int64_t>(j);
        for (std::size_t i = 0; i <= n; ++i) cell(i, 0) = static_cast<int64_t>(i);
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                const int64_t substitution = cell(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
                const int64_t deletion = cell(i - 1, j) + 1;
                const int64_t insertion = cell(i, j - 1) + 1;
                cell(i, j) = std::min(substitution, std::min(deletion, insertion));
            }
        }
        return cell(n, m);
    }

    /// Over the grapheme clusters of two UTF-8 texts.
    static int64_t levenshteinDistance(std::string_view a, std::string_view b);

    /// The grapheme clusters of a UTF-8 text, each in canonical decomposed form (NFD).
    static std::vector<std::string> graphemeClusters(std::string_view text);
};

}  // namespace brenvo
