#include "KavelCore/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace kavel::detail {

namespace {

bool isAsciiWhiteSpace(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::int64_t countWords(std::string_view utf8) {
    std::int64_t words = 0;
    bool inWord = false;
    // In ASCII every character is its own cluster (CR LF is one cluster of white space either way),
    // so the byte loop gives the same count as the cluster walk below, much faster.
    if (isAscii(utf8)) {
        for (unsigned char c : utf8) {
            const bool space = isAsciiWhiteSpace(c);
            if (!space && !inWord) ++words;
            inWord = !space;
        }
        return words;
    }

    const icu::UnicodeString text = toUnicode(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without break data, fall back to code points: the same count for all but combining
        // marks that follow white space.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const bool space = u_hasBinaryProperty(text.char32At(i), UCHAR_WHITE_SPACE);
            if (!space && !inWord) ++words;
            inWord = !space;
        }
        return words;
    }
    clusters->setText(text);
    for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        const bool space = u_hasBinaryProperty(text.char32At(start), UCHAR_WHITE_SPACE);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    const icu::UnicodeString text = toUnicode(utf8);
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && u_hasBinaryProperty(text.char32At(begin), UCHAR_WHITE_SPACE))
        begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_hasBinaryProperty(text.char32At(previous), UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return toUTF8(text.tempSubStringBetween(begin, end));
}

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text = toUnicode(utf8);
    text.toLower(icu::Locale::getRoot());
    return toUTF8(text);
}

}  // namespace kavel::detail
