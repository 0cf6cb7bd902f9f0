#pragma once
// Applies the user's dictionary to recognised text. The text is split at single spaces into
// tokens (empty tokens kept, so spacing survives). A token's core is the token without the
// surrounding marks ".,!?;:", brackets and quotes; its lower-cased core is compared with each
// dictionary word in order: equal wins at once, otherwise the best Jaro–Winkler similarity above
// 0.85 wins (earlier entries win ties). A dictionary word of several words matches only a run of
// as many tokens whose words all match, one by one. The match becomes the entry's replacement
// (or its word), with the run's surrounding marks kept:
//   apply("Cavel, is here", {{word "cavel", replacement "kavel"}}) == "kavel, is here"
//   apply("(cavel)", …) == "(kavel)";   apply("I love new things", {{"New York"}}) unchanged
// Thread-safety: pure; callable from any thread.
#include "KavelNativeApp/Runtime/CustomWord.h"

#include <string>
#include <string_view>
#include <vector>

namespace kavel::app {

class CustomWordMatcher {
public:
    static constexpr double similarityThreshold = 0.85;
    static constexpr double prefixScale = 0.1;
    static constexpr int prefixLengthCap = 4;

    static std::string apply(std::string_view text, const std::vector<CustomWord>& customWords);

    /// Jaro similarity of two texts over their user-perceived characters, 0 … 1.
    static double jaroSimilarity(std::string_view a, std::string_view b);
    /// Jaro similarity with the Winkler boost for a common prefix (at most 4 characters).
    static double jaroWinklerSimilarity(std::string_view a, std::string_view b);
};

}  // namespace kavel::app
