/*
 * Compiles a UTF-8 pattern with ICU once and runs it over UTF-8 texts, reporting matches as byte
 * ranges. Each search opens the text as a UText and makes its own matcher from the compiled
 * pattern, so no search position is left behind between calls. Replacement is built on the full
 * list of matches and expands its template by hand. A bad pattern or unreadable text throws, while
 * a matcher that cannot be created counts as no match.
 */
#include "Platform/Text/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace platform::text {

namespace {

struct RegexUTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// The UText refers to the caller's bytes without copying them, so the text must stay alive and
// unchanged while the result is in use.
std::unique_ptr<UText, RegexUTextCloser> openUtf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, RegexUTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot read text for a regular expression");
    return ut;
}

// Must follow a successful find, whose position it reads.
RegexMatch currentMatch(icu::RegexMatcher& matcher, std::string_view text) {
    RegexMatch match;
    match.text = text;
    const int32_t count = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(count) + 1);
    // Group 0 is the whole match and is not part of ICU's count, hence one more entry than capture
    // groups.
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = matcher.start64(g, status);
        const int64_t end = matcher.end64(g, status);
        // ICU reports -1 for a group that took no part, as the second one in "(a)|(b)" matched
        // against "a". It keeps an empty slot so that later groups hold their numbers.
        if (U_FAILURE(status) || start < 0)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(
                RegexMatch::Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
    }
    return match;
}

}  // namespace

// Gives an empty string for an absent group, which looks the same as a group that matched no
// characters.
std::string RegexMatch::group(std::size_t index) const {
    if (!hasGroup(index)) return {};
    const Range r = *groups[index];
    return std::string(text.substr(r.start, r.length()));
}

Regex::Regex(std::string_view pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    pattern_.reset(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    // Throwing here means that a constructed object holds a compiled pattern, which the search
    // methods use without checking.
    if (U_FAILURE(status)) throw std::invalid_argument("Invalid regular expression: " + std::string(pattern));
}

Regex::~Regex() = default;

// Matches come in text order and do not overlap. If ICU reports an error partway, the search stops
// and the matches found so far are returned.
std::vector<RegexMatch> Regex::matches(std::string_view text) const {
    std::vector<RegexMatch> out;
    auto ut = openUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    if (U_FAILURE(status)) return out;
    // The matcher was created without input, so it needs this before the first find. Giving it the
    // UText also makes its 64-bit positions byte offsets.
    matcher->reset(ut.get());
    while (matcher->find(status) && U_SUCCESS(status)) out.push_back(currentMatch(*matcher, text));
    return out;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    auto ut = openUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    matcher->reset(ut.get());
    if (matcher->find(status) && U_SUCCESS(status)) return currentMatch(*matcher, text);
    return std::nullopt;
}

// Copies the text between matches unchanged and writes the expanded template in place of each
// match. In the template, "$" with a digit inserts a group and a backslash makes the next
// character literal; either one without its follower is copied as it is.
std::string Regex::replaceAll(std::string_view text, std::string_view templateText) const {
    const auto found = matches(text);
    if (found.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + found.size() * templateText.size());
    std::size_t last = 0;
    for (const RegexMatch& m : found) {
        out.append(text.substr(last, m.range().start - last));
        for (std::size_t i = 0; i < templateText.size(); ++i) {
            const char c = templateText[i];
            if (c == '\\' && i + 1 < templateText.size()) {
                // The escaped character is consumed here, so "\$1" writes "$1" instead of group 1.
                out += templateText[++i];
            } else if (c == '$' && i + 1 < templateText.size() && templateText[i + 1] >= '0' &&
                       templateText[i + 1] <= '9') {
                std::size_t g = 0;
                std::size_t j = i + 1;
                // Longest group number that exists, as ICU reads "$12".
                while (j < templateText.size() && templateText[j] >= '0' && templateText[j] <= '9') {
                    const std::size_t candidate = g * 10 + static_cast<std::size_t>(templateText[j] - '0');
                    // The first digit is accepted even if no such group exists; further digits
                    // only while the number stays valid. With one capture group, "$12" takes 1,
                    // rejects 12, and so writes group 1 followed by a literal "2".
                    if (candidate >= m.groups.size() && j > i + 1) break;
                    g = candidate;
                    ++j;
                }
                out += m.group(g);
                // Steps back by one because the loop's own increment then lands on the first
                // character after the number.
                i = j - 1;
            } else {
                out += c;
            }
        }
        last = m.range().end;
    }
    // Adds what follows the last match.
    out.append(text.substr(last));
    return out;
}

std::string Regex::escapedPattern(std::string_view literal) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}-/#&~ ";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (special.find(c) != std::string_view::npos) {
            if (c == ' ') {
                out += "\\ ";
                continue;
            }
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace platform::text
