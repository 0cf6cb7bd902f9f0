/*
 * Puts a pool of named arrays and bounded float copies on top of the stateless ANEMemoryUtils,
 * translating its failures into DiarizerError. Pool methods hold bufferLock_ for their whole body
 * and call createAlignedArray inside it, which works because that method takes no lock. Copies and
 * views never touch the pool, so they run unlocked.
 */
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"

#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "Platform/DSP/VectorOps.h"

#include <algorithm>
#include <new>

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

MultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape, ArrayDataType dataType) const {
    try {
        // May fail with an allocation error or one from the model runtime; the broad catch below
        // folds both into one error.
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

MultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                               ArrayDataType dataType) {
    // Held across lookup and allocation, so two threads asking for the same new key cannot each
    // create an array.
    std::lock_guard lock(bufferLock_);
    if (auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second.shape() == shape && found->second.dataType() == dataType) {
        return found->second;
    }
    // Allocating before the map is touched keeps the old entry in place if this throws.
    MultiArray array = createAlignedArray(shape, dataType);
    // A plain insert would keep an existing entry of another shape or type under this key.
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                                ArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    MultiArray array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, std::move(array));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard lock(bufferLock_);
    return bufferPool_.size();
}

// An offset equal to the count gives 0, not −1: with 4160 elements, offset 4000 leaves 160, 4160
// leaves 0 and 4161 is refused.
int64_t ANEMemoryOptimizer::writableCount(const MultiArray& destination, int64_t offset) {
    if (destination.dataType() != ArrayDataType::float32) return -1;
    // Never past the storage the array spans, whatever its strides.
    const int64_t count = std::min(destination.count(), destination.storageElementCount());
    if (offset < 0 || offset > count || destination.dataPointer() == nullptr) return -1;
    return count - offset;
}

void ANEMemoryOptimizer::padRest(float* from, int64_t count) {
    if (count > 0) platform::dsp::clear(from, static_cast<std::size_t>(count));
}

// Values go to consecutive storage slots, whatever the destination's strides.
void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MultiArray& destination, int64_t offset,
                                       bool pad) const {
    const int64_t limit = writableCount(destination, offset);
    if (limit < 0) return;
    float* out = static_cast<float*>(destination.dataPointer()) + offset;
    // With 160 slots left, 200 values are cut to 160; 100 values are all copied and, with pad, the
    // last 60 slots are cleared.
    const int64_t n = std::min<int64_t>(limit, static_cast<int64_t>(source.size()));
    if (n > 0) platform::dsp::copy(source.data(), out, static_cast<std::size_t>(n));
    if (pad) padRest(out + n, limit - n);
}

MultiArray ANEMemoryOptimizer::createZeroCopyView(const MultiArray& source, const std::vector<int64_t>& shape,
                                                  int64_t offset) const {
    try {
        // The helper takes offset before shape, the reverse of this method. Exceptions other than
        // ANEMemoryError pass through unchanged.
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        throw DiarizerError::invalidArrayBounds();
    }
}

}  // namespace brenvo
