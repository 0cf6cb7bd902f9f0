/*
 * Allocates aligned storage with padded rows and builds views over existing storage. Arrays and
 * default views both take their strides from calculateOptimalStrides, so equal shapes get equal
 * layouts. Sizes are checked for overflow before allocating, and viewFits runs before a view's
 * address is computed. Lifetime rests on the deleter handed to MultiArray::borrowing: for a new
 * array it frees the block, for a view it holds the source.
 */
#include "BrenvoAudio/Shared/ANEMemoryUtils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

// The enumerator's number becomes part of the text, so reordering Case changes the messages.
ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Case c)
    : LocalizedError("The operation couldn’t be completed. (BrenvoAudio.ANEMemoryUtils.ANEMemoryError error " +
                     std::to_string(static_cast<int>(c)) + ".)"),
      case_(c) {}

// For {2, 3, 10} the innermost 10 is padded to 16, then 16 × 3 = 48, giving strides [48, 16, 1].
// The outermost dimension enters no stride; createAlignedArray multiplies it in.
std::vector<int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<int64_t>& shape) {
    const std::size_t n = shape.size();
    if (n == 0) return {};
    std::vector<int64_t> strides(n);
    strides[n - 1] = 1;
    int64_t p = shape[n - 1];
    if (p % aneTileSize != 0) p = (p + aneTileSize - 1) / aneTileSize * aneTileSize;
    // The test precedes the decrement, so the unsigned index runs from n − 2 down to 0 and a
    // one-dimensional shape skips the body.
    for (std::size_t k = n - 1; k-- > 0;) {
        strides[k] = p;
        // Saturate rather than overflow: an allocation this large fails on its own.
        if (k > 0 && __builtin_mul_overflow(p, shape[k], &p)) p = INT64_MAX;
    }
    return strides;
}

int ANEMemoryUtils::getElementSize(ArrayDataType dataType) {
    switch (dataType) {
        case ArrayDataType::float16:
            return 2;
        case ArrayDataType::float64:
            return 8;
        default:
            return 4;
    }
}

MultiArray ANEMemoryUtils::createAlignedArray(const std::vector<int64_t>& shape, ArrayDataType dataType,
                                              bool zeroClear) {
    // Rejected before the stride arithmetic, where two negative dimensions could multiply into a
    // plausible positive size.
    for (int64_t d : shape) {
        if (d < 0) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    const std::vector<int64_t> strides = calculateOptimalStrides(shape);
    int64_t count = 0;
    int64_t bytes = 0;
    // For {3, 10} float32, 16 × 3 = 48 elements and 192 bytes. The last test leaves headroom so
    // that the rounding below cannot overflow.
    if (!shape.empty() && (__builtin_mul_overflow(strides[0], shape[0], &count) ||
                           __builtin_mul_overflow(count, static_cast<int64_t>(getElementSize(dataType)), &bytes) ||
                           bytes > INT64_MAX - aneAlignment)) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    // An empty shape or a zero dimension arrives here with 0 bytes; a minimum block avoids a
    // zero-size request, which may legally return null.
    if (bytes < aneAlignment) bytes = aneAlignment;

    void* storage = nullptr;
    if (posix_memalign(&storage, aneAlignment, static_cast<std::size_t>(bytes)) != 0 || storage == nullptr) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
    if (zeroClear) std::memset(storage, 0, static_cast<std::size_t>(bytes));
    try {
        return MultiArray::borrowing(storage, shape, dataType, strides, [](void* p) { std::free(p); });
    } catch (...) {
        // Ownership passes to the array when borrowing returns, so a throw before that must
        // release the block here.
        std::free(storage);
        throw;
    }
}

// Finds the highest element addressed, offset plus the sum of (dimension − 1) × stride, and
// compares it with the count. With 30 elements, offset 16 and shape {10}, that is 16 + 9 = 25,
// which fits; offset 21 reaches 30 and does not. An empty shape addresses the single element at
// offset.
bool ANEMemoryUtils::viewFits(int64_t sourceCount, int64_t offset, const std::vector<int64_t>& shape,
                              const std::vector<int64_t>& strides) {
    if (offset < 0 || strides.size() != shape.size()) return false;
    int64_t last = offset;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0 || strides[i] < 0) return false;
        // Nothing is addressed, so an offset equal to the count is accepted here, unlike in the
        // final test.
        if (shape[i] == 0) return offset <= sourceCount;  // a view of nothing
        int64_t step = 0;
        if (__builtin_mul_overflow(shape[i] - 1, strides[i], &step) || __builtin_add_overflow(last, step, &last)) {
            return false;
        }
    }
    return last < sourceCount;
}

MultiArray ANEMemoryUtils::createZeroCopyView(const MultiArray& source, int64_t offset,
                                              const std::vector<int64_t>& shape,
                                              const std::optional<std::vector<int64_t>>& strides) {
    const std::vector<int64_t> viewStrides = strides.value_or(calculateOptimalStrides(shape));
    if (!viewFits(source.count(), offset, shape, viewStrides)) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    // Addresses use the true element size, so views of any element type land on their element.
    auto* base = static_cast<std::byte*>(source.dataPointer()) +
                 offset * static_cast<int64_t>(platform::ml::elementSize(source.dataType()));
    // The deleter's body is empty because the view does not own the address; its captured copy of
    // source is what keeps the storage alive.
    return MultiArray::borrowing(base, shape, source.dataType(), viewStrides, [keep = source](void*) {});
}

void ANEMemoryUtils::prefetchForANE(const MultiArray& array) {
    // Volatile locals keep the compiler from dropping these otherwise unused reads.
    [[maybe_unused]] volatile const void* address = array.dataPointer();
    [[maybe_unused]] volatile auto type = array.dataType();
    [[maybe_unused]] volatile auto count = array.count();
}

bool isANEAligned(const MultiArray& array) {
    return reinterpret_cast<std::uintptr_t>(array.dataPointer()) % ANEMemoryUtils::aneAlignment == 0;
}

void prefetchForANE(const MultiArray& array) {
    ANEMemoryUtils::prefetchForANE(array);
}

void prefetchToNeuralEngine(const MultiArray& array) {
    const int64_t count = array.count();
    // Without this, an empty array would be asked for element −1.
    if (count <= 0) return;
    [[maybe_unused]] volatile double first = array.value(0);
    [[maybe_unused]] volatile double last = array.value(count - 1);
}

}  // namespace brenvo
