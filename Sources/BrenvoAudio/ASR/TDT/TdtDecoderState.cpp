/*
 * Holds what the prediction network carries from one decoding call to the next. Zeroing writes
 * into the existing arrays, whereas an update swaps in the arrays of the network's output, and
 * this difference decides what shallow copies see.
 */
#include "BrenvoAudio/ASR/TDT/TdtDecoderState.h"

#include "BrenvoAudio/ASR/ANEOptimizer.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::MultiArray;

TdtDecoderState::TdtDecoderState()
    : hiddenState(ANEOptimizer::createANEAlignedArray({2, 1, 640}, ArrayDataType::float32)),
      cellState(ANEOptimizer::createANEAlignedArray({2, 1, 640}, ArrayDataType::float32)) {
    hiddenState.fill(0);
    cellState.fill(0);
}

void TdtDecoderState::reset() {
    // Copies that share these arrays are zeroed too.
    hiddenState.fill(0);
    cellState.fill(0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const platform::ml::FeatureProvider& output) {
    if (auto value = output.featureValue("h_out"); value && value->multiArrayValue()) {
        // Only this state's handle is replaced, so a shallow copy keeps the old array.
        hiddenState = *value->multiArrayValue();
    }
    if (auto value = output.featureValue("c_out"); value && value->multiArrayValue()) {
        cellState = *value->multiArrayValue();
    }
}

TdtDecoderState TdtDecoderState::deepCopy() const {
    // This first copy still shares the arrays, so each one is then replaced by a clone.
    TdtDecoderState copy(*this);
    copy.hiddenState = hiddenState.clone();
    copy.cellState = cellState.clone();
    if (predictorOutput) copy.predictorOutput = predictorOutput->clone();
    return copy;
}

}  // namespace brenvo
