#pragma once
// Small text helpers of the Kokoro engine's log lines and messages (C locale, never the process's).
// Thread-safety: pure functions.
#include "BrenvoAudio/ModelNames.h"

#include <charconv>
#include <string>

namespace brenvo::KokoroSynthesizer {

/// `value` with exactly `decimals` digits after the point ("%.3f" in the C locale).
inline std::string fixedDecimals(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("nan");
}

/// "5s" or "15s".
inline std::string label(ModelNames::TTS::Variant variant) {
    return variant == ModelNames::TTS::Variant::fiveSecond ? "5s" : "15s";
}

}  // namespace brenvo::KokoroSynthesizer
