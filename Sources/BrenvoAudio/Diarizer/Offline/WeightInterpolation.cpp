/*
 * Precomputes, for each output position, two neighbouring source indices and their weights, so
 * that interpolate can resample any number of inputs with one weighted sum per value.
 */
#include "BrenvoAudio/Diarizer/Offline/WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace brenvo::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int64_t inputLength, int64_t outputLengthIn) {
    const int64_t in = std::max<int64_t>(1, inputLength);
    outputLength = std::max<int64_t>(1, outputLengthIn);
    const float scale = static_cast<float>(outputLength) / static_cast<float>(in);
    const auto lastIndex = static_cast<float>(in - 1);
    for (int64_t i = 0; i < outputLength; ++i) {
        // Aligns sample centres rather than edges. Going from 4 values to 2, scale is 0.5 and
        // output 0 maps to 0.5 / 0.5 - 0.5 = 0.5, halfway between sources 0 and 1.
        float position = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        // Positions beyond either end stick to the edge sample. At the last index lower and upper
        // coincide and the fraction is 0.
        if (position > lastIndex) position = lastIndex;
        if (position <= 0) position = 0;
        const auto lower = static_cast<int64_t>(std::floor(position));
        const int64_t upper = std::min<int64_t>(in - 1, lower + 1);
        const float fraction = position - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1.0f - fraction);
        upperWeights.push_back(fraction);
        maxSourceIndex = std::max(maxSourceIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& input) const {
    if (input.empty()) return {};
    auto at = [&](int64_t index) {
        return index < static_cast<int64_t>(input.size()) ? input[static_cast<size_t>(index)] : 0.0f;
    };
    std::vector<float> output(static_cast<size_t>(outputLength));
    for (size_t i = 0; i < output.size(); ++i) {
        const float low = at(lowerIndices[i]) * lowerWeights[i];
        const float high = at(upperIndices[i]) * upperWeights[i];
        output[i] = low + high;
    }
    return output;
}

}  // namespace brenvo::WeightInterpolation
