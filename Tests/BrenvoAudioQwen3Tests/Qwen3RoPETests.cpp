/*
 * Checks rotary cosine and sine tables of 512 rows by 128 floats against angles worked out here in
 * double precision. Agreement between the tables and ranges, single rows or caller buffers is
 * tested for exact equality, while the formula itself is tested within a tolerance. Positions on
 * both sides of the table's end are used, so looked-up and computed rows must both hold.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3RoPE.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

// Independent reference in double precision: angle(p, j) = p / 1e6^(2j / 128).
double referenceAngle(int position, int j) {
    // For j = 32 the exponent is 0.5 and the divisor 1000, so position 500 gives 0.5 rad. Only j
    // from 0 to 63 is meaningful here, because the second half of a row repeats the first.
    return position / std::pow(1.0e6, 2.0 * j / 128.0);
}

// Float angles at position 511 carry about 511 × 2^-24 rad of rounding; 1e-4 bounds it with room.
constexpr double tolerance = 1e-4;

TEST(Qwen3RoPE, TablesMatchADoublePrecisionReference) {
    const Qwen3RoPE rope;
    ASSERT_EQ(rope.headDim(), 128);
    ASSERT_EQ(rope.maxPosition(), 512);
    ASSERT_EQ(rope.cosTable().size(), 65536u);
    ASSERT_EQ(rope.sinTable().size(), 65536u);
    ASSERT_EQ(rope.invFreq().size(), 64u);
    EXPECT_FLOAT_EQ(rope.invFreq()[0], 1.0f);
    double worst = 0;
    for (int p = 0; p < 512; ++p) {
        for (int j = 0; j < 64; ++j) {
            const double angle = referenceAngle(p, j);
            const std::size_t at = static_cast<std::size_t>(p) * 128 + static_cast<std::size_t>(j);
            worst = std::max(worst, std::abs(rope.cosTable()[at] - std::cos(angle)));
            worst = std::max(worst, std::abs(rope.sinTable()[at] - std::sin(angle)));
            // Each row is its first half repeated.
            ASSERT_EQ(rope.cosTable()[at], rope.cosTable()[at + 64]);
            ASSERT_EQ(rope.sinTable()[at], rope.sinTable()[at + 64]);
        }
    }
    EXPECT_LT(worst, tolerance);
    for (int j = 0; j < 128; ++j) {
        EXPECT_EQ(rope.cosTable()[static_cast<std::size_t>(j)], 1.0f);
        EXPECT_EQ(rope.sinTable()[static_cast<std::size_t>(j)], 0.0f);
    }
}

TEST(Qwen3RoPE, RangesInsideAndBeyondTheTables) {
    const Qwen3RoPE rope;
    const auto inside = rope.computeRange(510, 2);
    ASSERT_EQ(inside.cos.size(), 256u);
    // Row p starts at float p × 128, so positions 510 and 511 are the last 256 floats of each
    // table.
    EXPECT_TRUE(std::equal(inside.cos.begin(), inside.cos.end(), rope.cosTable().begin() + 510 * 128));
    EXPECT_TRUE(std::equal(inside.sin.begin(), inside.sin.end(), rope.sinTable().begin() + 510 * 128));

    // Crossing the end: both rows are computed, and row 511 agrees with the table.
    const auto crossing = rope.computeRange(511, 2);
    ASSERT_EQ(crossing.cos.size(), 256u);
    EXPECT_TRUE(std::equal(crossing.cos.begin(), crossing.cos.begin() + 128, rope.cosTable().begin() + 511 * 128));
    EXPECT_TRUE(std::equal(crossing.sin.begin(), crossing.sin.begin() + 128, rope.sinTable().begin() + 511 * 128));
    for (int j = 0; j < 64; ++j) {
        EXPECT_NEAR(crossing.cos[128 + static_cast<std::size_t>(j)], std::cos(referenceAngle(512, j)), tolerance);
        // The sine is read from the second half of row 512 and the cosine from the first, so both
        // halves of a computed row are covered.
        EXPECT_NEAR(crossing.sin[128 + static_cast<std::size_t>(j) + 64], std::sin(referenceAngle(512, j)), tolerance);
    }

    const auto empty = rope.computeRange(0, 0);
    EXPECT_TRUE(empty.cos.empty());
    EXPECT_TRUE(empty.sin.empty());
}

TEST(Qwen3RoPE, SingleRowsAndFill) {
    const Qwen3RoPE rope;
    // 600 lies past the last table row, 511, so that pass covers a computed row.
    for (int position : {0, 7, 511, 600}) {
        const auto row = rope.compute(position);
        const auto range = rope.computeRange(position, 1);
        ASSERT_EQ(row.cos.size(), 128u);
        EXPECT_EQ(row.cos, range.cos);
        EXPECT_EQ(row.sin, range.sin);
        // No sine or cosine can be -7, so an element that fill leaves unwritten shows up in the
        // comparison.
        std::vector<float> cosBuffer(128, -7.0f), sinBuffer(128, -7.0f);
        rope.fill(position, cosBuffer.data(), sinBuffer.data());
        EXPECT_EQ(cosBuffer, row.cos) << position;
        EXPECT_EQ(sinBuffer, row.sin) << position;
    }
}

}  // namespace
}  // namespace brenvo
