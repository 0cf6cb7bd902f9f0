/*
 * Checks a pool of reusable tensors keyed by shape and element type. Prewarming registers shapes
 * and fills their lists, getting takes from the end of a list, and returning puts an array back if
 * the list has room. A shape that was never registered gives no count, while a known shape with an
 * empty list gives zero; the tests depend on that difference.
 */
#include "BrenvoAudio/ASR/MLArrayCache.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

TEST(MLArrayCacheTest, UnknownShapesAreMadeFreshAndNotRecorded) {
    MLArrayCache cache(100);
    MultiArray array = cache.getArray({4, 4}, ArrayDataType::float32);
    EXPECT_EQ(array.shape(), (std::vector<std::int64_t>{4, 4}));
    EXPECT_FALSE(cache.pooledCount({4, 4}, ArrayDataType::float32).has_value());
}

TEST(MLArrayCacheTest, PrewarmedArraysComeBackLastInFirstOut) {
    MLArrayCache cache(100);
    cache.prewarm({{{1, 8}, ArrayDataType::float32}});
    EXPECT_EQ(cache.pooledCount({1, 8}, ArrayDataType::float32), 5u);
    MultiArray first = cache.getArray({1, 8}, ArrayDataType::float32);
    // The results are dropped without being returned, which drains the list and leaves the first
    // array as the one to be handed back.
    for (int i = 0; i < 4; ++i) cache.getArray({1, 8}, ArrayDataType::float32);
    EXPECT_EQ(cache.pooledCount({1, 8}, ArrayDataType::float32), 0u);  // the key stays, emptied
    // Non-zero contents make the zeroing on return visible; without this the later zero would
    // prove nothing.
    first.fill(3);
    cache.returnArray(first);
    MultiArray again = cache.getArray({1, 8}, ArrayDataType::float32);
    EXPECT_TRUE(again.sharesStorageWith(first));
    EXPECT_EQ(again.floatValue(7), 0.0f);  // float32 arrays are zeroed on return

    MultiArray ints({2}, ArrayDataType::int32);
    ints.fill(9);
    cache.returnArray(ints);
    EXPECT_EQ(cache.getArray({2}, ArrayDataType::int32).value(1), 9.0);  // other types keep their contents
}

TEST(MLArrayCacheTest, ListsStopGrowingAtTheirShareOfTheLimit) {
    MLArrayCache cache(100);
    // Three shapes share a limit of 100, so each list may hold 100 / 3 = 33 arrays, and the 40
    // returns below stop there.
    cache.prewarm({{{1}, ArrayDataType::float32}, {{2}, ArrayDataType::float32}, {{3}, ArrayDataType::float32}});
    for (int i = 0; i < 40; ++i) cache.returnArray(MultiArray({1}, ArrayDataType::float32));
    EXPECT_EQ(cache.pooledCount({1}, ArrayDataType::float32), 33u);
    // Prewarming with nothing must be harmless, even though the share is a division by the number
    // of shapes.
    cache.prewarm({});
    std::vector<MLArrayCache::ShapeEntry> many;
    // With 150 shapes the share is 100 / 150, which rounds down to 0: the shape is registered but
    // its list stays empty.
    for (int i = 0; i < 150; ++i) many.push_back({{100 + i}, ArrayDataType::float32});
    cache.prewarm(many);
    EXPECT_EQ(cache.pooledCount({100}, ArrayDataType::float32), 0u);
    // Clearing forgets the shapes as well as the arrays, so the count is absent rather than zero.
    cache.clear();
    EXPECT_FALSE(cache.pooledCount({1}, ArrayDataType::float32).has_value());
}

}  // namespace
}  // namespace brenvo
