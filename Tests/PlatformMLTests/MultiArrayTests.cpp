/*
 * Pins down the observable contract of the ML value types: element-type codes, compute-unit names,
 * half-precision conversion and the MultiArray container. The conversion tests compare against
 * fixed tables, then walk the whole 16-bit range. The array tests build storage in four ways (new,
 * zero pages, caller strides, borrowed memory) and read it back through linear indices,
 * multi-indices and the raw pointer, so that an error in the stride arithmetic shows up as a
 * mismatch between the views. Handles copied from an array share its storage, and several tests
 * depend on that. Refusals are checked as ModelError with the invalidArray case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Platform/ML/ArrayDataType.h"
#include "Platform/ML/ComputeUnits.h"
#include "Platform/ML/Float16.h"
#include "Platform/ML/ModelError.h"
#include "Platform/ML/MultiArray.h"

using namespace platform::ml;

TEST(ArrayDataTypeTests, CodesSizesAndNamesRoundTrip) {
    struct Row {
        ArrayDataType type;
        int64_t code;
        std::size_t size;
        const char* name;
    };
    for (const Row& row :
         {Row{ArrayDataType::float16, 0x10010, 2, "float16"}, Row{ArrayDataType::float32, 0x10020, 4, "float32"},
          Row{ArrayDataType::float64, 0x10040, 8, "float64"}, Row{ArrayDataType::int8, 0x20008, 1, "int8"},
          Row{ArrayDataType::int32, 0x20020, 4, "int32"}}) {
        EXPECT_EQ(rawValue(row.type), row.code);
        EXPECT_EQ(arrayDataTypeFromRawValue(row.code), row.type);
        EXPECT_EQ(elementSize(row.type), row.size);
        EXPECT_EQ(name(row.type), row.name);
        EXPECT_EQ(arrayDataTypeFromName(row.name), row.type);
    }
    // Lookups must match exactly: 0x10021 is one above float32's code, and "float" is only a
    // prefix of two valid names.
    EXPECT_FALSE(arrayDataTypeFromRawValue(0x10021));
    EXPECT_FALSE(arrayDataTypeFromName("float"));
}

TEST(ComputeUnitsTests, NamesForLogging) {
    EXPECT_EQ(name(ComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(name(ComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(name(ComputeUnits::all), "all");
    EXPECT_EQ(name(ComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // The cast makes a value with no enumerator, which must still yield printable text, since the
    // name goes into logs.
    EXPECT_EQ(name(static_cast<ComputeUnits>(9)), "unknown");
    EXPECT_EQ(computeUnitsFromRawValue(3), ComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(computeUnitsFromRawValue(4));
}

TEST(Float16Tests, ConvertsExactValuesSpecialsAndRoundsToNearestEven) {
    struct Row {
        float in;
        uint16_t bits;
    };
    // Ties between two halves go to the even bit pattern. 1.00048828125 is 1 + 2^-11, midway
    // between 0x3C00 and 0x3C01, so it drops to 0x3C00; 1.00146484375 is 1 + 3·2^-11, midway
    // between 0x3C01 and 0x3C02, so it rises. 65520 lies midway between 65504 and 65536, hence
    // infinity, and 1e-9 is under half the smallest subnormal, hence zero. Comparing bits rather
    // than floats tells -0.0 from 0.0.
    for (const Row& row : {Row{0.0f, 0x0000}, Row{-0.0f, 0x8000}, Row{1.0f, 0x3C00}, Row{-2.0f, 0xC000},
                           Row{0.5f, 0x3800}, Row{65504.0f, 0x7BFF}, Row{6.103515625e-05f, 0x0400},
                           Row{5.9604644775390625e-08f, 0x0001},                     // smallest subnormal
                           Row{1.0009765625f, 0x3C01}, Row{1.00048828125f, 0x3C00},  // halfway -> even
                           Row{1.00146484375f, 0x3C02},                              // halfway -> even (up)
                           Row{65520.0f, 0x7C00},                                    // overflow -> inf
                           Row{1e-9f, 0x0000}, Row{std::numeric_limits<float>::infinity(), 0x7C00}}) {
        EXPECT_EQ(floatToFloat16(row.in), row.bits) << row.in;
    }
    // The counter is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = static_cast<uint16_t>(bits);
        const float f = float16ToFloat(h);
        if (std::isnan(f)) {
            // A NaN has all exponent bits set. Its payload may change on the way back, so only
            // being NaN is required.
            EXPECT_EQ((h & 0x7C00), 0x7C00);
            EXPECT_TRUE(std::isnan(float16ToFloat(floatToFloat16(f))));
        } else {
            ASSERT_EQ(floatToFloat16(f), h) << "bits " << bits;  // every half survives a round trip
        }
    }
}

TEST(MultiArrayTests, NewArrayIsZeroedContiguousAndAligned) {
    MultiArray a({2, 3, 5}, ArrayDataType::float32);
    EXPECT_EQ(a.count(), 30);
    // Each stride is the product of the dimensions after it: 3·5 = 15, then 5, then 1.
    EXPECT_EQ(a.strides(), (std::vector<int64_t>{15, 5, 1}));
    EXPECT_TRUE(a.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
    for (float v : a.toFloatVector()) EXPECT_EQ(v, 0.0f);
    // An empty shape is a scalar: the product of no dimensions is 1, so linear index 0 is valid.
    MultiArray scalar({}, ArrayDataType::int32);
    EXPECT_EQ(scalar.count(), 1);
    scalar.setValue(0, 7);
    EXPECT_EQ(scalar.value(0), 7.0);
}

TEST(MultiArrayTests, ZeroPageArraysReadAsZerosAndAreClearedByHandingPagesBack) {
    // 2·1·512·16·64 is 1,048,576 floats, or 4 MiB, so the first and last elements lie on pages far
    // apart.
    MultiArray a = MultiArray::zeroPages({2, 1, 512, 16, 64}, ArrayDataType::float32);
    EXPECT_TRUE(a.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
    // This raw pointer is used again after the fill, so clearing has to keep the storage at the
    // same address.
    float* data = a.data<float>();
    EXPECT_EQ(data[0], 0.0f);
    EXPECT_EQ(data[a.count() - 1], 0.0f);
    data[5] = 1.5f;
    data[a.count() - 1] = -2.0f;
    const MultiArray handle = a;  // shares the pages
    a.fill(0.0);
    EXPECT_EQ(handle.floatValue(5), 0.0f);
    EXPECT_EQ(handle.floatValue(a.count() - 1), 0.0f);
    data[7] = 3.0f;  // still writable after the pages went back
    EXPECT_EQ(a.floatValue(7), 3.0f);
    // A non-zero fill has to write values, right up to the last element.
    a.fill(1.0);
    EXPECT_EQ(a.floatValue(a.count() - 1), 1.0f);
    EXPECT_EQ(MultiArray::zeroPages({0}, ArrayDataType::float16).count(), 0);
}

TEST(MultiArrayTests, PaddedStridesMapLinearAndMultiIndices) {
    // Rows of 10 values start 16 elements apart, leaving 6 padding slots between rows. The storage
    // ends at the last value, 2·16 + 9 + 1 = 42, with no padding after the final row.
    auto a = MultiArray::aligned({3, 10}, ArrayDataType::float32, {16, 1});
    EXPECT_FALSE(a.isContiguous());
    EXPECT_EQ(a.storageElementCount(), 42);
    for (int64_t i = 0; i < a.count(); ++i) a.setValue(i, static_cast<double>(i));
    EXPECT_EQ(a.value({2, 3}), 23.0);
    // Row 2, column 3 sits at 2·16 + 3 = 35. Linear index 23 counts values without padding, 2·10 +
    // 3, and must reach the same slot.
    EXPECT_EQ(a.storageOffset({2, 3}), 35);
    EXPECT_EQ(a.storageOffset(23), 35);
    EXPECT_EQ(a.data<float>()[35], 23.0f);
    EXPECT_EQ(a.data<float>()[10], 0.0f);  // padding untouched
    a.fill(1.5);
    EXPECT_EQ(a.data<float>()[15], 0.0f);  // fill writes elements, not padding
    EXPECT_EQ(a.value(29), 1.5);
    // Cloning drops the padding, so the two arrays are compared in logical order rather than by
    // raw memory.
    MultiArray copy = a.clone();
    EXPECT_TRUE(copy.isContiguous());
    EXPECT_FALSE(copy.sharesStorageWith(a));
    EXPECT_EQ(copy.toFloatVector(), a.toFloatVector());
}

TEST(MultiArrayTests, ElementAccessConvertsEveryType) {
    struct Row {
        ArrayDataType type;
        double written;
        double read;
    };
    // Writes convert to the stored type: 0.1 becomes the nearest half, -3.7 truncates toward zero,
    // and 1e12 and 300 clamp to the int32 and int8 maxima instead of wrapping.
    for (const Row& row : {Row{ArrayDataType::float16, 0.1, 0.0999755859375}, Row{ArrayDataType::float32, 0.5, 0.5},
                           Row{ArrayDataType::float64, 0.1, 0.1}, Row{ArrayDataType::int32, -3.7, -3.0},
                           Row{ArrayDataType::int32, 1e12, 2147483647.0}, Row{ArrayDataType::int8, 300, 127.0}}) {
        MultiArray a({2, 2}, row.type);
        a.setValue({1, 1}, row.written);
        // In a 2×2 array {1, 1} is linear index 1·2 + 1 = 3, so the value is written one way and
        // read the other.
        EXPECT_EQ(a.value(3), row.read) << name(row.type);
        EXPECT_EQ(a.floatValue({1, 1}), static_cast<float>(row.read));
    }
    MultiArray f({4}, ArrayDataType::float32);
    // 0, 0.25, 0.5 and 0.75 are exact in half precision, so the converted array can be compared
    // without a tolerance.
    for (int i = 0; i < 4; ++i) f.setValue(i, i * 0.25);
    MultiArray h = f.converted(ArrayDataType::float16);
    EXPECT_EQ(h.dataType(), ArrayDataType::float16);
    EXPECT_EQ(h.toFloatVector(), f.toFloatVector());
    EXPECT_EQ(float16ToFloat(h.data<uint16_t>()[3]), 0.75f);
}

TEST(MultiArrayTests, BorrowedStorageIsSharedAndFreedOnceByTheLastHandle) {
    int calls = 0;
    std::vector<float> memory(8, 2.0f);
    {
        // Empty strides mean contiguous ones here: {1, 3} lands at 1·4 + 3 = 7. The deallocator
        // captures the counter by reference, so the counter is declared outside the block that
        // holds the handles.
        MultiArray a = MultiArray::borrowing(memory.data(), {2, 4}, ArrayDataType::float32, {}, [&](void* p) {
            EXPECT_EQ(p, memory.data());
            ++calls;
        });
        MultiArray b = a;  // a handle: same storage
        b.setValue({1, 3}, 9.0);
        EXPECT_EQ(memory[7], 9.0f);
        EXPECT_TRUE(a.sharesStorageWith(b));
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
    // A view that keeps its source alive through the deallocator.
    MultiArray view;
    {
        MultiArray source({4, 4}, ArrayDataType::float32);
        source.setValue({2, 1}, 5.0);
        // Row 2 of the 4×4 source starts at element 8, so view index 1 is source {2, 1}. The
        // deallocator body is empty on purpose: the handle it captured holds the storage until the
        // closure itself is destroyed.
        view =
            MultiArray::borrowing(source.data<float>() + 8, {4}, ArrayDataType::float32, {}, [keep = source](void*) {});
    }
    EXPECT_EQ(view.value(1), 5.0);
}

TEST(MultiArrayTests, RejectsBadShapesStridesIndicesAndTypedAccess) {
    // Runs one operation and demands the invalidArray error. ADD_FAILURE does not return, so the
    // later cases still run after a miss.
    auto expectInvalid = [](auto&& operation) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.errorCase(), ModelError::Case::invalidArray);
            EXPECT_NE(std::string(e.what()).find("Invalid multi-array: "), std::string::npos);
        }
    };
    expectInvalid([] { MultiArray({2, -1}, ArrayDataType::float32); });
    expectInvalid([] { MultiArray::aligned({2, 3}, ArrayDataType::float32, {1}); });
    expectInvalid([] { MultiArray::aligned({2, 3}, ArrayDataType::float32, {-3, 1}); });
    expectInvalid([] { MultiArray::borrowing(nullptr, {2}, ArrayDataType::float32); });
    // No values, but strides past 64 bits.
    constexpr int64_t huge = int64_t{1} << 62;
    // The zero dimension makes the count 0, yet the outermost stride would be 2^62 · 2^62.
    expectInvalid([] { MultiArray({0, huge, huge}, ArrayDataType::float32); });
    expectInvalid([] { MultiArray::contiguousStrides(std::vector<int64_t>{0, huge, huge}); });
    EXPECT_EQ(MultiArray::contiguousStrides(std::vector<int64_t>{huge, 2}), (std::vector<int64_t>{2, 1}))
        << "the outermost dimension is in no stride";
    MultiArray a({2, 3}, ArrayDataType::float32);
    expectInvalid([&] { a.value(6); });
    // Column 3 is past the end, although its offset 3 lies inside the storage: every index is
    // checked against its own dimension.
    expectInvalid([&] { a.value({0, 3}); });
    expectInvalid([&] { a.value({1}); });
    // int32_t is as wide as float, so the refusal must come from the type, not the size.
    expectInvalid([&] { a.data<int32_t>(); });
}

TEST(MultiArrayTests, CallerStridesReachingPast64BitsAreRefusedBeforeAnyStorage) {
    // Each span wraps: unchecked, the storage came out 64 bytes long while the offsets reach 2^62.
    constexpr int64_t huge = int64_t{1} << 62;
    // The limit is 2^63 - 1. In the first case the last offset is 3·2^62 + 2, which wraps to -2^62
    // + 2. In the fourth the last offset, 2^62, still fits, but the extent 2·2^62 does not. In the
    // last, three offsets of 2^62 sum to 3·2^62.
    const struct {
        std::vector<int64_t> shape, strides;
    } cases[] = {
        {{4, 3}, {huge, 1}},              // the last offset wraps to a negative span
        {{2, 3}, {1, huge}},              // an inner dimension's offset
        {{3}, {huge}},                    // one dimension
        {{2, 1}, {huge, 1}},              // the outermost extent, 2 · 2^62
        {{2, 2, 2}, {huge, huge, huge}},  // offsets that fit one by one, not summed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " strides " + ::testing::PrintToString(c.strides));
        try {
            MultiArray::aligned(c.shape, ArrayDataType::float32, c.strides);
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.errorCase(), ModelError::Case::invalidArray);
            // The message text separates this refusal from the other invalidArray errors.
            EXPECT_NE(std::string(e.what()).find("too large for shape"), std::string::npos) << e.what();
        }
    }
    // No values: no offset is ever formed, so any strides stand.
    EXPECT_EQ(MultiArray::aligned({0, 3}, ArrayDataType::float32, {huge, huge}).count(), 0);
}

TEST(MultiArrayTests, CopyElementsCopiesTheShorterCountAcrossLayoutsAndTypes) {
    auto padded = MultiArray::aligned({2, 3}, ArrayDataType::float32, {16, 1});
    for (int i = 0; i < 6; ++i) padded.setValue(i, i + 1);
    MultiArray target({8}, ArrayDataType::float64);
    // The -1 marks the slots the copy must leave alone: six source values go into eight, so the
    // last two keep it.
    target.fill(-1);
    target.copyElements(padded);
    EXPECT_EQ(target.toFloatVector(), (std::vector<float>{1, 2, 3, 4, 5, 6, -1, -1}));
}
