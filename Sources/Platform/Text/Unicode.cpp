/*
 * Answers questions about UTF-8 text by scalar or by user-perceived character, with ICU supplying
 * the decoding, properties, mappings and boundaries. Forward walks such as scalars and utf16Length
 * step with detail::decodeScalar, whose length is at least 1, so they come to an end on malformed
 * input too. graphemeClusters cuts out the input's own bytes, while lowercased and nfc rebuild
 * non-ASCII text through UTF-16. The one state kept between calls is a break iterator per thread.
 */
#include "Platform/Text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace platform::text {

namespace detail {

// Returns the scalar at offset and the bytes to step over; offset must be below text.size(), since
// the first byte is read unchecked. A malformed sequence counts as one byte whatever ICU consumed,
// so the truncated pair E2 82 yields two U+FFFD.
std::pair<char32_t, std::size_t> decodeScalar(std::string_view text, std::size_t offset) {
    int32_t i = 0;
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + offset);
    // No UTF-8 sequence is longer than 4 bytes, so this window is enough and keeps the int32_t
    // cast in range.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, 4));
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return {U'\uFFFD', 1};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// The backward counterpart of decodeScalar: the byte length of the scalar that ends just before
// end, or 1 when those bytes are malformed. end must be above 0.
std::size_t previousScalarLength(std::string_view text, std::size_t end) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(end);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    if (c < 0) return 1;
    return end - static_cast<std::size_t>(i);
}

}  // namespace detail

std::u32string scalars(std::string_view text) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the loop never
    // reallocates.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = detail::decodeScalar(text, i);
        out.push_back(c);
        i += length;
    }
    return out;
}

std::string utf8(char32_t scalar) {
    char buffer[4];
    int32_t i = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), i, 4, static_cast<UChar32>(scalar), error);
    // U8_APPEND reports surrogates and values above 0x10FFFF as errors; they are written as the
    // three bytes of U+FFFD.
    if (error) return "\xEF\xBF\xBD";
    return std::string(buffer, static_cast<std::size_t>(i));
}

std::string utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) out += utf8(c);
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        // U8_NEXT gives a negative value for overlong forms, encoded surrogates and truncated
        // sequences, so the first of these ends the check.
        if (c < 0) return false;
    }
    return true;
}

char32_t firstScalar(std::string_view text) {
    if (text.empty()) return 0;
    return detail::decodeScalar(text, 0).first;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = detail::decodeScalar(text, i);
        // Scalars above U+FFFF need a surrogate pair: "a" followed by U+1F600 counts 1 + 2 = 3.
        units += c > 0xFFFF ? 2 : 1;
        i += length;
    }
    return units;
}

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Character break iterators are costly to create; one per thread is reused.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Throwing leaves the thread_local uninitialised, so the next call on this thread tries
        // again.
        if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
        return it;
    }();
    return *iterator;
}

// CR is refused because CR LF is a single cluster; a text with a lone CR merely takes the slower
// ICU path.
bool isAsciiSimple(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') return false;
    return true;
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    // Printable ASCII without CR: every byte is its own cluster.
    if (isAsciiSimple(text)) {
        out.reserve(text.size());
        for (char c : text) out.emplace_back(1, c);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opening the bytes as UText makes the iterator report byte offsets into text, so no UTF-16
    // copy or index mapping is needed.
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return {std::string(text)};
    icu::BreakIterator& it = characterIterator();
    // The reused iterator still refers to the previous call's text, so it must get the new one
    // before first() is called.
    it.setText(ut.get(), status);
    if (U_FAILURE(status)) return {std::string(text)};
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        out.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return out;
}

// Wider than the letter categories: Roman numeral characters such as U+2167 are alphabetic too.
bool isAlphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
// Wider than isDecimalDigit: "½" and "²" have a numeric type but are not decimal digits.
bool hasNumericType(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhiteSpace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
// The Emoji property also holds for plain "0" to "9", "#" and "*"; isEmojiPresentation is false
// for those.
bool isEmoji(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI);
}
bool isEmojiPresentation(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}
bool isLetterOrMark(char32_t c) {
    // The mask has one bit set for the scalar's category, so a single AND tests all letter and
    // mark categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}
bool isDecimalDigit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
bool isSpaceSeparator(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
bool isSeparator(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}
// CR and LF each match, so a caller testing scalar by scalar sees two newlines in a CR LF pair.
bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isWhitespaceOrNewline(char32_t c) {
    // U+2028 and U+2029 need no test of their own, as isSeparator covers categories Zl and Zp.
    return isSeparator(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

// The byte length may change: U+0130 (2 bytes) becomes "i" plus U+0307 (3 bytes). In non-ASCII
// text, invalid bytes come back as U+FFFD.
std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string nfc(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    if (ascii) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // When ICU fails, the input is returned byte for byte, so the result is then not necessarily
    // in NFC.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString composed = normalizer->normalize(u, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, isWhitespaceOrNewline);
}
std::string trimmedSpacesAndTabs(std::string_view text) {
    // Tab is a control character, not a space separator, so it is tested by itself. Line breaks
    // stop the trimming.
    return trimmed(text, [](char32_t c) { return c == U'\t' || isSpaceSeparator(c); });
}

}  // namespace platform::text
