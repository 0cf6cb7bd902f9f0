#pragma once
// A synthetic PocketTTS model repository on disk: four compiled TorchScript models, the constant
// files (the 16 MB text-embedding table is generated here, never stored in the tree), a tokenizer
// model and voice prompts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pockettts_test {

/// Raw little-endian floats.
void writeFloatFile(const std::filesystem::path& path, const std::vector<float>& values);
/// `frames` prompt frames whose values are frame + 0.001 × column.
std::vector<float> promptFrames(std::size_t frames);

/// A tokenizer model with one piece per printable ASCII character and the word-boundary mark (id 0),
/// so an ASCII text of n characters encodes to n + 1 ids.
std::vector<uint8_t> characterTokenizerModel();

/// Synthetic models of the four synthesis steps, written by writeSyntheticRepository:
/// - cond_step writes the conditioning into layer 0's cache at its position, passes every cache
///   through (no copy) and advances every position by one;
/// - flowlm_step passes the caches through, advances the positions, and outputs a transformer
///   vector whose value 0 is the position p before the step, value 1 the incoming sequence's first
///   value (−1 for NaN) and value 2 bos_emb[3]; its end-of-speech logit is 0 when p is one of
///   `eosPositions`, else −10; with `readsCache`, value 0 also holds 10⁻⁶ × the sum over all 512
///   positions of (position + 1) × layer 0's first key value there, so a frame shows what the
///   whole cache held;
/// - flow_decoder's velocity is the first 32 transformer values (a latent of noise + those values);
/// - mimi_decoder_v2 counts its calls in "upsample_partial" and yields 1920 samples of
///   latent[0] / 1000, with sample 1 holding the count before the call; on call number
///   `mimiShortOutputAtCall` (from 0) its audio output holds only 10 samples.
/// With `stepWork` > 0, cond_step and flowlm_step also run that many products of a 1024-wide
/// vector with a 1024 × 1024 matrix per call, whose result changes no output: 72 are about the
/// multiply-adds of one step of a 6-layer, 1024-wide transformer, so a step costs time as a real one does.
struct SyntheticModels {
    std::vector<float> eosPositions = {};
    int mimiShortOutputAtCall = -1;
    bool readsCache = false;
    int stepWork = 0;
};

/// Writes `repo`/mimi_encoder.mlmodelc: "audio" [1, 1, N] to "conditioning" [1, N / 1920, 1024]
/// whose value (f, d) is the mean of samples f·1920 … f·1920 + 1919 plus 0.001 × d, so a 30 s
/// recording gives 375 frames. With `float16Output` the output holds 16-bit floats.
void writeSyntheticMimiEncoder(const std::filesystem::path& repo, bool float16Output = false);

/// Writes <cacheRoot>/Models/pocket-tts with everything the model store loads; returns that folder.
std::filesystem::path writeSyntheticRepository(const std::filesystem::path& cacheRoot,
                                               const SyntheticModels& models = {});
/// Writes only the four models into `repo` (replacing them).
void writeSyntheticModels(const std::filesystem::path& repo, const SyntheticModels& models);

}  // namespace pockettts_test
