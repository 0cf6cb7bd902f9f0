#pragma once
// The two precisions of the Qwen3-ASR model set and where each lives in the model catalogue.
// Usage: Qwen3AsrVariant::int8 → rawValue "int8", folder "qwen3-asr-0.6b-coreml/int8".
// Thread-safety: constants and pure functions.
#include "BrenvoAudio/ModelNames.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

enum class Qwen3AsrVariant { f32, int8 };

inline constexpr std::array<Qwen3AsrVariant, 2> allQwen3AsrVariants = {Qwen3AsrVariant::f32, Qwen3AsrVariant::int8};

inline std::string rawValue(Qwen3AsrVariant variant) {
    return variant == Qwen3AsrVariant::f32 ? "f32" : "int8";
}

/// The catalogue repository of the variant.
inline Repo repo(Qwen3AsrVariant variant) {
    return variant == Qwen3AsrVariant::f32 ? Repo::qwen3Asr : Repo::qwen3AsrInt8;
}

inline std::optional<Qwen3AsrVariant> qwen3AsrVariantFromRawValue(std::string_view raw) {
    if (raw == "f32") return Qwen3AsrVariant::f32;
    if (raw == "int8") return Qwen3AsrVariant::int8;
    return std::nullopt;
}

}  // namespace brenvo
