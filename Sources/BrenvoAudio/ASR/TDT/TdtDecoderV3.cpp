/*
 * Alternates two models: the prediction network runs after an emitted token or when no cached
 * output exists, and the joint network runs for each frame visited. decodeWithTimings lays out the
 * encoder frames, derives the start frame from the saved time jump, then runs a main loop and, for
 * the last chunk, a final pass near the window's end. The step arrays are made once per call and
 * rewritten in place, so each must be filled before the prediction that reads it. The caller's
 * state changes during decoding: LSTM arrays and cached output with each prediction, last token
 * and time jump only at the end.
 */
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"

#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/FormatHelpers.h"
#include "BrenvoAudio/ASR/TDT/EncoderFrameView.h"
#include "BrenvoAudio/ASR/TDT/TokenAssembly.h"
#include "Platform/Core/CancellationError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace brenvo {
namespace {

using detail::fits32;
using detail::shapeText;
using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// The joint's input: the two prepared step arrays, answered by name without building a table.
class ReusableJointInput final : public platform::ml::FeatureProvider {
public:
    // One provider serves every frame of a call: evaluateJoint rewrites the step arrays, and the
    // handles kept here must share storage with them for the joint to see the new values.
    ReusableJointInput(MultiArray encoderStep, MultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
    std::vector<std::string> featureNames() const override { return {"decoder_step", "encoder_step"}; }
    std::optional<FeatureValue> featureValue(const std::string& name) const override {
        if (name == "encoder_step") return FeatureValue(encoderStep_);
        if (name == "decoder_step") return FeatureValue(decoderStep_);
        return std::nullopt;
    }

private:
    MultiArray encoderStep_;
    MultiArray decoderStep_;
};

// The prediction network's input over the call's token arrays and the state's live LSTM arrays.
class DecoderInput final : public platform::ml::FeatureProvider {
public:
    DecoderInput(MultiArray targets, MultiArray targetLength, const TdtDecoderState& state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}
    std::vector<std::string> featureNames() const override { return {"c_in", "h_in", "target_length", "targets"}; }
    // The LSTM arrays are looked up in the state on each request, so a prediction reads whatever
    // arrays the state holds at that moment.
    std::optional<FeatureValue> featureValue(const std::string& name) const override {
        if (name == "targets") return FeatureValue(targets_);
        if (name == "target_length") return FeatureValue(targetLength_);
        if (name == "h_in") return FeatureValue(state_.hiddenState);
        if (name == "c_in") return FeatureValue(state_.cellState);
        return std::nullopt;
    }

private:
    MultiArray targets_;
    MultiArray targetLength_;
    // A reference, not a copy: the state must outlive this provider, and changes made by
    // runDecoder between predictions show through it.
    const TdtDecoderState& state_;
};

// Result for a window with nothing to decode: no tokens, and the state exactly as the caller
// passed it.
TdtHypothesis emptyHypothesis(const TdtDecoderState& state) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    return hypothesis;
}

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger_("TDT"), config_(std::move(config)) {}

// Turns the joint's duration index into a frame count; with the default bins, index 3 gives 3
// frames. An index outside the table throws instead of being clamped, because a wrong advance
// would shift every later timestamp.
int TdtDecoderV3::mapDurationBin(int index, const std::vector<int>& durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

MultiArray TdtDecoderV3::extractFeatureValue(const platform::ml::FeatureProvider& provider, const std::string& key,
                                             const std::string& errorMessage) {
    // An absent feature and one that holds no array end in the same error, so callers need only
    // one message per key.
    auto value = provider.featureValue(key);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return *value->multiArrayValue();
}

void TdtDecoderV3::populatePreparedDecoderProjection(const MultiArray& source, MultiArray& destination) {
    const auto& shape = source.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeText(shape));
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (source.dataType() != ArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::ml::name(source.dataType())));
    }
    if (destination.dataType() != ArrayDataType::float32 ||
        destination.shape() != std::vector<std::int64_t>{1, 640, 1}) {
        throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + [&] {
            std::string out;
            for (std::size_t i = 0; i < destination.shape().size(); ++i) {
                out += (i ? "x" : "") + std::to_string(destination.shape()[i]);
            }
            return out;
        }());
    }
    // Both [1, 1, 640] and [1, 640, 1] are accepted. The last axis is tested first, and whichever
    // axis holds the 640 values leaves the other as time, which must be 1.
    std::size_t hiddenAxis;
    if (shape[2] == 640) {
        hiddenAxis = 2;
    } else if (shape[1] == 640) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeText(shape));
    }
    std::size_t timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeText(shape));
    const std::int64_t destinationStride = destination.strides()[1];
    if (!fits32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    const std::int64_t sourceStride = source.strides()[hiddenAxis];
    // The last value read sits at index 639 * stride, so that index must lie inside the storage: a
    // stride of 1 needs at least 640 elements, a stride of 2 at least 1,279. Negative strides are
    // refused as well.
    if (sourceStride < 0 || 639 * sourceStride >= std::max<std::int64_t>(source.storageElementCount(), 1)) {
        throw ASRError::processingFailed("Decoder projection stride exceeds buffer bounds");
    }
    const float* from = source.data<float>();
    float* to = destination.data<float>();
    // With both sides contiguous the copy is one block. memmove allows the two ranges to overlap,
    // and nothing is copied when source and destination are the same memory.
    if (sourceStride == 1 && destinationStride == 1) {
        if (from != to) std::memmove(to, from, 640 * sizeof(float));
        return;
    }
    if (!fits32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    for (std::int64_t i = 0; i < 640; ++i) to[i * destinationStride] = from[i * sourceStride];
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MultiArray& encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::ml::Model& decoderModel,
                                              const platform::ml::Model& jointModel, TdtDecoderState& state,
                                              int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                              std::stop_token stop) {
    const TdtConfig& tdt = config_.tdtConfig;
    const int blankId = tdt.blankId;
    // This return and the one for a start past the end happen before any prediction, so the
    // caller's state, time jump included, stays untouched.
    if (encoderSequenceLength < 2) return emptyHypothesis(state);

    EncoderFrameView view(encoderOutput, encoderSequenceLength);
    if (view.hiddenStride != 1) {
        // Frames of a channel-major output are 1,024 scattered reads each, and the joint's weights
        // push the output out of cache between frames: lay the usable frames out time-major once.
        MultiArray compact({1, view.count, view.hiddenSize}, ArrayDataType::float32);
        float* to = compact.data<float>();
        // Value h of frame t lands at t * hiddenSize + h, so with a hidden size of 1,024, value 5
        // of frame 2 goes to 2,053. The outer loop runs over h so that each source channel is read
        // along time in a single pass.
        for (std::int64_t h = 0; h < view.hiddenSize; ++h) {
            const float* from = view.basePointer + h * view.hiddenStride + view.timeBaseOffset;
            for (std::int64_t t = 0; t < view.count; ++t) to[t * view.hiddenSize + h] = from[t * view.timeStride];
        }
        view = EncoderFrameView(compact, view.count);
    }

    int start;
    // Without a saved jump the adjustment alone is the start frame. Otherwise the two are added
    // and floored at 0: a jump of 3 with an adjustment of -5 starts at 0, and with an adjustment
    // of 4 at 7. A jump of exactly 0 with no adjustment is a case of its own and starts at 25.
    if (!state.timeJump) {
        start = contextFrameAdjustment;
    } else if (*state.timeJump == 0 && contextFrameAdjustment == 0) {
        start = 25;
    } else {
        start = std::max(0, *state.timeJump + contextFrameAdjustment);
    }
    // Frames past the actual audio are left out of the main loop: 90 audio frames in a sequence of
    // 100 give an effective length of 90 and a last timestep of 89.
    const int effectiveLength = std::min(actualAudioFrames, encoderSequenceLength);
    const int lastTimestep = effectiveLength - 1;
    if (start >= effectiveLength) return emptyHypothesis(state);

    // Everything a prediction needs is made once per call and reused for every frame.
    MultiArray targets({1, 1}, ArrayDataType::int32);
    MultiArray targetLength({1}, ArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    MultiArray encoderStep = ANEOptimizer::createANEAlignedArray({1, 1024, 1}, ArrayDataType::float32);
    MultiArray decoderStep = ANEOptimizer::createANEAlignedArray({1, 640, 1}, ArrayDataType::float32);
    encoderStep.fill(0);
    decoderStep.fill(0);
    if (encoderStep.strides().size() < 2) throw ASRError::processingFailed("Invalid encoder step strides");
    const std::int64_t encoderStepStride = encoderStep.strides()[1];
    ReusableJointInput jointInput(encoderStep, decoderStep);
    MultiArray tokenOut({1, 1, 1}, ArrayDataType::int32);
    MultiArray probOut({1, 1, 1}, ArrayDataType::float32);
    MultiArray durationOut({1, 1, 1}, ArrayDataType::int32);
    platform::ml::PredictionOptions jointOptions;
    // The joint is offered the same three one-element arrays for every frame. evaluateJoint still
    // reads the results by name from the returned provider, not from these arrays directly.
    jointOptions.outputBackings = {{"token_id", tokenOut}, {"token_prob", probOut}, {"duration", durationOut}};
    DecoderInput decoderInput(targets, targetLength, state);

    // Advances the prediction network by one token. The state's LSTM arrays are both input and
    // output backing, so the step overwrites them. The backings are set on each call to match the
    // arrays the state holds then, and as they live in a member, two calls on one decoder must not
    // overlap.
    auto runDecoder = [&](int token) {
        targets.data<std::int32_t>()[0] = token;
        predictionOptions_.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
        auto output = decoderModel.prediction(decoderInput, predictionOptions_);
        state.update(output);
        state.predictorOutput = extractFeatureValue(output, "decoder", "Invalid decoder output");
    };

    struct JointResult {
        int token;
        float probability;
        // Frames to advance, already mapped through the duration bins, not the raw index.
        int duration;
    };
    std::optional<MultiArray> projected;  // the prediction output now in the decoder step
    auto evaluateJoint = [&](int frame, const MultiArray& predictorOutput) -> JointResult {
        // During a run of blanks the prediction output stays the same, so its 640 values are
        // copied only when the array changes. The test compares storage and address, not contents:
        // giving "decoder" a reused output backing would make a new prediction look unchanged and
        // leave old values in the step.
        if (!projected || !projected->sharesStorageWith(predictorOutput) ||
            projected->dataPointer() != predictorOutput.dataPointer()) {
            populatePreparedDecoderProjection(predictorOutput, decoderStep);
            projected = predictorOutput;
        }
        view.copyFrame(frame, encoderStep.data<float>(), encoderStepStride);
        auto output = jointModel.prediction(jointInput, jointOptions);
        MultiArray token = extractFeatureValue(output, "token_id", "Joint decision output missing token_id");
        MultiArray prob = extractFeatureValue(output, "token_prob", "Joint decision output missing token_prob");
        MultiArray duration = extractFeatureValue(output, "duration", "Joint decision output missing duration");
        if (token.count() != 1 || prob.count() != 1 || duration.count() != 1) {
            throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
        }
        float probability = prob.floatValue(0);
        // NaN and infinities become 0, since clamp would let a NaN through and it would then spoil
        // the running score.
        probability = std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
        return {static_cast<int>(token.value(0)), probability,
                mapDurationBin(static_cast<int>(duration.value(0)), tdt.durationBins)};
    };

    // The hypothesis reports the state as it came in, with the LSTM arrays as decoding leaves them.
    const std::optional<int> entryLastToken = state.lastToken;
    // Taken before priming, so for a fresh state the hypothesis reports no cached output even
    // though the call creates one.
    const std::optional<MultiArray> entryPredictorOutput = state.predictorOutput;
    const std::optional<int> entryTimeJump = state.timeJump;
    std::optional<int> runningLast = state.lastToken;
    auto currentOutput = [&]() -> MultiArray {
        // The cached output is missing after a boundary token or a last chunk. The network is then
        // run on the last token, or on the blank when there is none.
        if (!state.predictorOutput) runDecoder(runningLast.value_or(blankId));
        return *state.predictorOutput;
    };

    if (!state.lastToken && !state.predictorOutput) {
        // A fresh state: start the network from zeros in place (nothing to allocate) and prime it.
        state.hiddenState.fill(0);
        state.cellState.fill(0);
        runDecoder(blankId);
    }

    TdtHypothesis hypothesis;
    int t = start;
    int emitted = 0;
    int lastEmissionFrame = -1;
    int symbolsAtFrame = 0;

    while (t < effectiveLength) {
        platform::throwIfCancelled(stop);
        MultiArray output = currentOutput();
        JointResult result = evaluateJoint(std::min(t, lastTimestep), output);
        int d = result.duration;
        // A blank must move at least one frame or the loop would stay put. A token may have
        // duration 0 once at a frame: at frame 7 the first such token leaves t at 7, and a second
        // one gets duration 1 and moves on to 8.
        if (result.token == blankId) {
            d = std::max(d, 1);
        } else if (d == 0 && t == lastEmissionFrame) {
            d = 1;
        }
        int tNext = t + d;

        // Blanks do not feed the prediction network, so the run is skipped with the same output
        // and only the joint is asked again. A blank at frame 4 with duration 3 leads straight to
        // frame 7. The loop ends on a token, with t at its frame, or when the jump reaches the
        // window's end.
        while (result.token == blankId && tNext < effectiveLength) {
            t = tNext;
            platform::throwIfCancelled(stop);
            result = evaluateJoint(tNext, output);
            d = result.token == blankId ? std::max(result.duration, 1) : result.duration;
            tNext = t + d;
        }

        // A token whose jump reaches the end is not added here: with 100 frames, one at 98 with
        // duration 3 gives 101 and only sets t. If this is the last chunk, the final pass then
        // queries the joint again.
        if (tNext < effectiveLength && result.token != blankId) {
            // The token that exceeds the limit is dropped before it reaches the hypothesis or the
            // prediction network, but its advance is kept.
            if (++emitted > tdt.maxTokensPerChunk) {
                t = tNext;
                break;
            }
            hypothesis.ySequence.push_back(result.token);
            hypothesis.timestamps.push_back(t + globalFrameOffset);
            hypothesis.tokenConfidences.push_back(result.probability);
            hypothesis.score += result.probability;
            runningLast = result.token;
            runDecoder(result.token);

            bool forceAdvance = false;
            // Counts tokens emitted in a row at one frame. The first token at a new frame starts
            // the count at 1, unless the limit is 1 or less, in which case the decoder must move
            // on at once.
            if (t == lastEmissionFrame) {
                if (++symbolsAtFrame >= tdt.maxSymbolsPerStep) forceAdvance = true;
            } else if (tdt.maxSymbolsPerStep <= 1) {
                forceAdvance = true;
            } else {
                lastEmissionFrame = t;
                symbolsAtFrame = 1;
            }
            if (forceAdvance) {
                // The extra step is capped at the last timestep, so it cannot carry t out of the
                // window. Clearing the emission frame makes the next token count as the first at
                // its frame.
                tNext = std::min(tNext + 1, lastTimestep);
                symbolsAtFrame = 0;
                lastEmissionFrame = -1;
            }
        }
        t = tNext;
    }
    const int mainLoopEnd = t;

    if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int consecutiveBlanks = 0;
        const int base = std::max(effectiveLength - 2, 0);
        const int lastFrame = view.count - 1;
        // Up to maxSymbolsPerStep further joint queries, ended early by enough blanks in a row.
        // These tokens do not count towards maxTokensPerChunk.
        for (int i = 0; i < tdt.maxSymbolsPerStep && consecutiveBlanks < tdt.consecutiveBlankLimit; ++i) {
            platform::throwIfCancelled(stop);
            MultiArray output = currentOutput();
            // The queries rotate over three frames. With 100 effective and 100 view frames and t
            // at 101, they read frames 99, 99 and 98, then start over with the updated t.
            const int candidates[3] = {std::min(t, lastFrame), std::min(lastTimestep, lastFrame),
                                       std::min(base, lastFrame)};
            JointResult result = evaluateJoint(candidates[i % 3], output);
            int d = std::max(result.duration, 1);
            if (result.token == blankId) {
                ++consecutiveBlanks;
            } else {
                hypothesis.ySequence.push_back(result.token);
                // t can equal the effective length here, so the timestamp is capped at the last
                // timestep; it follows t, not the candidate frame that was queried.
                hypothesis.timestamps.push_back(std::min(t, lastTimestep) + globalFrameOffset);
                hypothesis.tokenConfidences.push_back(result.probability);
                hypothesis.score += result.probability;
                runningLast = result.token;
                runDecoder(result.token);
                consecutiveBlanks = 0;
            }
            t = std::min(t + d, effectiveLength);
        }
        // Dropped so that the next call does not reuse it. If no token was ever emitted, the state
        // then counts as fresh and its LSTM arrays are zeroed at the next start.
        state.predictorOutput.reset();
    }

    // Written only once decoding has succeeded. After an exception or cancellation, last token and
    // time jump keep their entry values, while the LSTM arrays and cached output may already have
    // advanced.
    state.lastToken = runningLast;
    if (state.lastToken && tokens::isBoundaryToken(*state.lastToken)) state.predictorOutput.reset();
    if (isLastChunk) {
        state.timeJump.reset();
    } else {
        // How far the main loop ran past this window, for the next call's start: ending at 102 of
        // 100 frames gives 2. It is negative when the token limit stopped the loop early, so 80 of
        // 100 gives -20.
        state.timeJump = mainLoopEnd - effectiveLength;
    }

    hypothesis.decState = state;
    hypothesis.decState->lastToken = entryLastToken;
    hypothesis.decState->predictorOutput = entryPredictorOutput;
    hypothesis.decState->timeJump = entryTimeJump;
    hypothesis.lastToken = runningLast;
    return hypothesis;
}

}  // namespace brenvo
