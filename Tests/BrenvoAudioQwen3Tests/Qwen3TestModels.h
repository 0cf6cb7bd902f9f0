#pragma once
// Synthetic but real Qwen3 model folders for the recogniser tests:
// - an audio encoder (TorchScript) whose feature f of a window is mel frame 8f of that window,
//   repeated to 1024 values, plus 0.25;
// - a stateful decoder whose cache (512 positions × the first 8 values of each input row, enough
//   to tell rows apart) and step counter live in the model state. It checks what it is fed against expectations the
//   test computed: the prefill rows, the rotary rows, the mask shapes and values, every step's input row and that the
//   cache kept the prompt. It then emits a chosen token sequence; a failed check emits a token whose text names the
//   failure instead (so the transcript shows it);
// - a sparse embeddings file at its full size with distinctive rows for the ids in use;
// - a vocabulary.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qwen3test {

/// Text of the failure tokens the decoder emits.
inline constexpr const char* failureWords[] = {
    "", "prompt-rows-wrong", "rotary-wrong", "mask-wrong", "step-row-wrong", "cache-lost", "shape-wrong"};
inline constexpr std::int32_t failureTokenBase = 100;  // failure k is token 100 + k

struct Qwen3Fixture {
    std::vector<std::vector<float>> expectedPrompt;  // L rows the prefill must receive; empty: no checks
    std::vector<std::int32_t> tokens;                // emitted in order, one per call
    bool encoderAsPackage = false;
    bool decoderAsPackage = false;
    bool decoderWithoutLogits = false;
    bool encoderWithoutFeatures = false;
    bool withDecoder = true;
};

/// The embedding row of a token as the fixture's file holds it (exact in half precision).
std::vector<float> embeddingRow(std::int32_t tokenId);
/// Ids that get a distinctive embedding row (all others are zeros).
const std::vector<std::int32_t>& embeddedIds();
/// The vocabulary pieces: " hello" → 1001, " world" → 1002, "!" → 1003, "lang" → 1004,
/// "English" → 1005 and the failure words.
inline constexpr std::int32_t helloToken = 1001, worldToken = 1002, bangToken = 1003, langToken = 1004,
                              englishToken = 1005;

/// Expected encoder features for a spectrogram (128 rows), window by window.
std::vector<std::vector<float>> expectedFeatures(const std::vector<std::vector<float>>& mel);
/// Expected prefill rows: embedding rows with the features in the audio placeholders' places.
std::vector<std::vector<float>> expectedPromptRows(const std::vector<std::int32_t>& prompt,
                                                   const std::vector<std::vector<float>>& features);

/// Writes a complete variant folder into `folder`; returns it.
std::filesystem::path writeQwen3Folder(const std::filesystem::path& folder, const Qwen3Fixture& fixture);
/// Writes only the embeddings file (sparse, full size) into `folder`.
void writeEmbeddingsFile(const std::filesystem::path& file);

}  // namespace qwen3test
