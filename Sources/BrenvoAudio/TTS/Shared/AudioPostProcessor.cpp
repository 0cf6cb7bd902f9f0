/*
 * Filters synthesised speech in place with small recursive filters that carry state from one
 * sample to the next. applyTtsPostProcessing runs them as separate passes: high-pass, shelf, then
 * low-pass. scaleAndPostProcess folds division, high-pass and shelf into one pass: it handles
 * sample 0 itself, then hands the filter state to scaledFilterLoop, and gathers the peak on the
 * way. Both paths share highShelfCoefficients, but the cutoffs and recurrences are written out
 * twice, so a change to one must be repeated in the other to keep their results equal.
 */
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

namespace brenvo {

namespace {
constexpr float twoPi = 6.283185f;

// Largest magnitude so far, NaN ignored (platform::dsp::maximumMagnitude, one value at a time).
struct MagnitudeTracker {
    float peak = 0.0f;
    bool sawNumber = false;
    void add(float value) {
        const float magnitude = std::fabs(value);
        if (std::isnan(magnitude)) return;
        sawNumber = true;
        if (magnitude > peak) peak = magnitude;
    }
    // No samples give 0, samples that are all NaN give NaN, and {NaN, -0.5} gives 0.5.
    float result(std::size_t n) const { return n > 0 && !sawNumber ? NAN : peak; }
};

// The three steps of scaleAndPostProcess on samples 1 … n − 1, with the filters' state after sample 0.
template <bool Divide, bool Shelf>
void scaledFilterLoop(float* samples, std::size_t n, float divisor, float alpha, float previousInput,
                      const AudioPostProcessor::ShelfCoefficients& k, float s1, float s2, MagnitudeTracker& peak) {
    // Zero even though sample 0 was written unchanged, as in removeRumble; the first output here
    // is alpha * (input 1 - input 0).
    float previousOutput = 0.0f;
    for (std::size_t i = 1; i < n; ++i) {
        float input = samples[i];
        if constexpr (Divide) input /= divisor;
        float x = alpha * (previousOutput + input - previousInput);
        // Saved before the shelf replaces x, because the high-pass must feed back its own output.
        previousOutput = x;
        previousInput = input;
        if constexpr (Shelf) {
            const float y = k.b0 * x + s1;
            // s1 needs the old s2, so it is updated first.
            s1 = s2 + k.b1 * x - k.a1 * y;
            s2 = k.b2 * x - k.a2 * y;
            x = y;
        }
        samples[i] = x;
        peak.add(x);
    }
}

}  // namespace

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // Close to 1 for a low cutoff: 80 Hz at 24000 Hz gives about 0.979. A constant input of 0.5
    // becomes 0.5, 0, 0, since only changes pass after sample 0.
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
    // Divided by 40 because the shelf's top gain is a squared: -3 dB gives a of about 0.841 and a
    // top gain of about 0.708, while the gain at 0 Hz stays 1.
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
    // Dividing by a0 lets the filter loops leave that coefficient out.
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
    // The weight of the new sample: 10000 Hz at 24000 Hz gives about 0.72. Starting from
    // samples[0] lets a constant signal through without a fade-in.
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

float AudioPostProcessor::scaleAndPostProcess(float* samples, std::size_t n, float sampleRate, float divisor,
                                              float deEssAmount) {
    MagnitudeTracker peak;
    if (n == 0) return peak.result(0);
    // A zero, negative or NaN divisor leaves the scale alone.
    const bool divide = divisor > 0.0f;
    if (n < 2) {  // too short for either filter
        if (divide) samples[0] /= divisor;
        peak.add(samples[0]);
        return peak.result(n);
    }
    const float rc = 1.0f / (twoPi * 80.0f);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    // The length test mirrors deEss, so two samples get the high-pass only.
    const bool shelf = deEssAmount < 0.0f && n >= 3;  // NaN compares false: no de-essing
    const ShelfCoefficients k = shelf ? highShelfCoefficients(sampleRate, 6000.0f, deEssAmount) : ShelfCoefficients{};
    // Sample 0 passes the high-pass unchanged and starts its input history.
    float first = samples[0];
    if (divide) first /= divisor;
    // Taken after the division but before the shelf changes first, because the high-pass history
    // holds unfiltered input.
    const float previousInput = first;
    float s1 = 0.0f, s2 = 0.0f;
    if (shelf) {
        const float y = k.b0 * first + s1;
        s1 = s2 + k.b1 * first - k.a1 * y;
        s2 = k.b2 * first - k.a2 * y;
        first = y;
    }
    samples[0] = first;
    peak.add(first);
    // The two choices are fixed for the whole call, so they pick one of four loop versions here
    // instead of being tested per sample.
    if (divide && shelf)
        scaledFilterLoop<true, true>(samples, n, divisor, alpha, previousInput, k, s1, s2, peak);
    else if (divide)
        scaledFilterLoop<true, false>(samples, n, divisor, alpha, previousInput, k, s1, s2, peak);
    else if (shelf)
        scaledFilterLoop<false, true>(samples, n, divisor, alpha, previousInput, k, s1, s2, peak);
    else
        scaledFilterLoop<false, false>(samples, n, divisor, alpha, previousInput, k, s1, s2, peak);
    return peak.result(n);
}

}  // namespace brenvo
