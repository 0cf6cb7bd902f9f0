/*
 * Spells integers through one ICU formatter built for a locale. A failed construction is kept as a
 * null formatter, so format then returns nothing instead of throwing.
 */
#include "Platform/Text/SpellOutFormatter.h"

#include <unicode/rbnf.h>
#include <unicode/uchar.h>

namespace platform::text {

SpellOutFormatter::SpellOutFormatter(const std::string& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    formatter_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT,
                                                              icu::Locale(localeIdentifier.c_str()), status);
    if (U_FAILURE(status)) formatter_.reset();
}

SpellOutFormatter::~SpellOutFormatter() = default;

std::optional<std::string> SpellOutFormatter::format(int64_t value) const {
    if (!formatter_) return std::nullopt;
    icu::UnicodeString out;
    {
        // The lock covers just the ICU call; the checks and conversion below work on the local
        // string.
        std::lock_guard lock(mutex_);
        formatter_->format(static_cast<int64_t>(value), out);
    }
    if (out.isEmpty()) return std::nullopt;
    // Past their largest word the rules fall back to grouped digits ("1,000,000,000,000,000,000"):
    // that is no spelling.
    for (int32_t i = 0; i < out.length();) {
        // Reading whole code points lets u_isdigit see decimal digits outside the 16-bit range
        // too.
        const UChar32 c = out.char32At(i);
        if (u_isdigit(c)) return std::nullopt;
        i += U16_LENGTH(c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace platform::text
