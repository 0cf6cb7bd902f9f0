#pragma once
// Kokoro text-to-speech: text in, 24 kHz 16-bit mono WAV out, with per-chunk details.
//
//   auto result = KokoroSynthesizer::withLexiconAssets(assets, [&] {
//       return KokoroSynthesizer::withModelCache(cache, [&] {
//           return KokoroSynthesizer::synthesizeDetailed("Hello there.", "af_heart", 1.0f, std::nullopt, {}, false);
//       });
//   });
//   // result.audio (WAV bytes), result.chunks, result.diagnostics
//
// The text is expected normalised and sanitised (KokoroTtsManager does both). The chunks run
// through their variants side by side, on worker threads kept for the process (chunkWorkers of
// them, the caller's included); chunks are joined with their pauses or a crossfade of up to 192
// samples, peak-normalised, optionally de-essed, and a speed factor that acts (0.5 doubles every
// sample, 2 or more keeps every n-th) rebuilds the audio from the adjusted chunks without pauses.
// A factor that changes no sample leaves the audio as at speed 1.
// Thread-safety: any thread; the shared caches serialise their users.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisContext.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisRecords.h"
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenvo::KokoroSynthesizer {

SynthesisResult synthesizeDetailed(const std::string& text, const std::string& voice, float voiceSpeed,
                                   std::optional<Variant> variantPreference,
                                   const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss);
/// The WAV bytes of synthesizeDetailed.
std::vector<uint8_t> synthesize(const std::string& text, const std::string& voice, float voiceSpeed,
                                std::optional<Variant> variantPreference,
                                const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss);

// ---- stages, exposed so each can be checked alone ----

/// One prediction for one chunk: the valid samples and the prediction time in seconds.
std::pair<std::vector<float>, double> synthesizeChunk(const TextChunk& chunk, const std::vector<int32_t>& inputIds,
                                                      Variant variant, int64_t targetTokens,
                                                      const std::vector<float>& referenceVector);
/// Threads the pipeline runs its chunks on: the cores the process may run on over the engine's
/// threads per prediction, at least 1 and at most `chunks`.
int64_t chunkWorkers(int64_t chunks);
/// Appends a chunk to the output: after `previousPauseMs` × 24 zero samples when that is ≥ 1,
/// else crossfaded over min(192, output, chunk) samples.
void appendChunkSamples(std::vector<float>& output, const std::vector<float>& chunk, bool isFirst,
                        int64_t previousPauseMs);
/// The speed change: sample repetition below 1, decimation from 2 on; unchanged otherwise.
std::vector<float> adjustSamples(const std::vector<float>& samples, float factor);
/// Whether adjustSamples changes anything for this factor.
bool speedChangesSamples(float factor);

}  // namespace brenvo::KokoroSynthesizer
