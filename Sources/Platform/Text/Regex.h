#pragma once
// Regular expressions in ICU syntax over UTF-8 text; positions are byte offsets into the text.
//
//   platform::text::Regex r("(\\d+)-(\\d+)");
//   for (const auto& m : r.matches("5-10 and 7-8")) use(m.group(1));   // "5", "7"
//   std::string s = r.replaceAll("5-10", "$1 to $2");                 // "5 to 10"
//   platform::text::Regex::escapedPattern("fl oz")                     // literal in a pattern
//
// `\d`, `\b`, `\s` follow ICU's Unicode definitions. A pattern that does not compile throws
// std::invalid_argument naming the pattern.
// Thread-safety: a compiled Regex is immutable and may be shared; each call uses its own matcher.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace platform::text {

struct RegexMatch {
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
        std::size_t length() const { return end - start; }
    };
    std::string_view text;                     // the searched text (not owned)
    std::vector<std::optional<Range>> groups;  // 0 = the whole match; absent when a group took no part

    Range range() const { return *groups[0]; }
    /// The group's text; empty when the group did not take part.
    std::string group(std::size_t index) const;
    bool hasGroup(std::size_t index) const { return index < groups.size() && groups[index].has_value(); }
};

class Regex {
public:
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    /// Every non-overlapping match, in text order.
    std::vector<RegexMatch> matches(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    bool found(std::string_view text) const { return firstMatch(text).has_value(); }
    /// Replaces every match by the template ("$1" inserts group 1, "\$" a dollar sign).
    std::string replaceAll(std::string_view text, std::string_view templateText) const;

    /// The text quoted so that it matches itself literally.
    static std::string escapedPattern(std::string_view literal);

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace platform::text
