/*
 * Produces the cosine and sine rows of rotary position embedding, from tables for positions below
 * the cache length and by direct calculation beyond it. The constructor must fill the inverse
 * frequencies before the tables, because computeRow reads them for each row. That same method
 * serves later positions, so stored and computed rows follow one formula. Nothing changes after
 * construction.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3RoPE.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"

#include <algorithm>
#include <cmath>

namespace brenvo {

Qwen3RoPE::Qwen3RoPE() : headDim_(Qwen3AsrConfig::headDim), maxPosition_(Qwen3AsrConfig::maxCacheSeqLen) {
    const int half = headDim_ / 2;
    invFreq_.resize(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k) {
        // Single precision throughout, so the tables match what the model was exported with.
        const float exponent = static_cast<float>(2 * k) * 0.0078125f;
        // The factor 0.0078125 is 1/128, so the exponent equals 2k / headDim only while headDim is
        // 128. For k = 32 it is 0.5, giving 1 / sqrt(ropeTheta).
        invFreq_[static_cast<std::size_t>(k)] =
            1.0f / std::pow(static_cast<float>(Qwen3AsrConfig::ropeTheta), exponent);
    }
    const auto size = static_cast<std::size_t>(maxPosition_) * static_cast<std::size_t>(headDim_);
    cosTable_.resize(size);
    sinTable_.resize(size);
    for (int p = 0; p < maxPosition_; ++p) {
        const auto offset = static_cast<std::size_t>(p) * static_cast<std::size_t>(headDim_);
        computeRow(p, cosTable_.data() + offset, sinTable_.data() + offset);
    }
}

void Qwen3RoPE::computeRow(int position, float* cosRow, float* sinRow) const {
    const int half = headDim_ / 2;
    for (int j = 0; j < half; ++j) {
        const float angle = invFreq_[static_cast<std::size_t>(j)] * static_cast<float>(position);
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        cosRow[j] = c;
        cosRow[j + half] = c;
        sinRow[j] = s;
        sinRow[j + half] = s;
    }
}

Qwen3RoPERows Qwen3RoPE::compute(int position) const {
    return computeRange(position, 1);
}

Qwen3RoPERows Qwen3RoPE::computeRange(int startPosition, int count) const {
    Qwen3RoPERows rows;
    const auto width = static_cast<std::size_t>(headDim_);
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    // The sum is taken in 64 bits so that a large start cannot overflow int. With 512 table rows,
    // start 510 and count 2 are copied; count 3 makes the loop below compute all three rows,
    // including the two the tables hold.
    if (static_cast<long long>(startPosition) + count <= maxPosition_) {
        const auto begin = static_cast<std::size_t>(startPosition) * width;
        rows.cos.assign(cosTable_.begin() + static_cast<std::ptrdiff_t>(begin),
                        cosTable_.begin() + static_cast<std::ptrdiff_t>(begin + n * width));
        rows.sin.assign(sinTable_.begin() + static_cast<std::ptrdiff_t>(begin),
                        sinTable_.begin() + static_cast<std::ptrdiff_t>(begin + n * width));
        return rows;
    }
    rows.cos.resize(n * width);
    rows.sin.resize(n * width);
    for (std::size_t i = 0; i < n; ++i) {
        computeRow(startPosition + static_cast<int>(i), rows.cos.data() + i * width, rows.sin.data() + i * width);
    }
    return rows;
}

// Allocates nothing: each buffer must have room for headDim floats, and position must not be
// negative, since it indexes the tables directly.
void Qwen3RoPE::fill(int position, float* cosPtr, float* sinPtr) const {
    if (position < maxPosition_) {
        const auto offset = static_cast<std::size_t>(position) * static_cast<std::size_t>(headDim_);
        std::copy_n(cosTable_.data() + offset, headDim_, cosPtr);
        std::copy_n(sinTable_.data() + offset, headDim_, sinPtr);
        return;
    }
    computeRow(position, cosPtr, sinPtr);
}

}  // namespace brenvo
