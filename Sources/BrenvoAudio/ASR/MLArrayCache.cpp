/*
 * Hands out model arrays from per-key lists and takes them back, so repeated inferences with the
 * same shape and element type can skip an aligned allocation. An array leaves the pool when it is
 * handed out, and the cache keeps no record of it until the caller returns it. The size limit is
 * shared between the known keys, and prewarm can fill the lists ahead of use. One mutex guards the
 * map, while new arrays are allocated outside it.
 */
#include "BrenvoAudio/ASR/MLArrayCache.h"

#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/ASR/FormatHelpers.h"
#include "Platform/ML/Float16.h"

#include <algorithm>
#include <optional>
#include <string>

namespace brenvo {

using detail::shapeText;

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize), logger_("MLArrayCache") {}

platform::ml::MultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                platform::ml::ArrayDataType dataType) {
    {
        std::lock_guard lock(mutex_);
        // A key can exist with an empty list, after its arrays were handed out or after a large
        // prewarm, so both conditions are checked.
        auto it = cache_.find({shape, dataType});
        if (it != cache_.end() && !it->second.empty()) {
            platform::ml::MultiArray array = std::move(it->second.back());
            it->second.pop_back();
            return array;
        }
    }
    // Reached with the lock released, so a slow allocation does not hold up other threads.
    return ANEOptimizer::createANEAlignedArray(shape, dataType);
}

void MLArrayCache::returnArray(platform::ml::MultiArray array) {
    std::lock_guard lock(mutex_);
    CacheKey key{array.shape(), array.dataType()};
    auto it = cache_.find(key);
    const std::size_t held = it == cache_.end() ? 0 : it->second.size();
    // Each key gets an equal share: with a maximum of 100 and 4 known keys the limit is 25.
    // Drained keys still count until clear(), and beyond 100 keys the division gives 0, so every
    // returned array is dropped.
    const std::size_t limit = static_cast<std::size_t>(maxCacheSize_) / std::max<std::size_t>(cache_.size(), 1);
    if (held >= limit) return;
    if (array.dataType() == platform::ml::ArrayDataType::float32) array.fill(0);
    // The key was copied from the array earlier, so it stays valid for the log line after this
    // move.
    cache_[key].push_back(std::move(array));
    logger_.debug("Returned array to cache for shape: " + shapeText(key.shape));
}

void MLArrayCache::prewarm(const std::vector<ShapeEntry>& shapes) {
    logger_.info("Pre-warming cache with " + std::to_string(shapes.size()) + " shapes");
    if (shapes.empty()) return;
    // With a maximum of 100, 10 shapes get min(10, 5) = 5 arrays each and 30 shapes get 3.
    const std::size_t perEntry = std::min<std::size_t>(static_cast<std::size_t>(maxCacheSize_) / shapes.size(), 5);
    for (const auto& entry : shapes) {
        CacheKey key{entry.shape, entry.dataType};
        // Above 100 entries the keys are only registered with empty lists, and nothing is
        // allocated.
        if (shapes.size() > 100) {
            std::lock_guard lock(mutex_);
            cache_[key] = {};
            continue;
        }
        std::vector<platform::ml::MultiArray> made;
        try {
            for (std::size_t i = 0; i < perEntry; ++i) {
                made.push_back(ANEOptimizer::createANEAlignedArray(entry.shape, entry.dataType));
            }
        } catch (const std::exception& error) {
            // A failure skips just this entry: its partly built list is discarded and whatever the
            // key held before stays.
            logger_.error("Failed to pre-warm shape " + shapeText(entry.shape) + ": " + error.what());
            continue;
        }
        std::lock_guard lock(mutex_);
        cache_[key] = std::move(made);
    }
}

platform::ml::MultiArray MLArrayCache::getFloat16Array(const std::vector<std::int64_t>& shape,
                                                       const platform::ml::MultiArray* source) {
    platform::ml::MultiArray array = getArray(shape, platform::ml::ArrayDataType::float16);
    if (source && source->dataType() == platform::ml::ArrayDataType::float32) {
        array.copyElements(*source);
    } else {
        // Pooled float16 arrays come back with their old contents, so without a float32 source
        // they must be cleared here.
        array.fill(0);
    }
    return array;
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    logger_.info("Cache cleared");
}

std::optional<std::size_t> MLArrayCache::pooledCount(const std::vector<std::int64_t>& shape,
                                                     platform::ml::ArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find({shape, dataType});
    if (it == cache_.end()) return std::nullopt;
    return it->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    // Initialisation of a local static is thread-safe, and since the object is not destroyed, code
    // running during process exit can still use it.
    static MLArrayCache* shared = new MLArrayCache(100);  // lives until the process ends
    return *shared;
}

}  // namespace brenvo
