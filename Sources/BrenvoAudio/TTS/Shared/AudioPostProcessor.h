#pragma once
// In-place filters for synthesised speech: rumble high-pass, de-essing high shelf, smoothing
// low-pass, and the chain both synthesisers run.
//
//   brenvo::AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0f, -3.0f, false);
//
// Each call starts from fresh filter state; arithmetic is 32-bit float, one pass per filter.
// Thread-safety: pure functions over the caller's samples.
#include <cstddef>
#include <vector>

namespace brenvo {

class AudioPostProcessor {
public:
    AudioPostProcessor() = delete;

    /// One-pole high-pass; fewer than 2 samples are left alone.
    static void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
    /// Audio EQ Cookbook high shelf (Q = 1/1.414) with `reductionDb` gain; fewer than 3 samples are left alone.
    static void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
    /// One-pole low-pass; fewer than 2 samples are left alone.
    static void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
    /// Rumble at 80 Hz; de-essing at 6 kHz when `deEssAmount` < 0; smoothing at 10 kHz when asked.
    static void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                       bool smoothing);

    /// Divides by `divisor` when it is above 0, then applyTtsPostProcessing(…, deEssAmount, false):
    /// the same values in one pass instead of three (the filters' recurrences overlap). Returns
    /// the result's largest magnitude, as platform::dsp::maximumMagnitude gives it.
    static float scaleAndPostProcess(float* samples, std::size_t n, float sampleRate, float divisor, float deEssAmount);

    struct ShelfCoefficients {
        float b0, b1, b2, a1, a2;
    };
    /// The normalised de-esser coefficients for a sample rate, cutoff and gain.
    static ShelfCoefficients highShelfCoefficients(float sampleRate, float cutoffHz, float gainDb);
};

}  // namespace brenvo
