#pragma once
// Rotary position tables of the Qwen3 decoder: for each position a cosine row and a sine row of
// `headDim` (128) values, each row its first 64 values repeated. Positions below `maxPosition`
// (512, the decoder's cache length) come from precomputed tables; later ones are computed per call.
// Usage: Qwen3RoPE rope; auto [cos, sin] = rope.computeRange(0, promptLength);
// Thread-safety: immutable after construction; safe to read from any thread.
#include <vector>

namespace brenvo {

struct Qwen3RoPERows {
    std::vector<float> cos;
    std::vector<float> sin;
};

class Qwen3RoPE {
public:
    Qwen3RoPE();

    int headDim() const { return headDim_; }
    int maxPosition() const { return maxPosition_; }
    const std::vector<float>& invFreq() const { return invFreq_; }
    const std::vector<float>& cosTable() const { return cosTable_; }
    const std::vector<float>& sinTable() const { return sinTable_; }

    /// The two rows of one position.
    Qwen3RoPERows compute(int position) const;
    /// `count` rows of each table for positions startPosition ..< startPosition + count, row-major.
    Qwen3RoPERows computeRange(int startPosition, int count) const;
    /// Writes the `headDim` cosine and sine values of `position` into two caller-owned buffers.
    void fill(int position, float* cosPtr, float* sinPtr) const;

private:
    void computeRow(int position, float* cosRow, float* sinRow) const;

    std::vector<float> invFreq_;
    int headDim_;
    std::vector<float> cosTable_;
    std::vector<float> sinTable_;
    int maxPosition_;
};

}  // namespace brenvo
