/*
 * Checks how arrays for the neural engine are laid out, allocated, shared and pooled. The stride
 * rule comes first, because the allocation tests derive their expected strides and byte counts
 * from it. View tests then show that storage is shared and kept alive, and the optimizer tests
 * repeat allocation and views through a layer that reports DiarizerError instead of
 * ANEMemoryError. Sharing is judged by pointers, by writes seen through the other array, or by
 * sharesStorageWith.
 */
#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/ANEMemoryUtils.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

using brenvo::ANEMemoryOptimizer;
using brenvo::ANEMemoryUtils;
using brenvo::DiarizerError;
using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using Shape = std::vector<int64_t>;

namespace {

// Bytes the array's storage was given: its strides' extent, rounded up as the allocator does.
int64_t reservedBytes(const MultiArray& a) {
    // The outermost stride times the outermost size spans the whole array, row padding included:
    // {3, 10} has strides {16, 1}, so 16 × 3 × 4 = 192 bytes, already a multiple of 64. A single
    // float needs 4 bytes and is raised to 64. The array must have at least one dimension, or
    // there is no first stride to read.
    const int64_t bytes = a.strides()[0] * a.shape()[0] * ANEMemoryUtils::getElementSize(a.dataType());
    return std::max<int64_t>((bytes + 63) / 64 * 64, 64);
}

// Runs the body and returns the case of the DiarizerError it throws. If nothing is thrown, the
// test is marked as failed and processingFailed is returned merely to have a value, so callers
// should not expect that case. Exceptions of other types pass through.
DiarizerError::Case diarizerFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const DiarizerError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no DiarizerError";
    return DiarizerError::Case::processingFailed;
}

// Element i holds i, so a value read back through a view tells which storage offset it came from.
// Floats hold integers of this size exactly, which allows comparison with EXPECT_EQ.
MultiArray counting(int64_t n) {
    MultiArray a({n}, ArrayDataType::float32);
    for (int64_t i = 0; i < n; ++i) a.data<float>()[i] = static_cast<float>(i);
    return a;
}

}  // namespace

TEST(ANEMemoryUtils, StrideRule) {
    // The last dimension is rounded up to a multiple of 16 before it becomes the stride of the
    // dimension outside it; further out, sizes multiply as usual. For {2, 3, 17}, 17 becomes 32
    // and then 3 × 32 = 96, while 640 and 240000 are multiples of 16 already. A single dimension
    // keeps stride 1, as there is no outer one to pad for.
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({1, 240000}), (Shape{240000, 1}));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({2, 1, 640}), (Shape{640, 640, 1}));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({3, 10}), (Shape{16, 1}));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({5}), (Shape{1}));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({2, 3, 17}), (Shape{96, 32, 1}));
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({}), Shape{});
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ArrayDataType::float16), 2);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ArrayDataType::float64), 8);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ArrayDataType::int32), 4);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ArrayDataType::float32), 4);
}

TEST(ANEMemoryUtils, AlignedArraysReserveWhatTheStridesNeed) {
    struct Case {
        Shape shape;
        int64_t bytes;
    };
    for (const Case& c : {Case{{3, 10}, 192}, Case{{1}, 64}, Case{{2, 1, 640}, 5120}, Case{{4, 16}, 256}}) {
        const auto a = ANEMemoryUtils::createAlignedArray(c.shape, ArrayDataType::float32);
        EXPECT_EQ(reservedBytes(a), c.bytes);
        EXPECT_EQ(a.shape(), c.shape);
        EXPECT_EQ(a.strides(), ANEMemoryUtils::calculateOptimalStrides(c.shape));
        EXPECT_TRUE(brenvo::isANEAligned(a));
        // The vector holds the logical elements without the padding: 30 zeros for {3, 10},
        // although the storage has room for 48 floats.
        EXPECT_EQ(a.toFloatVector(), std::vector<float>(static_cast<std::size_t>(a.count()), 0.0f));
    }
    // Padded rows: element (2, 9) of [3, 10] lies at storage offset 2 × 16 + 9.
    auto a = ANEMemoryUtils::createAlignedArray({3, 10}, ArrayDataType::float32);
    a.setValue({2, 9}, 5.0);
    EXPECT_EQ(a.data<float>()[41], 5.0f);
    // With the last argument false, only alignment and element type are checked, not the contents.
    const auto half = ANEMemoryUtils::createAlignedArray({7}, ArrayDataType::float16, false);
    EXPECT_TRUE(brenvo::isANEAligned(half));
    EXPECT_EQ(half.dataType(), ArrayDataType::float16);
}

TEST(ANEMemoryUtils, ImpossibleAllocationsFail) {
    using Case = ANEMemoryUtils::ANEMemoryError::Case;
    // A negative size and a product of 2^80 elements, which no 64-bit count can hold, must both
    // end as allocationFailed and not as a small allocation after overflow.
    for (const Shape& shape : {Shape{-1, 4}, Shape{int64_t{1} << 40, int64_t{1} << 40}}) {
        try {
            ANEMemoryUtils::createAlignedArray(shape, ArrayDataType::float32);
            FAIL();
        } catch (const ANEMemoryUtils::ANEMemoryError& e) {
            EXPECT_EQ(e.errorCase(), Case::allocationFailed);
        }
    }
    EXPECT_EQ(ANEMemoryUtils::ANEMemoryError(Case::invalidShape), ANEMemoryUtils::ANEMemoryError(Case::invalidShape));
}

TEST(ANEMemoryUtils, ViewsShareStorageAndRefuseToReachOutside) {
    MultiArray source = counting(768);
    const auto view = ANEMemoryUtils::createZeroCopyView(source, 256, {256});
    EXPECT_EQ(view.dataPointer(), source.data<float>() + 256);
    EXPECT_EQ(view.floatValue(0), 256.0f);
    EXPECT_EQ(view.floatValue(255), 511.0f);
    // Written through the source and read through the view: source index 300 is view index 300 −
    // 256 = 44.
    source.data<float>()[300] = -1.0f;
    EXPECT_EQ(view.floatValue(44), -1.0f);
    // Two rows of 16 with a stride of 32 end at offset + 16 + 31.
    EXPECT_NO_THROW(ANEMemoryUtils::createZeroCopyView(source, 720, {2, 16}, Shape{32, 1}));
    // From 721 the last element would sit at 721 + 32 + 15 = 768, one past the end of 768
    // elements; from 720 it lands on 767 and just fits. The contiguous view below fails for the
    // same reason, at 513 + 255 = 768.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 721, {2, 16}, Shape{32, 1}),
                 ANEMemoryUtils::ANEMemoryError);
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 513, {256}), ANEMemoryUtils::ANEMemoryError);
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, -1, {256}), ANEMemoryUtils::ANEMemoryError);
    // A view keeps its source's storage alive.
    MultiArray survivor;
    {
        MultiArray temporary = counting(32);
        survivor = ANEMemoryUtils::createZeroCopyView(temporary, 16, {16});
    }
    EXPECT_EQ(survivor.floatValue(15), 31.0f);
}

TEST(ANEMemoryUtils, ViewsOfOtherElementTypesAddressTheirElements) {
    MultiArray source({64}, ArrayDataType::float64);
    for (int i = 0; i < 64; ++i) source.setValue(i, i * 0.5);
    // The offset counts elements whatever their width, so 10 means 80 bytes for float64 and 10
    // bytes for int8. Element 10 holds 10 × 0.5 = 5.0, and index 1 of the int8 view is element 11.
    EXPECT_EQ(ANEMemoryUtils::createZeroCopyView(source, 10, {4}).value(0), 5.0);
    MultiArray bytes({64}, ArrayDataType::int8);
    for (int i = 0; i < 64; ++i) bytes.setValue(i, i);
    EXPECT_EQ(ANEMemoryUtils::createZeroCopyView(bytes, 10, {4}).value(1), 11.0);
}

TEST(ANEMemoryUtils, Prefetching) {
    const auto a = ANEMemoryUtils::createAlignedArray({4, 4}, ArrayDataType::float32);
    brenvo::prefetchForANE(a);
    brenvo::prefetchToNeuralEngine(a);
    // The prefetch calls are checked only for returning normally, here with a default-constructed
    // array too.
    brenvo::prefetchToNeuralEngine(MultiArray());
    ANEMemoryUtils::prefetchForANE(a);
    // One float past the aligned start is 4 bytes off the boundary, so this array must be reported
    // as unaligned.
    EXPECT_FALSE(brenvo::isANEAligned(MultiArray::borrowing(a.data<float>() + 1, {3}, ArrayDataType::float32)));
}

TEST(ANEMemoryOptimizer, AllocatesZeroedArraysAndReportsFailuresAsDiarizerErrors) {
    const ANEMemoryOptimizer memory;
    const auto a = memory.createAlignedArray({2, 1, 640}, ArrayDataType::float32);
    EXPECT_EQ(a.toFloatVector(), std::vector<float>(1280, 0.0f));
    EXPECT_TRUE(brenvo::isANEAligned(a));
    EXPECT_EQ(diarizerFailure([&] { memory.createAlignedArray({-3}, ArrayDataType::float32); }),
              DiarizerError::Case::memoryAllocationFailed);
    EXPECT_STREQ(DiarizerError::memoryAllocationFailed().what(), "Failed to allocate ANE-aligned memory.");
}

TEST(ANEMemoryOptimizer, PoolReturnsTheSameArrayForTheSameKeyShapeAndType) {
    ANEMemoryOptimizer memory;
    auto first = memory.getPooledBuffer("audio", {1, 4160}, ArrayDataType::float32);
    first.data<float>()[5] = 3.0f;
    const auto again = memory.getPooledBuffer("audio", {1, 4160}, ArrayDataType::float32);
    EXPECT_TRUE(again.sharesStorageWith(first));
    EXPECT_EQ(again.floatValue(5), 3.0f);  // not cleared again

    // Same key, new shape: the pool has to hand out a different, zeroed array, while the caller's
    // first array keeps its storage.
    const auto reshaped = memory.getPooledBuffer("audio", {1, 512}, ArrayDataType::float32);
    EXPECT_FALSE(reshaped.sharesStorageWith(first));
    EXPECT_EQ(reshaped.toFloatVector(), std::vector<float>(512, 0.0f));
    const auto retyped = memory.getPooledBuffer("audio", {1, 512}, ArrayDataType::float16);
    EXPECT_FALSE(retyped.sharesStorageWith(reshaped));
    EXPECT_TRUE(memory.getPooledBuffer("audio", {1, 512}, ArrayDataType::float16).sharesStorageWith(retyped));
    // The key alone identifies an entry, and a new shape or type replaces it, so three different
    // requests under "audio" still leave one buffer.
    EXPECT_EQ(memory.pooledBufferCount(), 1u);

    // A failing request leaves the pool as it was.
    EXPECT_EQ(diarizerFailure([&] { memory.getPooledBuffer("audio", {-1}, ArrayDataType::float32); }),
              DiarizerError::Case::memoryAllocationFailed);
    EXPECT_TRUE(memory.getPooledBuffer("audio", {1, 512}, ArrayDataType::float16).sharesStorageWith(retyped));

    // Initializing replaces the entry even when shape and type match, where getPooledBuffer would
    // have returned the existing array. Since retyped still holds the old storage, the new array
    // cannot have been given the same memory by chance.
    memory.initializePooledBuffer("audio", {1, 512}, ArrayDataType::float16);
    EXPECT_FALSE(memory.getPooledBuffer("audio", {1, 512}, ArrayDataType::float16).sharesStorageWith(retyped));
    memory.clearBufferPool();
    EXPECT_EQ(memory.pooledBufferCount(), 0u);
    EXPECT_EQ(retyped.count(), 512);  // lent arrays outlive the pool
}

TEST(ANEMemoryOptimizer, OptimizedCopyPlacesSamplesAndPads) {
    const ANEMemoryOptimizer memory;
    const std::vector<float> five = {1, 2, 3, 4, 5};
    for (bool pad : {true, false}) {
        MultiArray dest({8}, ArrayDataType::float32);
        // The nines make untouched elements visible: indices 0 and 1 lie before the offset and
        // stay 9 in both runs, while index 7, after the five values, turns to 0 only when padding
        // is asked for.
        dest.fill(9);
        memory.optimizedCopy(five, dest, 2, pad);
        EXPECT_EQ(dest.toFloatVector(), (std::vector<float>{9, 9, 1, 2, 3, 4, 5, pad ? 0.0f : 9.0f}));
    }
    // Other collections are walked value by value; too many values stop at the end.
    MultiArray dest({4}, ArrayDataType::float32);
    // A deque has no single contiguous block to copy from. Of its three values, 7 and 8 land at
    // indices 2 and 3, and 9 finds no room.
    memory.optimizedCopy(std::deque<float>{7, 8, 9}, dest, 2, true);
    EXPECT_EQ(dest.toFloatVector(), (std::vector<float>{0, 0, 7, 8}));
    // Offsets outside 0 … count and other element types write nothing.
    for (int64_t offset : {int64_t{-1}, int64_t{5}}) {
        MultiArray d({4}, ArrayDataType::float32);
        memory.optimizedCopy(five, d, offset, true);
        EXPECT_EQ(d.toFloatVector(), std::vector<float>(4, 0.0f));
    }
    MultiArray end({4}, ArrayDataType::float32);
    // An offset equal to the count is still in range but leaves no room, so neither samples nor
    // padding may disturb the ones.
    end.fill(1);
    memory.optimizedCopy(five, end, 4, true);
    EXPECT_EQ(end.toFloatVector(), std::vector<float>(4, 1.0f));
    MultiArray half({4}, ArrayDataType::float16);
    half.fill(1);
    memory.optimizedCopy(five, half, 0, true);
    EXPECT_EQ(half.toFloatVector(), std::vector<float>(4, 1.0f));
}

TEST(ANEMemoryOptimizer, EmbeddingRowViews) {
    const ANEMemoryOptimizer memory;
    const MultiArray embeddings = counting(768);
    // The shape comes before the offset here, the reverse of ANEMemoryUtils::createZeroCopyView.
    // The 768 values form three rows of 256, and offset 256 selects the second.
    const auto row = memory.createZeroCopyView(embeddings, {256}, 256);
    EXPECT_EQ(row.floatValue(0), 256.0f);
    EXPECT_EQ(row.floatValue(255), 511.0f);
    // 512 is the last offset at which 256 elements still fit into 768, so 513 is the first one
    // refused at the upper end.
    for (int64_t offset : {int64_t{513}, int64_t{-1}}) {
        EXPECT_EQ(diarizerFailure([&] { memory.createZeroCopyView(embeddings, {256}, offset); }),
                  DiarizerError::Case::invalidArrayBounds);
    }
    EXPECT_STREQ(DiarizerError::invalidArrayBounds().what(), "Array bounds exceeded for zero-copy view.");
}

TEST(ZeroCopyDiarizerFeatureProvider, FeaturesChainingAndBatches) {
    const MultiArray w = counting(16);
    const MultiArray m = counting(4);
    const brenvo::ZeroCopyDiarizerFeatureProvider provider({{"waveform", FeatureValue(w)}, {"mask", FeatureValue(m)}});
    // The names come back in sorted order, not in the order they were given.
    EXPECT_EQ(provider.featureNames(), (std::vector<std::string>{"mask", "waveform"}));
    ASSERT_TRUE(provider.featureValue("waveform"));
    EXPECT_TRUE(provider.featureValue("waveform")->multiArrayValue()->sharesStorageWith(w));
    EXPECT_FALSE(provider.featureValue("nothing"));

    platform::ml::DictionaryFeatureProvider output({{"embedding", FeatureValue(w)}});
    // The output's "embedding" is passed on under the name "input". It wins over the caller's own
    // "input" of 1, as the storage check below shows, while "extra" is kept.
    const auto chained = brenvo::ZeroCopyDiarizerFeatureProvider::chain(
        output, "embedding", "input", {{"input", FeatureValue(int64_t{1})}, {"extra", FeatureValue(2.5)}});
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::vector<std::string>{"extra", "input"}));
    EXPECT_TRUE(chained->featureValue("input")->multiArrayValue()->sharesStorageWith(w));
    // A feature the output does not have gives no provider at all.
    EXPECT_FALSE(brenvo::ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input", {}));

    // Three waveforms and two masks give two providers: pairing stops at the shorter list.
    const auto batch = brenvo::ZeroCopyDiarizerFeatureProvider::batchProvider({w, counting(16), counting(16)}, {m, m});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].featureNames(), (std::vector<std::string>{"mask", "waveform"}));
    EXPECT_TRUE(batch[0].featureValue("waveform")->multiArrayValue()->sharesStorageWith(w));
}
