#include "BrenvoAudio/Shared/StringUtils.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace brenvo {

std::vector<std::string> StringUtils::graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty()) return clusters;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !characters || !nfd) {
        // Without ICU data, fall back to code points so the distance stays defined.
        for (int32_t i = 0; i < unicode.length();) {
            const int32_t next = unicode.moveIndex32(i, 1);
            std::string piece;
            unicode.tempSubStringBetween(i, next).toUTF8String(piece);
            clusters.push_back(std::move(piece));
            i = next;
        }
        return clusters;
    }
    characters->setText(unicode);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        UErrorCode normaliseStatus = U_ZERO_ERROR;
        const icu::UnicodeString cluster = nfd->normalize(unicode.tempSubStringBetween(start, end), normaliseStatus);
        std::string piece;
        (U_SUCCESS(normaliseStatus) ? cluster : unicode.tempSubStringBetween(start, end)).toUTF8String(piece);
        clusters.push_back(std::move(piece));
    }
    return clusters;
}

int64_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(graphemeClusters(a), graphemeClusters(b));
}

}  // namespace brenvo
