// VocabularyRescorer: text normalisation, similarity, term forms, candidate search,
// capitalisation and word timings.
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "BrenvoAudio/Shared/StringUtils.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <cmath>

namespace brenvo {

namespace {

namespace text = platform::text;

// Supplies the text side of rescoring: it assembles timed words from recogniser tokens, reduces
// text to a comparable form, measures how alike two texts are, and finds the terms that resemble a
// word and its followers. normalizeForSimilarity is the common ground, since vocabulary forms pass
// through it and the candidate search expects its words to have done so already. The search tries
// the words both glued and spaced, against a tree or the plain term list, and returns the best
// matches first. The member functions leave the vocabulary untouched.
const std::string kWordMark = "\xE2\x96\x81";  // U+2581

bool isRescorerWhitespace(char32_t c) {
    return text::isNewline(c) || text::isWhitespace(c);
}

// Correct only for normalised text, where single spaces separate the words.
int64_t wordCount(const std::string& normalized) {
    return static_cast<int64_t>(text::split(normalized, ' ').size());
}

int64_t length(const std::string& s) {
    return text::characterCount(s);
}

/// sqrt(shorter ÷ longer): joined pieces of a very different length count for less.
float lengthPenalty(const std::string& x, const std::string& y) {
    const float a = static_cast<float>(length(x));
    const float b = static_cast<float>(length(y));
    const float longer = std::max(a, b);
    // Lengths 4 and 9 give sqrt(4 / 9), about 0.67. Two empty texts give 1, which avoids dividing
    // by zero.
    return longer == 0 ? 1.0f : std::sqrt(std::min(a, b) / longer);
}

std::string joinedWithSpaces(const std::vector<std::string>& pieces, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < pieces.size(); ++i) out += (i ? " " : "") + pieces[i];
    return out;
}

}  // namespace

bool isWordBoundary(const std::string& token) {
    return token.rfind(kWordMark, 0) == 0 || token.rfind(' ', 0) == 0;
}

std::string stripWordBoundaryPrefix(const std::string& token) {
    // The mark takes three bytes in UTF-8, so its own size is cut off, not one byte. Only one
    // leading mark or space is removed.
    if (token.rfind(kWordMark, 0) == 0) return token.substr(kWordMark.size());
    if (token.rfind(' ', 0) == 0) return token.substr(1);
    return token;
}

// Lowercases, keeps letters, digits, apostrophes and hyphens, and turns each run of separators
// into one space: "Foo,  Bar-baz!" becomes "foo bar-baz". Text made only of punctuation becomes
// empty, which callers have to expect.
std::string VocabularyRescorer::normalizeForSimilarity(const std::string& input) {
    std::string out;
    // Starting as true stops leading separators from producing a space.
    bool separator = true;
    for (char32_t c : text::codePoints(text::lowercased(input))) {
        if (text::isAlphanumeric(c) || c == U'\'' || c == U'-') {
            text::appendCodePoint(out, c);
            separator = false;
        } else if (c == U'\t' || c == U'\n' || c == U' ') {
            if (!separator && !out.empty()) out += ' ';
            separator = true;
        }
        // Everything else (punctuation, symbols, other spaces) vanishes without splitting a word.
    }
    // A separator at the end of the input has left one trailing space to remove.
    return text::trimmed(out, isRescorerWhitespace);
}

namespace {

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Edit distance of two ASCII texts, case-folded, over two rolling rows (the same figure as the
/// full table, without its allocations: this runs for every word and term).
int64_t asciiDistanceIgnoringCase(const std::string& a, const std::string& b) {
    // Folds A to Z only, which is enough because the caller admits nothing but ASCII.
    auto fold = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    // The rows keep their memory between calls, and each thread has its own, so parallel calls do
    // not disturb each other. Every call must set the sizes and the first row anew.
    thread_local std::vector<int64_t> previous, current;
    previous.resize(b.size() + 1);
    current.resize(b.size() + 1);
    // Turning an empty text into the first j characters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int64_t>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int64_t>(i);
        const char x = fold(a[i - 1]);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int64_t substitution = previous[j - 1] + (x == fold(b[j - 1]) ? 0 : 1);
            // Takes the cheapest of substituting or matching, deleting from a, and inserting from
            // b. "cat" and "cut" end at 1.
            current[j] = std::min(substitution, std::min(previous[j], current[j - 1]) + 1);
        }
        // The finished row is in previous after the swap, which is why the result is read from
        // there. If a is empty the loop never runs and the first row gives b's length.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace

// One minus the edit distance divided by the longer length, ignoring case. "quetzal" and "quetzel"
// differ by one edit in seven, giving about 0.857; two empty texts give 1 and one empty text gives
// 0.
float VocabularyRescorer::stringSimilarity(const std::string& a, const std::string& b) {
    // CR LF is one character, so only texts without it take the byte-wise path.
    if (isAscii(a) && isAscii(b) && a.find('\r') == std::string::npos && b.find('\r') == std::string::npos) {
        const std::size_t m = std::max(a.size(), b.size());
        if (m == 0) return 1.0f;
        return 1.0f - static_cast<float>(asciiDistanceIgnoringCase(a, b)) / static_cast<float>(m);
    }
    // Counts whole visible characters, so a letter with a combining accent costs one edit and not
    // several. Lowercasing both sides matches the case folding of the ASCII path.
    const std::vector<std::string> x = StringUtils::graphemeClusters(text::lowercased(a));
    const std::vector<std::string> y = StringUtils::graphemeClusters(text::lowercased(b));
    const std::size_t m = std::max(x.size(), y.size());
    if (m == 0) return 1.0f;
    const float d = static_cast<float>(StringUtils::levenshteinDistance(x, y));
    return 1.0f - d / static_cast<float>(m);
}

// Collects the normalised text of every term and alias. The passes use it to recognise a phrase
// that is already a vocabulary entry. Empty forms are left out, so an empty phrase never matches.
std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> forms;
    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        if (std::string n = normalizeForSimilarity(term.text); !n.empty()) forms.insert(std::move(n));
        if (!term.aliases) continue;
        for (const std::string& alias : *term.aliases) {
            if (std::string n = normalizeForSimilarity(alias); !n.empty()) forms.insert(std::move(n));
        }
    }
    return forms;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    std::vector<std::string> texts{term.text};
    for (const CustomVocabularyTerm& other : vocabulary_.terms) {
        // Entries whose text differs only in case share their aliases.
        if (other.textLowercased == term.textLowercased && other.aliases) {
            texts.insert(texts.end(), other.aliases->begin(), other.aliases->end());
        }
    }
    if (term.aliases) texts.insert(texts.end(), term.aliases->begin(), term.aliases->end());
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    for (const std::string& candidate : texts) {
        std::string normalized = normalizeForSimilarity(candidate);
        // The same alias can arrive twice, through the loop above and from the term itself; the
        // first occurrence is kept, so the term's own text leads unless it normalises to nothing.
        if (normalized.empty() || !seen.insert(normalized).second) continue;
        // Counted before the text is moved into the form on the next line.
        const int64_t words = wordCount(normalized);
        forms.push_back({std::move(normalized), words});
    }
    return forms;
}

// Lists the terms that resemble w alone or joined with the words in A that follow it, keeping
// those with similarity of at least m. spanLength says how many words the match covers. The same
// term can appear more than once, with different spans.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& w, const std::vector<std::string>& A, float m) const {
    std::vector<CandidateMatch> candidates;
    if (w.empty()) return candidates;
    auto offer = [&](const CustomVocabularyTerm& term, float similarity, int64_t span) {
        // Every match passes through this check, so the tree's radius is only a first filter and m
        // decides.
        if (similarity >= m) candidates.push_back({term, similarity, span});
    };
    const bool hasNext = !A.empty() && !A[0].empty();
    const bool hasTwoNext = A.size() >= 2 && !A[0].empty() && !A[1].empty();
    const std::string c2 = hasNext ? w + A[0] : std::string();
    const std::string c3 = hasTwoNext ? w + A[0] + A[1] : std::string();
    std::vector<std::string> phrasePieces{w};
    phrasePieces.insert(phrasePieces.end(), A.begin(), A.end());
    // The word itself plus at most three followers, so phrases have up to four words.
    const std::size_t longestPhrase = std::min<std::size_t>(A.size(), 3) + 1;

    if (useBKTree && bkTree_) {
        auto radius = [&](const std::string& x, int64_t cap) {
            // Converts the similarity floor into a number of edits. With m at 0.6, seven
            // characters allow 0.4 * 7 = 2.8, cut to 2. Counting at least three characters gives a
            // two-letter word 0.4 * 3 = 1.2, so one edit instead of none.
            const float r = (1.0f - m) * static_cast<float>(std::max<int64_t>(length(x), 3));
            return std::min<int64_t>(cap, static_cast<int64_t>(r));
        };
        const int64_t k = bkTreeMaxDistance;
        for (const auto& hit : bkTree_->search(w, radius(w, k)))
            offer(hit.term, stringSimilarity(w, hit.normalizedText), 1);
        if (hasNext) {
            // Glued words are scored without a space and then scaled down when their length
            // differs from that of the term.
            for (const auto& hit : bkTree_->search(c2, radius(c2, k)))
                offer(hit.term, stringSimilarity(c2, hit.normalizedText) * lengthPenalty(c2, hit.normalizedText), 2);
        }
        // Three glued words need at least six characters, the same limit as in the list search
        // below.
        if (hasTwoNext && length(c3) > 5) {
            for (const auto& hit : bkTree_->search(c3, radius(c3, k)))
                offer(hit.term, stringSimilarity(c3, hit.normalizedText) * lengthPenalty(c3, hit.normalizedText), 3);
        }
        if (!A.empty()) {
            for (std::size_t n = 2; n <= longestPhrase; ++n) {
                const std::string phrase = joinedWithSpaces(phrasePieces, n);
                // Phrases joined with spaces may use one edit more than the other searches, and
                // they carry no length penalty.
                for (const auto& hit : bkTree_->search(phrase, radius(phrase, k + 1)))
                    offer(hit.term, stringSimilarity(phrase, hit.normalizedText), static_cast<int64_t>(n));
            }
        }
    } else {
        for (const CustomVocabularyTerm& term : vocabulary_.terms) {
            const std::string nt = normalizeForSimilarity(term.text);
            if (nt.empty()) continue;
            // The term's word count picks the comparison: one-word terms meet the single word and
            // the glued words, longer terms meet the spaced phrases. Only the term's text is
            // compared here, not its aliases.
            if (wordCount(nt) == 1) {
                offer(term, stringSimilarity(w, nt), 1);
                if (hasNext) offer(term, stringSimilarity(c2, nt) * lengthPenalty(c2, nt), 2);
                if (hasTwoNext && length(c3) >= 6) offer(term, stringSimilarity(c3, nt) * lengthPenalty(c3, nt), 3);
            } else if (!A.empty()) {
                for (std::size_t n = 2; n <= longestPhrase; ++n) {
                    offer(term, stringSimilarity(joinedWithSpaces(phrasePieces, n), nt), static_cast<int64_t>(n));
                }
            }
        }
    }
    // Higher similarity comes first, and on a tie the longer span. Matches equal in both keep the
    // order in which they were found.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return candidates;
}

std::string VocabularyRescorer::preserveCapitalization(const std::string& original,
                                                       const std::string& replacement) const {
    if (original.empty() || replacement.empty()) return replacement;
    const std::vector<char32_t> originalFirst = text::codePoints(text::firstCharacter(original));
    const std::string replacementFirst = text::firstCharacter(replacement);
    const std::vector<char32_t> replacementScalars = text::codePoints(replacementFirst);
    if (originalFirst.empty() || replacementScalars.empty()) return replacement;
    // Only ever raises the first letter. "Kwetzal" replaced by "quetzal" gives "Quetzal", while a
    // term that starts with a capital, digit or symbol is inserted as written.
    if (!text::isUppercaseLetter(originalFirst.front()) || !text::isLowercaseLetter(replacementScalars.front())) {
        return replacement;
    }
    // The first character may take several bytes, so the rest is cut at its byte size. Capitals
    // further inside the term are kept.
    return text::uppercased(replacementFirst) + replacement.substr(replacementFirst.size());
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokens) const {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0, end = 0;
    // Emits the word gathered so far and does nothing if it is blank, which makes the first call
    // harmless. It does not clear current; the caller overwrites it.
    auto close = [&] {
        std::string word = text::trimmed(current, text::isSpaceSeparatorOrTab);
        if (!word.empty()) words.push_back({std::move(word), start, end});
    };
    for (const TokenTiming& token : tokens) {
        // Blank and padding tokens neither end a word nor stretch its time.
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const bool boundary = isWordBoundary(token.token);
        // The empty check starts a word even when the first token carries no mark. It also applies
        // after a token that was only a mark, in which case the word takes its start time from the
        // token that brings the first text.
        if (boundary || current.empty()) {
            close();
            current = boundary ? stripWordBoundaryPrefix(token.token) : token.token;
            start = token.startTime;
            end = token.endTime;
        } else {
            current += token.token;
            // The word's end follows its latest piece, while its start stays with the first.
            end = token.endTime;
        }
    }
    // No boundary follows the last word, so it has to be closed here.
    close();
    return words;
}

}  // namespace brenvo
