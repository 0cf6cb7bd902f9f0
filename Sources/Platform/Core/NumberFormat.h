#pragma once
// Numbers as they appear in messages and log lines: the shortest decimal that reads back to
// the same value, in the C locale, with ".0" added to whole values ("16000.0", "0.4").
// A float is printed at float precision (0.1f gives "0.1", not "0.10000000149011612").
// Thread-safety: pure functions.
#include <string>

namespace platform {

std::string formatDecimal(double value);
std::string formatDecimal(float value);

}  // namespace platform
