#pragma once
// Turns one language-model transformer output into one 32-value latent frame: Gaussian noise
// from the seeded generator, scaled by √temperature, integrated over explicit Euler steps of the
// flow decoder's velocity field.
//
//   brenvo::SeededRNG rng(42);
//   std::vector<float> latent = PocketTtsSynthesizer::flowDecode(step.transformerOut, 8, 0.7f,
//                                                                store.flowDecoder(), rng);
//
// Each frame draws exactly 64 uniforms (two per value, cosine branch of Box–Muller), also at
// temperature 0, so later frames draw from the same generator position at any temperature.
// Thread-safety: no shared state; the generator belongs to its caller.
#include "BrenvoAudio/TTS/PocketTTS/SeededRNG.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/MultiArray.h"

#include <cstdint>
#include <vector>

namespace brenvo::PocketTtsSynthesizer {

/// The 32 noise values of one frame: scale × √(−2 ln(u1 + 2^−149)) × cos(2π u2).
std::vector<float> gaussianNoise(float temperature, SeededRNG& rng);

std::vector<float> flowDecode(const platform::ml::MultiArray& transformerOut, int64_t numSteps, float temperature,
                              const platform::ml::Model& model, SeededRNG& rng);

}  // namespace brenvo::PocketTtsSynthesizer
