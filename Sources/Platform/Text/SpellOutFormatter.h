#pragma once
// Whole numbers written out in words by ICU's rule-based spell-out rules.
//
//   platform::text::SpellOutFormatter english("en_US_POSIX");
//   english.format(1234)   // "one thousand two hundred thirty-four";  -5 gives "minus five"
//
// Thread-safety: `format` may be called from several threads at once (it serialises on the
// formatter, which ICU does not allow to be shared unguarded).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class RuleBasedNumberFormat;
U_NAMESPACE_END

namespace platform::text {

class SpellOutFormatter {
public:
    explicit SpellOutFormatter(const std::string& localeIdentifier);
    ~SpellOutFormatter();
    SpellOutFormatter(const SpellOutFormatter&) = delete;
    SpellOutFormatter& operator=(const SpellOutFormatter&) = delete;

    /// The number in words; nothing when the rules give no text or only digits (from 10^18 up).
    std::optional<std::string> format(int64_t value) const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<icu::RuleBasedNumberFormat> formatter_;
};

}  // namespace platform::text
