/*
 * Changes the case or normal form of whole UTF-8 texts by converting them to ICU's UTF-16 strings
 * and back. Pure ASCII input skips ICU, as its result can be had byte by byte. Folding and
 * canonical comparison are both built on normalized, so they share its handling of bad bytes and
 * of ICU failures.
 */
#include "Platform/Text/TextTransform.h"

#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace platform::text {

namespace {

// The length is narrowed to int32_t, so the text must stay below 2^31 bytes.
icu::UnicodeString transformInput(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string transformOutput(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The returned instance is a shared singleton owned by ICU and must not be deleted; null means its
// data could not be loaded.
const icu::Normalizer2* normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* result = nullptr;
    switch (form) {
        case NormalizationForm::nfc:
            result = icu::Normalizer2::getNFCInstance(status);
            break;
        case NormalizationForm::nfd:
            result = icu::Normalizer2::getNFDInstance(status);
            break;
        case NormalizationForm::nfkc:
            result = icu::Normalizer2::getNFKCInstance(status);
            break;
        case NormalizationForm::nfkd:
            result = icu::Normalizer2::getNFKDInstance(status);
            break;
    }
    return U_SUCCESS(status) ? result : nullptr;
}

bool isAscii(std::string_view utf8) {
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string lowercased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    }
    // Full mapping can change the length, so this path cannot work in place as the ASCII one does.
    icu::UnicodeString text = transformInput(utf8);
    text.toLower(icu::Locale::getRoot());
    return transformOutput(text);
}

std::string uppercased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return out;
    }
    icu::UnicodeString text = transformInput(utf8);
    text.toUpper(icu::Locale::getRoot());
    return transformOutput(text);
}

std::string normalized(std::string_view utf8, NormalizationForm form) {
    if (isAscii(utf8)) return std::string(utf8);  // ASCII is stable under every form
    const icu::Normalizer2* n = normalizer(form);
    const icu::UnicodeString text = transformInput(utf8);
    // Even without a normaliser the text makes the round trip, so invalid bytes still become
    // U+FFFD.
    if (!n) return transformOutput(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = n->normalize(text, status);
    return U_SUCCESS(status) ? transformOutput(result) : transformOutput(text);
}

std::string foldingDiacritics(std::string_view utf8) {
    std::string kept;
    // NFD splits "é" into "e" and U+0301, and the mark is then dropped. A letter with no
    // decomposition, such as "ø", stays as it is.
    for (char32_t c : codePoints(normalized(utf8, NormalizationForm::nfd))) {
        if (!isNonspacingMark(c)) appendCodePoint(kept, c);
    }
    return normalized(kept, NormalizationForm::nfc);
}

// Identical bytes skip normalisation. Invalid bytes are compared as U+FFFD, so "\xFF" equals
// "\xFE".
bool canonicallyEqual(std::string_view a, std::string_view b) {
    return a == b || normalized(a, NormalizationForm::nfc) == normalized(b, NormalizationForm::nfc);
}

}  // namespace platform::text
