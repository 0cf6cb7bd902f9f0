#pragma once
// Vector operations over 32-bit floats shared by the whole engine: unit-length normalisation of
// embeddings, a stable log-sum-exp, and a dense matrix-vector product (BLAS).
// Usage: auto unit = brenvo::VDSPOperations::l2Normalize(embedding);
// Broken preconditions of matrixVectorMultiply (a row whose length differs from the vector, a size
// of 2^31 or more) and oversized logSumExp input throw std::invalid_argument.
// Thread-safety: pure functions, safe to call from any thread.
#include <cstddef>
#include <vector>

namespace brenvo::VDSPOperations {

/// The vector scaled by 1 / max(norm, 1e-12); empty stays empty, a zero vector stays zero.
std::vector<float> l2Normalize(const std::vector<float>& vector);
/// The same into `out` (n values, may be `values` itself), for callers that keep their buffer.
void l2Normalize(const float* values, std::size_t n, float* out);

/// m + ln(Σ exp(x − m)) with m the running maximum; -infinity for an empty vector.
float logSumExp(const std::vector<float>& values);

/// y = A·x for an M×N row-major matrix; an empty matrix gives an empty vector, N = 0 gives M zeros.
std::vector<float> matrixVectorMultiply(const std::vector<std::vector<float>>& matrix,
                                        const std::vector<float>& vector);

/// Σ a[i]·b[i] and Σ a[i]² in single precision (the building blocks of the distances).
float dotProduct(const float* a, const float* b, std::size_t n);
float sumOfSquares(const float* values, std::size_t n);

}  // namespace brenvo::VDSPOperations
