#pragma once
// Paths that arrive from outside (a network listing, a setting) are confined to the folder they
// belong in: a relative path of plain components, with no "..", no absolute start, no backslash.
// Thread-safety: pure function.
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

/// `root / relative` when `relative` is safe to place under `root`; nothing otherwise.
std::optional<std::filesystem::path> confinedPath(const std::filesystem::path& root, std::string_view relative);

}  // namespace platform
