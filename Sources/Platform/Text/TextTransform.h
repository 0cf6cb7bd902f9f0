#pragma once
// Whole-text transforms: full Unicode case mapping (root locale, so "ß" upper-cases to "SS"),
// normalisation forms, and diacritic folding ("Café" -> "Cafe").
//
//   platform::text::lowercased("ÀB");          // "àb"
//   platform::text::normalized(s, NormalizationForm::nfkc);
//   platform::text::canonicallyEqual("é", "e\u0301");   // true
//
// Invalid UTF-8 is read with U+FFFD in place of bad bytes.
// Thread-safety: pure functions.
#include <string>
#include <string_view>

namespace platform::text {

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
std::string normalized(std::string_view utf8, NormalizationForm form);
/// Canonical decomposition, nonspacing marks removed, recomposed.
std::string foldingDiacritics(std::string_view utf8);
/// Equal under canonical equivalence (both sides compared in NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace platform::text
