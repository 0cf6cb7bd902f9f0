#pragma once
// A synthetic PocketTTS model repository on disk: four compiled TorchScript models, the constant
// files (the 16 MB text-embedding table is generated here, never stored in the tree), a tokenizer
// model and voice prompts.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pockettts_test {

/// Raw little-endian floats.
void writeFloatFile(const std::filesystem::path& path, const std::vector<float>& values);
/// `frames` prompt frames whose values are frame + 0.001 × column.
std::vector<float> promptFrames(std::size_t frames);

/// Writes <cacheRoot>/Models/pocket-tts with everything the model store loads; returns that folder.
std::filesystem::path writeSyntheticRepository(const std::filesystem::path& cacheRoot);

}  // namespace pockettts_test
