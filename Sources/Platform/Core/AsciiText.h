#pragma once
// Byte-level text helpers for text whose rules are ASCII: protocol fields, settings values,
// language codes, model and file names. Bytes of 0x80 and above are left as they are, so UTF-8
// passes through untouched. Text that a person wrote and that must be trimmed or cased by the
// Unicode rules goes through Platform/Text instead (ICU); these need no library at all.
//
//   platform::ascii::trimmed(" \tname\r\n");   // "name"
//   platform::ascii::lowercased("Silero-VAD");  // "silero-vad"
//
// Thread-safety: pure functions.
#include <string>
#include <string_view>

namespace platform::ascii {

/// Space, tab, line feed, vertical tab, form feed, carriage return (what the C locale's isspace says).
bool isWhitespace(char c);
/// The text without leading and trailing ASCII white space.
std::string trimmed(std::string_view text);
/// A to Z lower-cased; every other byte unchanged, whatever the process locale.
std::string lowercased(std::string_view text);

}  // namespace platform::ascii
