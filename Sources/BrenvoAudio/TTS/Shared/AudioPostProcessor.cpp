#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

namespace brenvo {

namespace {
constexpr float twoPi = 6.283185f;
}

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    float previousInput = samples[0];
    float previousOutput = 0.0f;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float input = samples[i];
        const float y = alpha * (previousOutput + input - previousInput);
        samples[i] = y;
        previousOutput = y;
        previousInput = input;
    }
}

AudioPostProcessor::ShelfCoefficients AudioPostProcessor::highShelfCoefficients(float sampleRate, float cutoffHz,
                                                                                float gainDb) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = twoPi * cutoffHz / sampleRate;
    const float alpha = std::sin(w0) / 1.414f;
    const float c = std::cos(w0);
    const float h = 2.0f * std::sqrt(a) * alpha;
    const float b0 = a * ((a + 1) + (a - 1) * c + h);
    const float b1 = -2.0f * a * ((a - 1) + (a + 1) * c);
    const float b2 = a * ((a + 1) + (a - 1) * c - h);
    const float a0 = (a + 1) - (a - 1) * c + h;
    const float a1 = 2.0f * ((a - 1) - (a + 1) * c);
    const float a2 = (a + 1) - (a - 1) * c - h;
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void AudioPostProcessor::deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    const ShelfCoefficients k = highShelfCoefficients(sampleRate, cutoffHz, reductionDb);
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (float& x : samples) {
        const float input = x;
        const float y = k.b0 * input + s1;
        s1 = s2 + k.b1 * input - k.a1 * y;
        s2 = k.b2 * input - k.a2 * y;
        x = y;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (rc + dt);
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float y = (1.0f - alpha) * previous + alpha * samples[i];
        samples[i] = y;
        previous = y;
    }
}

void AudioPostProcessor::applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);  // NaN compares false: skipped
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

}  // namespace brenvo
