/*
 * Checks the vector arithmetic on small inputs with known results, including empty input, extreme
 * magnitudes and shapes that do not match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BrenvoAudio/Diarizer/VDSPOperations.h"

using namespace brenvo;

TEST(VDSPOperations, L2Normalize) {
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    const auto unit = VDSPOperations::l2Normalize({3, 4});
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    const auto again = VDSPOperations::l2Normalize(unit);
    EXPECT_NEAR(again[0], 0.6f, 1e-7);
    // Dividing by the floor gives 1e-13 / 1e-12 = 0.1, so very small vectors come out shorter than
    // unit length.
    const auto tiny = VDSPOperations::l2Normalize({1e-13f, 0});  // norm floored at 1e-12
    EXPECT_NEAR(tiny[0], 0.1f, 1e-6);
}

TEST(VDSPOperations, LogSumExp) {
    EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(VDSPOperations::logSumExp({0, 0}), 0.6931472f, 1e-6);
    // exp(1000) overflows a float, so the largest value must be taken out before the exponentials:
    // 1000 + ln 2.
    EXPECT_NEAR(VDSPOperations::logSumExp({1000, 1000}), 1000.0f + 0.6931472f, 1e-3);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({5}), 5.0f);
}

TEST(VDSPOperations, MatrixVectorMultiply) {
    EXPECT_TRUE(VDSPOperations::matrixVectorMultiply({}, {1, 2}).empty());
    // The number of rows sets the length of the result, even when the rows are empty.
    EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{}, {}}, {}), (std::vector<float>{0, 0}));
    EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{1, 2}, {3, 4}}, {1, 1}), (std::vector<float>{3, 7}));
    // Every row must be as long as the vector, so a short row and a short vector both throw.
    EXPECT_THROW(VDSPOperations::matrixVectorMultiply({{1, 2}, {3}}, {1, 1}), std::invalid_argument);
    EXPECT_THROW(VDSPOperations::matrixVectorMultiply({{1, 2}}, {1}), std::invalid_argument);
}
