#pragma once
// Whole-text PocketTTS synthesis: the text is cut into chunks; per chunk a key-value cache is
// primed with the voice prompt and the chunk's tokens, then 80 ms frames are generated (a
// language-model step, flow decoding, the codec decoder) until end of speech or the chunk's frame
// budget. One generator and one codec state run across the whole text. The voice prompt goes
// through the language model once: each chunk starts from a copy of that cache, which the model
// store keeps for a voice given by name, so later syntheses with it run no prompt step (a voice
// given as data is prefilled once per synthesis).
//
//   auto result = PocketTtsSynthesizer::withModelStore(store, [&] {
//       return PocketTtsSynthesizer::synthesize("Hello there.", "alba", 0.7f, 42, /*deEss*/ true);
//   });
//   // result.audio (WAV bytes), result.samples, result.frameCount, result.eosStep
//
//   auto stream = PocketTtsSynthesizer::withModelStore(store, [&] {
//       return PocketTtsSynthesizer::synthesizeStreaming("Hello there.", "alba", 0.7f, std::nullopt);
//   });
//   while (auto frame = stream.next()) play(frame->samples);   // frames as they are decoded
//
// Streaming takes everything it needs from the store before it returns, so the stream runs on
// after the binding ends; its frames are the decoder's samples, neither joined nor de-essed.
// A chunk's voice prompt, text and frame budget must fit the cache (512 positions) together, so
// that no frame of the budget is lost to a full cache. A chunk that does not fit is spoken in
// parts that do, each with its own budget: groups of its words, and a word too long alone in
// token parts that each have the word's budget. A voice prompt that leaves no room for a token and
// a word's budget fails the synthesis with PocketTTSError::processingFailed.
// Thread-safety: any thread; separate calls may share one model store.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsAudioFrameStream.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

struct SynthesisResult {
    std::vector<uint8_t> audio;  // 16-bit mono WAV at 24 kHz
    std::vector<float> samples;
    int64_t frameCount = 0;
    /// End-of-speech step of the last chunk, when it detected one.
    std::optional<int64_t> eosStep;
};

/// With a voice by name, fetched through the bound model store.
SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<uint64_t> seed, bool deEss);
/// With the voice conditioning given directly (a cloned voice, for instance).
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<uint64_t> seed, bool deEss);

/// Frames of a voice by name as they are generated. Setup errors (no bound store, items not
/// loaded, the voice lookup) are thrown here; generation errors come out of the stream.
AudioFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                     std::optional<uint64_t> seed);
/// The same with the voice conditioning given directly.
AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<uint64_t> seed);

/// A fresh seed from the system's random source.
uint64_t randomSeed();

}  // namespace brenvo::PocketTtsSynthesizer
