/*
 * Guards raw reads of model outputs by testing element type, then packing, then length, and only
 * afterwards handing out a typed pointer.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineModelOutputs.h"

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "Platform/ML/ArrayDataType.h"

namespace brenvo {

const float* denseFloat32Values(const platform::ml::MultiArray& array, int64_t required, const std::string& model,
                                const std::string& output) {
    if (array.dataType() != platform::ml::ArrayDataType::float32)
        throw OfflineDiarizationError::processingFailed(model + " model returned " + output +
                                                        " that is not 32-bit float");
    if (!array.isContiguous())
        throw OfflineDiarizationError::processingFailed(model + " model returned " + output +
                                                        " that is not densely packed");
    if (array.count() < required)
        throw OfflineDiarizationError::processingFailed(model + " model returned " + std::to_string(array.count()) +
                                                        " " + output + " values, expected " + std::to_string(required));
    // A count of zero gets this far only when `required` is zero or less, so a caller that asks
    // for at least one value is refused above and never receives this nullptr.
    return array.count() == 0 ? nullptr : array.data<float>();
}

}  // namespace brenvo
