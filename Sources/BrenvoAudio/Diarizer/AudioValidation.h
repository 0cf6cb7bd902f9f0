#pragma once
// Checks of a whole 16 kHz buffer (length, emptiness, loudness) and of a speaker embedding.
// Usage: if (!brenvo::AudioValidation::validateEmbedding(e)) skip();
// Thread-safety: stateless.
#include <span>
#include <vector>

#include "BrenvoAudio/Diarizer/AudioValidationResult.h"

namespace brenvo::AudioValidation {

/// Issues in order: "Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent".
AudioValidationResult validateAudio(std::span<const float> audio);
/// Non-empty, all finite, Euclidean length strictly above 0.1.
bool validateEmbedding(const std::vector<float>& embedding);

}  // namespace brenvo::AudioValidation
