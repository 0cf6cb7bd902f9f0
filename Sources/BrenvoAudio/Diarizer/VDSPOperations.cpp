/*
 * Provides the float arithmetic beneath the embedding code. The dot product is the base: squared
 * sums and normalisation both go through it as a plain loop, while the matrix product is flattened
 * and passed to BLAS.
 */
#include "BrenvoAudio/Diarizer/VDSPOperations.h"

#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Platform/ML/EngineThreads.h"

namespace brenvo::VDSPOperations {
namespace {

// Sizes are cast to int for BLAS, so larger ones must be refused before the cast.
constexpr std::size_t int32Limit = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

float dotProduct(const float* a, const float* b, std::size_t n) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

float sumOfSquares(const float* values, std::size_t n) {
    return dotProduct(values, values, n);
}

std::vector<float> l2Normalize(const std::vector<float>& vector) {
    if (vector.empty()) return vector;
    std::vector<float> result(vector.size());
    l2Normalize(vector.data(), vector.size(), result.data());
    return result;
}

void l2Normalize(const float* values, std::size_t n, float* out) {
    if (n == 0) return;
    // The norm is complete before anything is written, which is what lets out be the input buffer.
    float norm = std::sqrt(dotProduct(values, values, n));
    constexpr float floor = 1e-12f;
    // The floor prevents a division by zero. (3,4) has norm 5 and becomes (0.6,0.8), but a vector
    // of norm 1e-13 is scaled by 1e12 and ends with length 0.1.
    if (norm <= floor) norm = floor;  // NaN is kept: the comparison is false
    const float scale = 1.0f / norm;
    for (std::size_t i = 0; i < n; ++i) out[i] = values[i] * scale;
}

float logSumExp(const std::vector<float>& values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    if (values.size() > int32Limit) throw std::invalid_argument("logSumExp: more than 2^31 - 1 values");
    float maximum = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (maximum < values[i]) maximum = values[i];
    }
    float sum = 0.0f;
    // Subtracting the maximum keeps finite exponents at or below 0, so exp cannot overflow. For
    // (1000,1000) the sum is 2 and the result 1000 + ln 2, about 1000.69.
    for (float v : values) sum += std::exp(v + (-maximum));
    return maximum + std::log(sum);
}

std::vector<float> matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                        const std::vector<float>& vector) {
    if (matrix.empty()) return {};
    const std::size_t rows = matrix.size();
    const std::size_t columns = matrix.front().size();
    if (columns != vector.size()) {
        throw std::invalid_argument("matrixVectorMultiply: the vector's length differs from the matrix's row length");
    }
    // Returns before the BLAS call, which requires a row stride of at least 1.
    if (columns == 0) return std::vector<float>(rows, 0.0f);
    if (rows > int32Limit || columns > int32Limit) {
        throw std::invalid_argument("matrixVectorMultiply: the matrix has 2^31 or more rows or columns");
    }
    // BLAS needs one contiguous block, whereas each inner vector has its own storage. Rows {1,2}
    // and {3,4} become 1,2,3,4.
    std::vector<float> flat;
    flat.reserve(rows * columns);
    for (const auto& row : matrix) {
        // Only the first row was measured above; a row of another length would shift all the
        // values after it.
        if (row.size() != columns) throw std::invalid_argument("matrixVectorMultiply: rows of unequal length");
        flat.insert(flat.end(), row.begin(), row.end());
    }
    std::vector<float> y(rows, 0.0f);
    platform::ml::engineThreadCount();  // OpenBLAS runs on the engine's threads, not on every core
    // The row stride equals columns because the rows are packed without gaps. The factors 1 and 0
    // make y the plain product.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(columns), 1.0f, flat.data(),
                static_cast<int>(columns), vector.data(), 1, 0.0f, y.data(), 1);
    return y;
}

}  // namespace brenvo::VDSPOperations
