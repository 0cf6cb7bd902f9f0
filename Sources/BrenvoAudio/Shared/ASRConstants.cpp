/*
 * Converts samples to encoder frames, rounding up: 1280 samples give 1 frame, 1281 give 2.
 */
#include "BrenvoAudio/Shared/ASRConstants.h"

#include <cmath>

namespace brenvo {

std::int64_t ASRConstants::calculateEncoderFrames(std::int64_t sampleCount) {
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(sampleCount) / static_cast<double>(samplesPerEncoderFrame)));
}

}  // namespace brenvo
