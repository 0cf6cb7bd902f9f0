#pragma once
// Linear resampling of a window's frame weights to the embedding model's weight length.
//   brenvo::WeightInterpolation::InterpolationCoefficients c(589, 256);
//   std::vector<float> resampled = c.interpolate(mask);
// Thread-safety: immutable values.
#include <cstdint>
#include <vector>

namespace brenvo::WeightInterpolation {

struct InterpolationCoefficients {
    std::vector<int64_t> lowerIndices;
    std::vector<int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    int64_t maxSourceIndex = 0;
    int64_t outputLength = 0;

    /// Both lengths at least 1 (smaller values count as 1).
    InterpolationCoefficients(int64_t inputLength, int64_t outputLength);
    /// `outputLength` values; empty input gives an empty result, and an input shorter than
    /// maxSourceIndex + 1 reads its missing values as 0.
    std::vector<float> interpolate(const std::vector<float>& input) const;
};

}  // namespace brenvo::WeightInterpolation
