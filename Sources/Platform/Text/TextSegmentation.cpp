#include "Platform/Text/TextSegmentation.h"

#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/rbbi.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace platform::text {

namespace {

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

/// ASCII without a CR LF pair: every byte is a cluster of its own.
bool isSimpleAscii(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x80 || (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) return false;
    }
    return true;
}

/// One character iterator per thread: creating one costs far more than a short text's walk.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8) {
    std::vector<std::string> clusters;
    if (utf8.empty()) return clusters;
    if (isSimpleAscii(utf8)) {
        clusters.reserve(utf8.size());
        for (char c : utf8) clusters.emplace_back(1, c);
        return clusters;
    }
    const icu::UnicodeString unicode = toUnicode(utf8);
    icu::BreakIterator* characters = characterIterator();
    if (!characters) {
        // Without ICU data, fall back to code points so lengths stay defined.
        for (char32_t c : codePoints(utf8)) {
            std::string piece;
            appendCodePoint(piece, c);
            clusters.push_back(std::move(piece));
        }
        return clusters;
    }
    characters->setText(unicode);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        clusters.push_back(toUtf8(unicode.tempSubStringBetween(start, end)));
    }
    return clusters;
}

std::vector<std::string> canonicalGraphemeClusters(std::string_view utf8) {
    std::vector<std::string> clusters = graphemeClusters(utf8);
    if (isSimpleAscii(utf8)) return clusters;  // ASCII is its own decomposition
    for (std::string& cluster : clusters) cluster = normalized(cluster, NormalizationForm::nfd);
    return clusters;
}

int64_t characterCount(std::string_view utf8) {
    return static_cast<int64_t>(graphemeClusters(utf8).size());
}

std::string firstCharacter(std::string_view utf8) {
    std::vector<std::string> clusters = graphemeClusters(utf8);
    return clusters.empty() ? std::string() : clusters.front();
}

bool isCharacterBoundaryBetween(std::string_view before, std::string_view after) {
    if (before.empty() || after.empty()) return true;
    icu::BreakIterator* characters = characterIterator();
    if (!characters) return true;
    // The rules look back over the marks and joiners of the last character and over a whole run
    // of regional indicators (flags pair them from the start of the run); ahead of the meeting
    // point only its first character counts. The context is bounded so that joining many texts
    // one after another stays linear.
    const auto* bytes = reinterpret_cast<const uint8_t*>(before.data());
    auto start = static_cast<int32_t>(before.size());
    for (int kept = 0; start > 0 && kept < 4096; ++kept) {
        int32_t index = start;
        UChar32 c = 0;
        U8_PREV(bytes, 0, index, c);
        const bool regionalIndicator = c >= 0x1F1E6 && c <= 0x1F1FF;
        if (kept >= 32 && !regionalIndicator) break;
        start = index;
    }
    icu::UnicodeString joined = toUnicode(before.substr(static_cast<std::size_t>(start)));
    const int32_t meeting = joined.length();
    joined.append(toUnicode(after.substr(0, std::min<std::size_t>(after.size(), 64))));
    characters->setText(joined);
    return characters->isBoundary(meeting);
}

std::vector<std::string> splitLines(std::string_view utf8) {
    std::vector<std::string> lines;
    std::string current;
    const std::vector<char32_t> scalars = codePoints(utf8);
    for (char32_t c : scalars) {
        if (isNewline(c)) {
            if (!current.empty()) lines.push_back(std::move(current));
            current.clear();
        } else {
            appendCodePoint(current, c);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

std::string trimmed(std::string_view utf8, bool (*drop)(char32_t)) {
    // Only the ends are decoded and the rest is returned byte for byte: text from a recogniser can
    // hold a split multi-byte character, and trimming must not turn it into U+FFFD.
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto scalar = [](UChar32 c) { return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c); };
    int32_t begin = 0;
    int32_t end = static_cast<int32_t>(utf8.size());
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (!drop(scalar(c))) break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!drop(scalar(c))) break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::vector<std::string> split(std::string_view utf8, char separator, bool keepEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = utf8.find(separator, start);
        const std::string_view piece =
            utf8.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (keepEmpty || !piece.empty()) pieces.emplace_back(piece);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return pieces;
}

std::vector<std::string> split(std::string_view utf8, bool (*isSeparator)(char32_t)) {
    // Only the separators are decoded, so the pieces keep the input's bytes (see trimmed).
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto end = static_cast<int32_t>(utf8.size());
    std::vector<std::string> pieces;
    int32_t start = 0;
    int32_t position = 0;
    while (position < end) {
        const int32_t at = position;
        UChar32 c;
        U8_NEXT(bytes, position, end, c);
        if (!isSeparator(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) continue;
        if (at > start)
            pieces.emplace_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        start = position;
    }
    if (end > start) pieces.emplace_back(utf8.substr(static_cast<std::size_t>(start)));
    return pieces;
}

std::vector<std::string> wordTokens(std::string_view utf8) {
    std::vector<std::string> words;
    if (utf8.empty()) return words;
    const icu::UnicodeString unicode = toUnicode(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaker(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaker) return words;
    breaker->setText(unicode);
    int32_t start = breaker->first();
    for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
        if (breaker->getRuleStatus() != UBRK_WORD_NONE)
            words.push_back(toUtf8(unicode.tempSubStringBetween(start, end)));
    }
    return words;
}

}  // namespace platform::text
