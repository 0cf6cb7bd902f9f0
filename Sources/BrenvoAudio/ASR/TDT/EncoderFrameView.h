#pragma once
// A read-only strided view of the encoder output ([1, 1024, T] or [1, T, 1024] float32), from which
// single frames are copied into the joint's prepared encoder-step array.
// Thread-safety: none needed; read-only, keeps the encoder output alive.
#include "Platform/ML/MultiArray.h"

#include <cstdint>

namespace brenvo {

struct EncoderFrameView {
    int hiddenSize = 1024;
    int count = 0;  // usable frames: min(time length, valid length)
    platform::ml::MultiArray array;
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;

    /// Throws ASRError::processingFailed naming the fault (rank, batch, hidden size, no frames, type).
    EncoderFrameView(const platform::ml::MultiArray& encoderOutput, int validLength);

    /// Copies frame `index` to `destination` with `destinationStride` between elements.
    void copyFrame(int index, float* destination, std::int64_t destinationStride) const;
};

}  // namespace brenvo
