#pragma once
// Greedy decoder of the token-and-duration transducer: walks one window's encoder frames, asks the
// joint network for (token, probability, duration index) with the prediction network's latest
// output, emits non-blank tokens and jumps ahead by the predicted duration. The caller's
// TdtDecoderState carries LSTM state, last token, cached output and time jump into the next call.
//
// Models (names, shapes, types):
//   decoder  in  "targets" int32 [1, 1], "target_length" int32 [1] (= 1),
//               "h_in", "c_in" float32 [2, 1, 640]
//            out "decoder" float32 [1, 640, 1] or [1, 1, 640], "h_out", "c_out" float32 [2, 1, 640]
//   joint    in  "encoder_step" float32 [1, 1024, 1], "decoder_step" float32 [1, 640, 1]
//            out "token_id" int32 [1, 1, 1], "token_prob" float32 [1, 1, 1],
//                "duration" int32 [1, 1, 1] (index into TdtConfig::durationBins)
//
// Usage: TdtDecoderV3 decoder(config);
//        auto hyp = decoder.decodeWithTimings(enc, encLen, frames, dec, joint, state, 0, false, 0, stop);
// Thread-safety: one call at a time per decoder and per state; models may be shared.
#include "BrenvoAudio/ASR/ASRConfig.h"
#include "BrenvoAudio/ASR/TDT/TdtHypothesis.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/ML/Model.h"

#include <stop_token>
#include <string>
#include <vector>

namespace brenvo {

class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config);

    /// Decodes frames [start, min(actualAudioFrames, encoderSequenceLength)) of one window.
    /// Throws ASRError::processingFailed for malformed model outputs, the models' errors unchanged,
    /// and platform::CancellationError when `stop` is requested.
    TdtHypothesis decodeWithTimings(const platform::ml::MultiArray& encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, const platform::ml::Model& decoderModel,
                                    const platform::ml::Model& jointModel, TdtDecoderState& decoderState,
                                    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                    std::stop_token stop = {});

    static int mapDurationBin(int index, const std::vector<int>& durationBins);
    static platform::ml::MultiArray extractFeatureValue(const platform::ml::FeatureProvider& provider,
                                                        const std::string& key, const std::string& errorMessage);
    /// Copies the 640 values of a "decoder" output into the prepared [1, 640, 1] decoder step.
    static void populatePreparedDecoderProjection(const platform::ml::MultiArray& source,
                                                  platform::ml::MultiArray& destination);

    const ASRConfig& config() const { return config_; }

private:
    AppLogger logger_;
    ASRConfig config_;
    platform::ml::PredictionOptions predictionOptions_;
};

}  // namespace brenvo
