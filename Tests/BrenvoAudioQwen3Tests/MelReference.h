#pragma once
// An independent log-mel reference for the tests and the benchmark: libtorch's STFT (an FFT)
// for the power spectrum and a filterbank built here in double precision with tensor ops.
#include <vector>

namespace qwen3test {

/// 128 rows × ⌊N / 160⌋ frames, normalised like the recogniser's front end. Double precision
/// for accuracy checks; single precision for a like-for-like speed comparison.
std::vector<std::vector<float>> referenceLogMel(const std::vector<float>& audio, bool doublePrecision = true);

}  // namespace qwen3test
