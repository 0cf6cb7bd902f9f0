#pragma once
// Greedy RNN-T decoding of one chunk of encoder output from the cache-aware end-of-utterance
// model, with its end-of-utterance token. The prediction network's state and the last emitted
// token carry from chunk to chunk until resetState(), so consecutive calls decode one stream.
//
//   brenvo::RnntDecoder decoder(decoderModel, jointModel);
//   brenvo::RnntDecoder::DecodeResult r = decoder.decodeWithEOU(encoded, 0, 0, 2);
//   if (r.eouDetected) …   // the joint emitted 1024: decoding of the chunk stopped there
//
// Models (feature names exact):
//   prediction network  in  "targets" int32 [1, 1] (last token), "target_length" int32 [1] (1),
//                           "h_in", "c_in" float32 [1, 1, 640]
//                       out "decoder" float32 [1, 640, U], "h_out", "c_out" float32 [1, 1, 640]
//   joint network       in  "encoder_step" float32 [1, D, 1], "decoder_step" float32 [1, 640, 1]
//                       out "token_id" (its first element is the chosen token)
//   encoder output      float32 [1, D, T], read through its own strides.
// Per frame at most two symbols; blank (1026) leaves the frame; end of utterance (1024) ends the
// chunk. Only real tokens advance the state.
// Thread-safety: not safe for concurrent use; its owner serialises the calls.
#include "Platform/ML/Model.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brenvo {

class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<int> tokenIds;  // never holds 1024 or 1026
        bool eouDetected = false;
        bool operator==(const DecodeResult&) const = default;
    };
    /// The carried state, for callers that must undo a failed chunk.
    struct State {
        platform::ml::MultiArray hState;
        platform::ml::MultiArray cState;
        std::int32_t lastToken = 0;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    RnntDecoder(platform::ml::Model decoderModel, platform::ml::Model jointModel);

    /// Zero LSTM state, last token blank.
    void resetState();

    /// Decodes frames skipFrames … end − 1, end = T or min(T, validOutLen). `timeOffset` has no
    /// effect. Throws ASRError::processingFailed for a malformed encoder output or a model output
    /// that is missing, and the models' own errors; tokens already emitted in the failing call
    /// have then advanced the state.
    DecodeResult decodeWithEOU(const platform::ml::MultiArray& encoderOutput, int timeOffset = 0, int skipFrames = 0,
                               std::optional<int> validOutLen = std::nullopt);
    /// The same loop; only the tokens.
    std::vector<int> decode(const platform::ml::MultiArray& encoderOutput, int timeOffset = 0, int skipFrames = 0,
                            std::optional<int> validOutLen = std::nullopt);

    /// A copy of the carried state, and its restoration.
    State state() const;
    void restoreState(const State& state);

    const platform::ml::MultiArray& hState() const { return hState_; }
    const platform::ml::MultiArray& cState() const { return cState_; }
    std::int32_t lastToken() const { return lastToken_; }

private:
    platform::ml::Model decoderModel_;
    platform::ml::Model jointModel_;
    platform::ml::MultiArray hState_;
    platform::ml::MultiArray cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace brenvo
