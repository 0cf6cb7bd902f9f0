#pragma once
// Helpers shared by the two grapheme-to-phoneme models (internal to the synthesis front end).
// Thread-safety: pure functions.
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <vector>

namespace brenvo::g2p {

/// A [1, n] int32 array of the ids.
platform::ml::MultiArray idArray(const std::vector<int32_t>& ids);
/// The index of the largest score at decoder position n - 1 of "logits" (read as [1, n, V]; a
/// shorter time axis gives its last row; no dimensions or V = 0 give 0). The first index wins ties.
int32_t argmaxAtLastPosition(const platform::ml::MultiArray& logits, int64_t n);

}  // namespace brenvo::g2p
