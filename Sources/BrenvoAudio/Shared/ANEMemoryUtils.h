#pragma once
// Model arrays laid out for the Neural Engine, kept on Linux because model inputs rely on the
// layout: 64-byte aligned storage of at least 64 bytes, innermost stride 1, and every row padded
// to a multiple of 16 elements (the second-innermost stride).
//   auto a = brenvo::ANEMemoryUtils::createAlignedArray({3, 10}, ArrayDataType::float32);  // strides [16, 1]
//   auto row = brenvo::ANEMemoryUtils::createZeroCopyView(a, 16, {10});                   // no copy
// Thread-safety: stateless; any thread.
#include "Platform/Core/LocalizedError.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brenvo {

struct ANEMemoryUtils {
    static constexpr int aneAlignment = 64;  // bytes
    static constexpr int aneTileSize = 16;   // elements

    /// No text of its own; `what()` is the generic "The operation couldn’t be completed. (…)".
    class ANEMemoryError : public platform::LocalizedError {
    public:
        enum class Case { allocationFailed, invalidShape, unsupportedDataType };
        explicit ANEMemoryError(Case c);
        Case errorCase() const { return case_; }
        bool operator==(const ANEMemoryError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    /// Innermost stride 1, the innermost dimension padded to 16 for the next, products outward.
    static std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);
    /// Bytes per element as allocations count them: float16 2, float64 8, every other type 4.
    static int getElementSize(platform::ml::ArrayDataType dataType);
    /// A new array with the optimal strides over 64-byte aligned storage (element count × element
    /// size rounded up to 64 bytes, at least 64), zero-filled when `zeroClear`; the array frees it.
    /// Throws ANEMemoryError::allocationFailed, or the runtime's ModelError.
    static platform::ml::MultiArray createAlignedArray(const std::vector<int64_t>& shape,
                                                       platform::ml::ArrayDataType dataType, bool zeroClear = true);
    /// A view of `source`'s storage from element `offset`, with the given strides (or the optimal
    /// ones). Throws ANEMemoryError::invalidShape when an addressed element lies outside the
    /// source's element count. The view keeps its source's storage alive.
    static platform::ml::MultiArray createZeroCopyView(
        const platform::ml::MultiArray& source, int64_t offset, const std::vector<int64_t>& shape,
        const std::optional<std::vector<int64_t>>& strides = std::nullopt);
    /// Touches the array's address, type and count only (there is no separate device memory here).
    static void prefetchForANE(const platform::ml::MultiArray& array);

    /// Whether `shape`/`strides` address only elements below `sourceCount` from `offset`.
    static bool viewFits(int64_t sourceCount, int64_t offset, const std::vector<int64_t>& shape,
                         const std::vector<int64_t>& strides);
};

/// The array's storage address is a multiple of 64.
bool isANEAligned(const platform::ml::MultiArray& array);
/// As ANEMemoryUtils::prefetchForANE.
void prefetchForANE(const platform::ml::MultiArray& array);
/// Reads the first and the last element (when there are any) and discards them.
void prefetchToNeuralEngine(const platform::ml::MultiArray& array);

}  // namespace brenvo
