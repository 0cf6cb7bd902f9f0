#pragma once
// Numbers as they appear in messages and log lines: the shortest decimal that reads back to
// the same value, in the C locale, with ".0" added to whole values ("16000.0", "0.4").
// A float is printed at float precision (0.1f gives "0.1", not "0.10000000149011612").
// `formatFixed` is printf's "%.Nf" (rounded, no grouping) without printf's locale: a desktop
// toolkit sets the process locale from the user's environment, and "0,5" must never reach a log.
// Thread-safety: pure functions.
#include <string>

namespace platform {

std::string formatDecimal(double value);
std::string formatDecimal(float value);

/// Fixed-point with `decimals` digits after the point, rounded as printf rounds:
/// formatFixed(0.1234, 3) == "0.123", formatFixed(2.5, 0) == "2". `decimals` is clamped to 0...17.
std::string formatFixed(double value, int decimals);

}  // namespace platform
