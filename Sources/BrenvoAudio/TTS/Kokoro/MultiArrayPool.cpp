/*
 * Keeps a list of idle arrays for each pair of element type and shape. rent takes from the end of
 * the matching list or creates an array, recycle puts one back under the key read from the array
 * itself, and preallocate fills a list ahead of use. Rented arrays are not tracked, so the pool's
 * counts cover idle ones only.
 */
#include "BrenvoAudio/TTS/Kokoro/MultiArrayPool.h"

#include <cstring>

namespace brenvo::KokoroSynthesizer {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

MultiArrayKey::MultiArrayKey(ArrayDataType dataType, std::vector<int64_t> shape_)
    : dataTypeRawValue(platform::ml::rawValue(dataType)), shape(std::move(shape_)) {}

MultiArrayKey::MultiArrayKey(const MultiArray& array) : MultiArrayKey(array.dataType(), array.shape()) {}

std::size_t MultiArrayKeyHash::operator()(const MultiArrayKey& key) const noexcept {
    std::size_t seed = std::hash<int64_t>()(key.dataTypeRawValue);
    // Each dimension is mixed into the running seed, so order matters: {1, 124} and {124, 1}
    // follow different paths. Equality still decides between keys whose hashes collide.
    for (int64_t dimension : key.shape)
        seed ^= std::hash<int64_t>()(dimension) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

void MultiArrayPool::zero(MultiArray& array) {
    const int64_t n = array.count();
    if (n <= 0 || array.dataPointer() == nullptr) return;
    // Element size times element count: 124 int32 values give 496 bytes. A type without a case
    // here would leave this at 0 and the array untouched.
    std::size_t bytes = 0;
    switch (array.dataType()) {
        case ArrayDataType::float32:
            bytes = 4 * static_cast<std::size_t>(n);
            break;
        case ArrayDataType::float64:
            bytes = 8 * static_cast<std::size_t>(n);
            break;
        case ArrayDataType::float16:
            bytes = 2 * static_cast<std::size_t>(n);
            break;
        case ArrayDataType::int8:
            bytes = static_cast<std::size_t>(n);
            break;
        case ArrayDataType::int32:
            bytes = 4 * static_cast<std::size_t>(n);
            break;
    }
    std::memset(array.dataPointer(), 0, bytes);
}

MultiArray MultiArrayPool::rent(const std::vector<int64_t>& shape, ArrayDataType dataType, bool zeroFill) {
    MultiArray array;
    bool found = false;
    {
        // The lock covers just the lookup and removal, so two renters cannot take the same list
        // entry, while creation and zeroing below do not hold up other threads.
        std::lock_guard lock(mutex_);
        auto it = storage_.find(MultiArrayKey(dataType, shape));
        if (it != storage_.end() && !it->second.empty()) {
            array = it->second.back();
            it->second.pop_back();
            found = true;
        }
    }
    if (!found) array = MultiArray::aligned(shape, dataType, {}, false);
    // Applies to reused and new arrays alike. Without zeroFill the contents are unspecified, and
    // the renter must write every element it relies on.
    if (zeroFill) zero(array);
    return array;
}

void MultiArrayPool::recycle(const MultiArray& array, bool zeroFill) {
    MultiArray handle = array;
    if (zeroFill) zero(handle);
    std::lock_guard lock(mutex_);
    // std::move is only a cast here; the key is built from the handle before push_back moves it.
    storage_[MultiArrayKey(handle)].push_back(std::move(handle));
}

void MultiArrayPool::preallocate(const std::vector<int64_t>& shape, ArrayDataType dataType, int64_t count,
                                 bool zeroFill) {
    if (count <= 0) return;
    const MultiArrayKey key(dataType, shape);
    std::lock_guard lock(mutex_);
    // Works on a copy that is stored back only after every creation has succeeded. With one array
    // pooled and a count of 4, three are created; with six pooled, none are and none are dropped.
    // zeroFill touches new arrays only.
    std::vector<MultiArray> list = storage_[key];
    while (static_cast<int64_t>(list.size()) < count) {
        MultiArray array = MultiArray::aligned(shape, dataType, {}, false);  // a failure drops this call's arrays
        if (zeroFill) zero(array);
        list.push_back(std::move(array));
    }
    storage_[key] = std::move(list);
}

std::size_t MultiArrayPool::pooledCount(const std::vector<int64_t>& shape, ArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto it = storage_.find(MultiArrayKey(dataType, shape));
    return it == storage_.end() ? 0 : it->second.size();
}

}  // namespace brenvo::KokoroSynthesizer
