#pragma once
// Checks on what the offline models return: the stages read outputs as densely packed float32
// values, so any other element type, a strided layout or too few values is refused with
// OfflineDiarizationError::processingFailed naming the model, the output and what was wrong.
// Thread-safety: pure functions.
#include <cstdint>
#include <string>

#include "Platform/ML/MultiArray.h"

namespace brenvo {

/// The array's first `required` values; throws when it is not dense float32 or holds fewer.
const float* denseFloat32Values(const platform::ml::MultiArray& array, int64_t required, const std::string& model,
                                const std::string& output);

}  // namespace brenvo
