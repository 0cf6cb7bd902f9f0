#pragma once
// A synthetic cache-aware end-of-utterance model set with the real names, shapes and types,
// scripted so a test chooses what each chunk decodes to: tokens, an end of utterance or blanks.
//
//   EouScript script;
//   script.chunks = {emitting(2), eouCandidate(), blankChunk()};    // chunk 0 adds two tokens, …
//   script.tokens = {10, 11};                                        // the stream's tokens in order
//   auto folder = writeEouModels(tmp / "160ms", StreamingChunkSize::ms160, script);
//
// How it works. The encoder counts chunks in "cache_last_channel_len" (new = old + 1), so the
// caches decide which scripted chunk comes next, and it fails unless "audio_signal" holds exactly
// the chunk size's mel frames. Its output [1, 512, validOutputLen + 1] carries per frame, in
// channel 0, the number of tokens the stream should have emitted after this frame, and in
// channel 1 an end-of-utterance flag; the extra last frame flags an end of utterance, so decoding
// it would show. The prediction network counts emitted tokens in its state (h_out = h_in + 1,
// c_out = c_in + 0.5) and shows the count n in "decoder" channel 0. The joint emits tokens[n]
// while n is below the frame's target, then 1024 when the frame is flagged, else blank 1026.
// Thread-safety: pure functions of the file system.
#include "BrenvoAudio/ASR/Streaming/StreamingChunkSize.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::testing {

struct EouFrame {
    int emit = 0;      // tokens this frame adds to the stream
    bool eou = false;  // end of utterance once they are out
};
using EouChunk = std::vector<EouFrame>;  // frames beyond those given are blank

EouChunk emitting(int tokens);  // first frame emits, no end of utterance
EouChunk eouCandidate();        // first frame: end of utterance, no tokens
EouChunk blankChunk();          // nothing at all

struct EouScript {
    std::vector<EouChunk> chunks;  // chunks after the last one are blank
    std::vector<int> tokens;       // emission index → token id (must cover every emission)
    int decoderSteps = 1;          // "decoder" time steps; the count sits in the last one
    bool newCacheLastTime = true;  // whether the encoder returns "new_cache_last_time"
    // The joint raises once when asked for the token of this emission index.
    std::optional<int> failOnceAtEmission;
};

/// The three compiled models and "vocab.json" (ids 0 … 1023 and 1025: even ids "▁w<id>", odd "p<id>";
/// keys written as "+<id>" for ids divisible by 5) in `folder`; returns it.
std::filesystem::path writeEouModels(const std::filesystem::path& folder, StreamingChunkSize size,
                                     const EouScript& script);

/// The text the vocabulary gives a token sequence.
std::string eouText(const std::vector<int>& tokens);

}  // namespace brenvo::testing
