#pragma once
// A pool of reusable model arrays keyed by shape and element type, so that an inference does not
// allocate a fresh aligned input array every time. Arrays come back last-in-first-out; float32
// arrays are zeroed when returned. One process-wide instance: `sharedMLArrayCache()`.
// Usage: auto audio = sharedMLArrayCache().getArray({1, 240000}, ArrayDataType::float32);
//        …; sharedMLArrayCache().returnArray(audio);   // do not touch `audio` afterwards
// Thread-safety: every operation is serialised on the cache; share it freely.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/ML/MultiArray.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace brenvo {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::ml::ArrayDataType dataType;
        bool operator==(const CacheKey&) const = default;
        bool operator<(const CacheKey& other) const {
            return std::tie(shape, dataType) < std::tie(other.shape, other.dataType);
        }
    };
    struct ShapeEntry {
        std::vector<std::int64_t> shape;
        platform::ml::ArrayDataType dataType;
    };

    explicit MLArrayCache(int maxCacheSize);

    /// A pooled array of that key (the last one returned), else a new aligned, uncleared one.
    platform::ml::MultiArray getArray(const std::vector<std::int64_t>& shape, platform::ml::ArrayDataType dataType);
    /// Gives an array back; dropped when its key already holds maxCacheSize / keys arrays.
    void returnArray(platform::ml::MultiArray array);
    /// Allocates min(maxCacheSize / entries, 5) arrays per entry, replacing what the key held.
    void prewarm(const std::vector<ShapeEntry>& shapes);
    /// A float16 array of the shape; with a float32 source, its values converted.
    platform::ml::MultiArray getFloat16Array(const std::vector<std::int64_t>& shape,
                                             const platform::ml::MultiArray* source);
    /// Empties every list and forgets every key.
    void clear();

    /// Arrays held under a key, or nothing when the key is unknown (for inspection).
    std::optional<std::size_t> pooledCount(const std::vector<std::int64_t>& shape,
                                           platform::ml::ArrayDataType dataType) const;

private:
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<platform::ml::MultiArray>> cache_;
    int maxCacheSize_;
    AppLogger logger_;
};

/// The one cache of the process (100 arrays), created on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace brenvo
