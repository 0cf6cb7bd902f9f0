#pragma once
// A text being rewritten piece by piece that keeps byte positions (anchors) pointing at the same
// spot through every replacement. The normaliser ties SSML overrides to anchors so that a step
// that changes the number of words before a tag ("21" -> "twenty-one") cannot shift the
// pronunciation onto the wrong word.
//
//   AnchoredText t{"say 21 <x>", {7}};
//   t.replace(4, 6, "twenty-one");       // anchors after the range move with it: {15}
//
// Replace from the last match to the first so earlier match positions stay valid.
// Thread-safety: a plain value.
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

struct AnchoredText {
    std::string text;
    std::vector<std::size_t> anchors;

    /// Replaces text[start, end). Anchors at or after `end` shift; anchors inside move to `start`.
    void replace(std::size_t start, std::size_t end, std::string_view replacement) {
        text.replace(start, end - start, replacement);
        const auto delta = static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(end - start);
        for (std::size_t& anchor : anchors) {
            if (anchor >= end)
                anchor = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(anchor) + delta);
            else if (anchor > start)
                anchor = start;
        }
    }
};

}  // namespace brenvo
