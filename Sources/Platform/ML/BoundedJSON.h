#pragma once
// Internal to the model runtime: JSON read from model files (the description in coremldata.bin,
// a package's manifest) comes with downloads, so it is read with limits. Nesting deeper than
// maxJSONDepth is refused before parsing (Platform/Core/JSONDepth.h), and a value shown in an
// error message is a short, non-recursive preview.
// Thread-safety: pure functions.
#include "Platform/Core/JSONDepth.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ml::detail {

/// At most about 60 characters: a scalar as JSON text (cut with "…"), a container as its kind.
std::string previewJSON(const nlohmann::json& value);

/// The value as a signed 64-bit integer; nothing for other types and for unsigned values above
/// the signed maximum (which would otherwise wrap to negative sizes).
std::optional<std::int64_t> signedInteger(const nlohmann::json& value);

}  // namespace platform::ml::detail
