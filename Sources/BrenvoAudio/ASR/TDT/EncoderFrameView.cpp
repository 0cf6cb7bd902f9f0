/*
 * Wraps a three-dimensional encoder output so that single frames can be copied out whichever axis
 * holds time. The constructor validates the array and works out the axes, strides and usable frame
 * count; `copyFrame` then needs only pointer arithmetic on those fields.
 */
#include "BrenvoAudio/ASR/TDT/EncoderFrameView.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/FormatHelpers.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace brenvo {

using detail::fits32;
using detail::shapeText;

EncoderFrameView::EncoderFrameView(const platform::ml::MultiArray& encoderOutput, int validLength)
    : array(encoderOutput) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeText(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tested first, so a [1, 1024, 1024] array is taken as hidden by time.
    if (shape[1] == hiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == hiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeText(shape));
    }
    // Frames beyond the valid length are left out: 188 frames with a valid length of 150 give 150.
    // A zero or negative length is caught by the next check.
    count = static_cast<int>(std::min<std::int64_t>(shape[static_cast<std::size_t>(timeAxis)], validLength));
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput.dataType() != platform::ml::ArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::ml::name(encoderOutput.dataType())));
    }
    // Strides are applied to a float pointer, so they count elements, not bytes. The cast below
    // relies on the float32 check above.
    timeStride = encoderOutput.strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis)];
    basePointer = static_cast<const float*>(encoderOutput.dataPointer());
}

void EncoderFrameView::copyFrame(int index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fits32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fits32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fits32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    const float* source = basePointer + index * timeStride + timeBaseOffset;
    // Adjacent elements on both sides allow one block copy, as with a densely packed [1, T, 1024]
    // array; otherwise each value is placed by its stride.
    if (hiddenStride == 1 && destinationStride == 1) {
        std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    for (int i = 0; i < hiddenSize; ++i) destination[i * destinationStride] = source[i * hiddenStride];
}

}  // namespace brenvo
