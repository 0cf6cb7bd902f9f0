#pragma once
// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no cut-off sequence. Plain code, so programs that never cut or compare text by the Unicode
// rules (the command-line tool) check their input without loading ICU.
//
//   platform::isValidUtf8("caf\xC3\xA9");  // true
//   platform::isValidUtf8("\xC0\xAF");     // false (overlong "/")
//
// Thread-safety: pure function.
#include <string_view>

namespace platform {

bool isValidUtf8(std::string_view bytes);

}  // namespace platform
