#pragma once
// Recogniser-side helpers for arrays laid out for the Neural Engine: 64-byte aligned storage with
// the innermost row padded to 16 elements, zero-copy views, half-precision conversion.
// Errors are platform::DomainError with domain "ANEOptimizer": -1 allocation, -2 view bounds,
// -3 wrong input type.
// Usage: auto step = brenvo::ANEOptimizer::createANEAlignedArray({1, 640, 1}, ArrayDataType::float32);
// Thread-safety: stateless; callable from any thread.
#include "Platform/ML/ComputeUnits.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <vector>

namespace brenvo {

class ANEOptimizer {
public:
    ANEOptimizer() = delete;

    static constexpr int aneAlignment = 64;
    static constexpr int aneTileSize = 16;

    enum class ModelType { encoder, decoder, joint };

    /// Aligned, padded strides; storage NOT cleared: callers write every element before use.
    static platform::ml::MultiArray createANEAlignedArray(const std::vector<std::int64_t>& shape,
                                                          platform::ml::ArrayDataType dataType);
    static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape,
                                                             platform::ml::ArrayDataType dataType);
    static platform::ml::ComputeUnits optimalComputeUnits(ModelType type);
    /// A view over the source's storage at an element offset; owns nothing, keeps the source alive.
    static platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source,
                                                       const std::vector<std::int64_t>& shape, std::int64_t offset);
    static void prefetchToNeuralEngine(const platform::ml::MultiArray& array);
    static platform::ml::MultiArray convertToFloat16(const platform::ml::MultiArray& input);
};

}  // namespace brenvo
