#pragma once
// Synthetic Parakeet model sets, written and loaded once per test process.
#include "BrenvoAudio/ASR/AsrModels.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::testing {

struct SyntheticModelSet {
    std::filesystem::path folder;  // <root>/<version folder name>
    std::optional<AsrModels> models;
};

/// v3 models (blank 8192), default layouts.
const SyntheticModelSet& v3Models();
/// v2 models (blank 1024) with a time-major encoder output and a [1, 1, 640] decoder output.
const SyntheticModelSet& v2TimeMajorModels();

/// The text the synthetic vocabulary gives a token sequence (as the recogniser joins it).
std::string expectedText(const std::vector<int>& tokens);

}  // namespace brenvo::testing
