/*
 * Turns encoder frames into tokens by taking the joint network's choice at each step. For each
 * frame, decodeWithEOU feeds the last token and state to the prediction network, joins its last
 * step with the frame, and repeats until a blank, the symbol limit or the end of utterance.
 * hState_, cState_ and lastToken_ describe the same point in the stream and must change together,
 * which happens only when a token is emitted. Calls must follow stream order, with resetState
 * between unrelated streams.
 */
#include "BrenvoAudio/ASR/Streaming/RnntDecoder.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <algorithm>
#include <string>

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

namespace {

MultiArray zeroState() {
    return MultiArray({RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, ArrayDataType::float32);
}

// Turns a missing output into an error naming the model and feature. The reference is meant for
// use while the provider it came from is alive.
const MultiArray& requiredOutput(const DictionaryFeatureProvider& output, const std::string& name, const char* model) {
    const MultiArray* array = output.multiArray(name);
    if (!array) throw ASRError::processingFailed(std::string(model) + " output missing " + name);
    return *array;
}

// The prediction output's last step as [1, H, 1], or the output itself when it has one step.
MultiArray lastDecoderStep(const MultiArray& decoderOutput) {
    const auto& shape = decoderOutput.shape();
    // Arrays that are not three-dimensional pass through unchanged, as do those with a single
    // step.
    if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
    const std::int64_t hidden = shape[1];
    const std::int64_t last = shape[2] - 1;
    MultiArray step({1, hidden, 1}, ArrayDataType::float32);
    float* to = step.data<float>();
    const auto& strides = decoderOutput.strides();
    // Float data is read directly through the strides: with packed [1, 640, U] data, value h of
    // the last step is at h·U + U − 1. Other types are converted one element at a time.
    if (decoderOutput.dataType() == ArrayDataType::float32) {
        const float* from = decoderOutput.data<float>();
        for (std::int64_t h = 0; h < hidden; ++h) to[h] = from[h * strides[1] + last * strides[2]];
    } else {
        for (std::int64_t h = 0; h < hidden; ++h) to[h] = decoderOutput.floatValue({0, h, last});
    }
    return step;
}

}  // namespace

RnntDecoder::RnntDecoder(platform::ml::Model decoderModel, platform::ml::Model jointModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)) {
    resetState();
}

void RnntDecoder::resetState() {
    // Fresh arrays rather than zero-filling in place: a snapshot taken earlier stays intact.
    hState_ = zeroState();
    cState_ = zeroState();
    // At the start of a stream, blank takes the place of the previous token.
    lastToken_ = blankId;
}

// Clones keep the snapshot apart from the decoder's arrays, and restoreState clones again, so one
// snapshot can be restored repeatedly.
RnntDecoder::State RnntDecoder::state() const {
    return {hState_.clone(), cState_.clone(), lastToken_};
}

void RnntDecoder::restoreState(const State& state) {
    hState_ = state.hState.clone();
    cState_ = state.cState.clone();
    lastToken_ = state.lastToken;
}

// Drops eouDetected, so a caller cannot tell an early stop from a fully decoded chunk.
std::vector<int> RnntDecoder::decode(const MultiArray& encoderOutput, int timeOffset, int skipFrames,
                                     std::optional<int> validOutLen) {
    return decodeWithEOU(encoderOutput, timeOffset, skipFrames, validOutLen).tokenIds;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MultiArray& encoderOutput, int /*timeOffset*/,
                                                     int skipFrames, std::optional<int> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Encoder output must have three dimensions");
    const std::int64_t featureDim = shape[1];
    const std::int64_t frames = shape[2];
    const std::int64_t end = validOutLen ? std::min<std::int64_t>(frames, *validOutLen) : frames;
    DecodeResult result;
    // Returns before either model runs, leaving the carried state as it was. With T = 4,
    // validOutLen = 2 and skipFrames = 1, only frame 1 is decoded; skipFrames = 2 gives an empty
    // result.
    if (skipFrames >= end) return result;

    // The inputs are made once per call and refilled in place (the providers share their
    // storage); only the state and the decoder step are swapped for new arrays.
    MultiArray encoderStep({1, featureDim, 1}, ArrayDataType::float32);
    float* stepValues = encoderStep.data<float>();
    MultiArray targetLength({1}, ArrayDataType::int32);
    // The prediction network gets one token per run, so this length stays 1.
    targetLength.data<std::int32_t>()[0] = 1;
    MultiArray targets({1, 1}, ArrayDataType::int32);
    std::int32_t* target = targets.data<std::int32_t>();
    DictionaryFeatureProvider predictionInput({{"targets", FeatureValue(targets)},
                                               {"target_length", FeatureValue(targetLength)},
                                               {"h_in", FeatureValue(hState_)},
                                               {"c_in", FeatureValue(cState_)}});
    DictionaryFeatureProvider jointInput({{"encoder_step", FeatureValue(encoderStep)}});
    const auto& strides = encoderOutput.strides();
    const bool floatSource = encoderOutput.dataType() == ArrayDataType::float32;

    // A negative skipFrames starts at frame 0.
    for (std::int64_t t = std::max(skipFrames, 0); t < end; ++t) {
        if (floatSource) {
            const float* from = encoderOutput.data<float>();
            for (std::int64_t d = 0; d < featureDim; ++d) stepValues[d] = from[d * strides[1] + t * strides[2]];
        } else {
            for (std::int64_t d = 0; d < featureDim; ++d) stepValues[d] = encoderOutput.floatValue({0, d, t});
        }
        // The limit keeps a joint network that never picks blank from holding the loop on one
        // frame; after two tokens the next frame follows without a blank.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            // If a frame yields 17 and then blank, the second run sees 17 as its target, and the
            // next frame starts from 17 too.
            target[0] = lastToken_;
            const DictionaryFeatureProvider prediction = decoderModel_.prediction(predictionInput);
            jointInput.set("decoder_step",
                           FeatureValue(lastDecoderStep(requiredOutput(prediction, "decoder", "Decoder"))));
            const DictionaryFeatureProvider joint = jointModel_.prediction(jointInput);
            const MultiArray& tokenArray = requiredOutput(joint, "token_id", "Joint");
            if (tokenArray.count() < 1) throw ASRError::processingFailed("Joint output token_id is empty");
            const auto token = static_cast<std::int32_t>(tokenArray.value(0));

            // Checked before any update, so the state remains that of the last real token. It is
            // not reset here: the next call continues from it unless the caller resets.
            if (token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // The new h_out and c_out are dropped with the blank, since the prediction state
            // follows emitted tokens, not frames.
            if (token == blankId) break;
            // Both outputs are looked up before anything changes, so a missing one cannot leave
            // the token and state out of step.
            const MultiArray& hOut = requiredOutput(prediction, "h_out", "Decoder");
            const MultiArray& cOut = requiredOutput(prediction, "c_out", "Decoder");
            result.tokenIds.push_back(token);
            lastToken_ = token;
            hState_ = hOut;
            cState_ = cOut;
            // The provider still holds the previous arrays; without these two calls the next
            // prediction would pair the new token with the old state.
            predictionInput.set("h_in", FeatureValue(hState_));
            predictionInput.set("c_in", FeatureValue(cState_));
        }
    }
    return result;
}

}  // namespace brenvo
