#pragma once
// The streaming codec decoder: each 32-value latent frame becomes 1920 samples (80 ms at 24 kHz),
// with the decoder's convolution and attention state exchanged on every call. The initial state
// comes from "constants_bin/manifest.json" and the raw tensors in "constants_bin/mimi_init_state".
//
//   auto state = PocketTtsSynthesizer::loadMimiInitialState(store.repoDir());   // once per model load
//   std::vector<float> samples = PocketTtsSynthesizer::runMimiDecoder(latent, state, store.mimiDecoder());
//
// State arrays pass from one prediction to the next by reference; only the audio is copied out.
// Manifest entry names become file names, so a name with a path separator or ".." is refused. The
// files are read with a bound: the manifest up to largestMimiManifestBytes, each state file no
// further than its array, and the shapes together up to largestMimiStateValues, checked before
// any array is made; anything but a regular file is refused.
// Thread-safety: no shared state; one MimiState is used by one thread at a time.
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/MultiArray.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

struct MimiState {
    std::map<std::string, platform::ml::MultiArray> tensors;
    /// The decoder's inputs (a latent array and `tensors`), kept from frame to frame and refilled
    /// in place: building 27 entries anew every frame cost about as much as a small prediction.
    platform::ml::DictionaryFeatureProvider inputs;
};

/// (state input, model output) in the order they are exchanged.
extern const std::array<std::pair<std::string, std::string>, 26> mimiStateOutputs;

/// The manifest of the state: its entries take a few kilobytes.
inline constexpr std::size_t largestMimiManifestBytes = std::size_t{1} << 20;
/// The most values the whole initial state may hold (64 MiB of floats), so that no manifest makes
/// it take more memory.
inline constexpr int64_t largestMimiStateValues = int64_t{16} << 20;

MimiState loadMimiInitialState(const std::filesystem::path& repoDirectory);
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const platform::ml::Model& model);
/// The same, appending the frame's samples to `samplesOut` (a whole text decodes into one list).
void appendMimiFrame(const std::vector<float>& latent, MimiState& state, const platform::ml::Model& model,
                     std::vector<float>& samplesOut);

}  // namespace brenvo::PocketTtsSynthesizer
