/*
 * Splits both texts into canonical grapheme clusters and hands the two lists to the header's
 * template, which fills the distance table.
 */
#include "BrenvoAudio/Shared/StringUtils.h"

#include "Platform/Text/TextSegmentation.h"

namespace brenvo {

std::vector<std::string> StringUtils::graphemeClusters(std::string_view text) {
    return platform::text::canonicalGraphemeClusters(text);
}

int64_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(graphemeClusters(a), graphemeClusters(b));
}

}  // namespace brenvo
