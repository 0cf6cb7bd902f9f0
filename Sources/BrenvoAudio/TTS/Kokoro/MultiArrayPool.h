#pragma once
// Model input arrays kept by element type and shape and handed out again, so that a synthesis
// allocates each input shape once instead of once per chunk.
//
//   KokoroSynthesizer::MultiArrayPool pool;
//   pool.preallocate({1, 124}, ArrayDataType::int32, 4, false);
//   platform::ml::MultiArray ids = pool.rent({1, 124}, ArrayDataType::int32, false);
//   ...  pool.recycle(ids, false);       // the renter must not touch it afterwards
//
// Arrays of one key are reused last in, first out; nothing is ever freed but by the pool itself.
// Thread-safety: every operation is serialised on the pool.
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace brenvo::KokoroSynthesizer {

struct MultiArrayKey {
    int64_t dataTypeRawValue = 0;
    std::vector<int64_t> shape{};

    MultiArrayKey(platform::ml::ArrayDataType dataType, std::vector<int64_t> shape);
    explicit MultiArrayKey(const platform::ml::MultiArray& array);
    bool operator==(const MultiArrayKey&) const = default;
};

struct MultiArrayKeyHash {
    std::size_t operator()(const MultiArrayKey& key) const noexcept;
};

class MultiArrayPool {
public:
    /// An array of exactly that shape and type: the last pooled one, else a new one.
    platform::ml::MultiArray rent(const std::vector<int64_t>& shape, platform::ml::ArrayDataType dataType,
                                  bool zeroFill);
    /// Pools the array under its own type and shape (zeroed first when asked). Not checked for duplicates.
    void recycle(const platform::ml::MultiArray& array, bool zeroFill);
    /// Tops the key's list up to `count` arrays; a creation failure keeps the list as it was.
    void preallocate(const std::vector<int64_t>& shape, platform::ml::ArrayDataType dataType, int64_t count,
                     bool zeroFill);
    /// Arrays currently pooled under a key.
    std::size_t pooledCount(const std::vector<int64_t>& shape, platform::ml::ArrayDataType dataType) const;

    /// Clears an array's contiguous storage from its start.
    static void zero(platform::ml::MultiArray& array);

private:
    mutable std::mutex mutex_;
    std::unordered_map<MultiArrayKey, std::vector<platform::ml::MultiArray>, MultiArrayKeyHash> storage_;
};

}  // namespace brenvo::KokoroSynthesizer
