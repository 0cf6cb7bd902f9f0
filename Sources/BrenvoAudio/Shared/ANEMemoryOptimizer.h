#pragma once
// One component's aligned model arrays: a zeroed allocator, a pool of named arrays reused for
// every chunk, zero-copy views and a fast copy of float samples into an array. Failures are
// reported as DiarizerError (memoryAllocationFailed, invalidArrayBounds).
//   brenvo::ANEMemoryOptimizer memory;
//   auto audio = memory.getPooledBuffer("vad_audio", {1, 4160}, ArrayDataType::float32);  // same array every call
//   memory.optimizedCopy(samples, audio, 0, true);
// Thread-safety: the pool operations are serialised by a lock; callers sharing one pooled array
// must not fill it from two threads at once. Each component owns its own optimizer.
#include "BrenvoAudio/Shared/ANEMemoryUtils.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace brenvo {

class ANEMemoryOptimizer {
public:
    static constexpr int aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr int aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    /// A zero-filled aligned array. Throws DiarizerError::memoryAllocationFailed on any failure.
    platform::ml::MultiArray createAlignedArray(const std::vector<int64_t>& shape,
                                                platform::ml::ArrayDataType dataType) const;
    /// The pooled array under `key` when it has this shape and type (the same storage every time,
    /// holding what its last user left); otherwise a new zero-filled one replaces it. On failure
    /// the pool is unchanged and DiarizerError::memoryAllocationFailed is thrown.
    platform::ml::MultiArray getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                             platform::ml::ArrayDataType dataType);
    /// Stores a new zero-filled array under `key` unconditionally.
    void initializePooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                platform::ml::ArrayDataType dataType);
    void clearBufferPool();
    std::size_t pooledBufferCount() const;

    /// Writes min(count − offset, values) floats into the destination's storage from element
    /// `offset`; with `pad`, the rest up to the element count becomes 0. Nothing happens for a
    /// destination that is not float32 or an offset outside 0 … count.
    void optimizedCopy(std::span<const float> source, platform::ml::MultiArray& destination, int64_t offset,
                       bool pad) const;
    /// Any other collection of floats, walked value by value.
    template <typename Collection>
    requires(!std::is_convertible_v<const Collection&, std::span<const float>>) void optimizedCopy(
        const Collection& source, platform::ml::MultiArray& destination, int64_t offset, bool pad) const {
        const int64_t limit = writableCount(destination, offset);
        if (limit < 0) return;
        float* out = static_cast<float*>(destination.dataPointer()) + offset;
        int64_t n = 0;
        for (auto it = std::begin(source); it != std::end(source) && n < limit; ++it, ++n)
            out[n] = static_cast<float>(*it);
        if (pad) padRest(out + n, limit - n);
    }

    /// A view over `source` from element `offset` with the optimal strides. Throws
    /// DiarizerError::invalidArrayBounds when it does not fit inside the source.
    platform::ml::MultiArray createZeroCopyView(const platform::ml::MultiArray& source,
                                                const std::vector<int64_t>& shape, int64_t offset) const;

private:
    // Elements that may be written from `offset`; −1 when nothing may be written.
    static int64_t writableCount(const platform::ml::MultiArray& destination, int64_t offset);
    static void padRest(float* from, int64_t count);

    std::map<std::string, platform::ml::MultiArray> bufferPool_;
    mutable std::mutex bufferLock_;
};

}  // namespace brenvo
