/*
 * Decides whether an audio buffer and a speaker embedding are usable, by comparing length,
 * loudness and vector size with fixed limits.
 */
#include "BrenvoAudio/Diarizer/AudioValidation.h"

#include <algorithm>
#include <cmath>

namespace brenvo::AudioValidation {
namespace {

float calculateRMSEnergy(std::span<const float> audio) {
    if (audio.empty()) return 0.0f;
    float sum = 0.0f;
    for (float v : audio) sum += v * v;
    return std::sqrt(sum / static_cast<float>(audio.size()));
}

}  // namespace

// The checks do not stop at the first problem: an empty buffer has duration 0 and energy 0 and so
// collects all three issues. 15999 samples are still too short, 16000 are enough.
AudioValidationResult validateAudio(std::span<const float> audio) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(audio.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (audio.empty()) result.issues.emplace_back("No audio data");
    // A constant level of 0.005 has an RMS of 0.005 and is reported as quiet.
    if (calculateRMSEnergy(audio) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool validateEmbedding(const std::vector<float>& embedding) {
    if (embedding.empty()) return false;
    if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) return false;
    float sum = 0.0f;
    for (float v : embedding) sum += v * v;
    return std::sqrt(sum) > 0.1f;
}

}  // namespace brenvo::AudioValidation
