#pragma once
// Real speech for the tests: espeak-ng says a sentence, sox turns it into 16 kHz mono floats.
#include <string>
#include <vector>

namespace qwen3test {

/// The samples of `sentence` spoken by espeak-ng, at 16 kHz mono; fails the test when the tools fail.
std::vector<float> spokenSamples(const std::string& sentence);

}  // namespace qwen3test
