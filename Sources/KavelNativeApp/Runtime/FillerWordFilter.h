#pragma once
// Removes spoken fillers from recognised text: the phrases "you know,", "i mean,", "sort of" and
// "kind of" (case-blind, as whole words only: "mankind often" is left alone), then every
// space-separated word that is a filler ("um", "uh,", "LIKE," …; a filler followed by any other
// mark is a word). Spaces are collapsed, spaces and tabs trimmed at both ends, and a lower-case
// first letter is capitalised. Line breaks are neither separators nor trimmed.
//   kavel::app::FillerWordFilter::apply("um, so I think") == "So I think"
// Only the text of a result is filtered; its timed segments keep the words as recognised.
// Thread-safety: pure; callable from any thread.
#include <string>
#include <string_view>

namespace kavel::app {

class FillerWordFilter {
public:
    static std::string apply(std::string_view text);
};

}  // namespace kavel::app
