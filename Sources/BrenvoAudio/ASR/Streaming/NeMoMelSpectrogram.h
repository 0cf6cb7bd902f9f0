#pragma once
// The 128-band log-mel features that NeMo-trained Parakeet encoders expect, from 16 kHz mono
// samples: pre-emphasis 0.97, a centred STFT (400-sample symmetric Hann window in the middle of a
// 512-point frame, hop 160), the power spectrum, a Slaney-scale, area-normalised mel filterbank
// (0–8 kHz) and ln(energy + 2^-24). No per-feature normalisation, no dither; all arithmetic in
// 32-bit floats.
//
//   brenvo::NeMoMelSpectrogram mel;
//   auto bands = mel.computeFlat(chunk, 0.0f);        // band-major [128 × F], F = ⌊(N + 112) / 160⌋ + 1
//   auto frames = mel.computeFlatTransposed(audio, carriedSample);   // frame-major [F × 128], F = ⌊N / 160⌋
//   auto matrix = mel.compute(audio);                 // uncentred, no pre-emphasis, nested rows
//
// `lastAudioSample` is the last raw sample of the previous piece of audio: pre-emphasis of the
// first sample needs it (pass 0 when pieces are independent).
// Thread-safety: not safe for concurrent calls — the entry points reuse the instance's frame,
// transform and spectrum buffers. Give every owner its own instance and serialise its calls.
#include "Platform/DSP/RealFFT.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

namespace brenvo {

class NeMoMelSpectrogram {
public:
    /// Features in one flat array, with their frame counts.
    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;
        int numFrames = 0;
    };
    /// `mel` holds one matrix of nMels rows (bands), each with melLength values (frames).
    struct MatrixResult {
        std::vector<std::vector<std::vector<float>>> mel;
        int melLength = 0;
    };

    static constexpr int sampleRate = 16000;
    static constexpr int nFFT = 512;
    static constexpr int hopLength = 160;
    static constexpr int winLength = 400;
    static constexpr int nMels = 128;
    static constexpr int binCount = nFFT / 2 + 1;  // 257
    static constexpr float fMin = 0.0f;
    static constexpr float fMax = 8000.0f;
    static constexpr float preemph = 0.97f;
    static constexpr float logZeroGuard = 5.9604645e-8f;  // 2^-24, added before the logarithm

    NeMoMelSpectrogram();
    NeMoMelSpectrogram(const NeMoMelSpectrogram&) = delete;
    NeMoMelSpectrogram& operator=(const NeMoMelSpectrogram&) = delete;

    /// Band-major: value (band m, frame i) at m·F + i, F = ⌊(N + 112) / 160⌋ + 1 (the last frames
    /// may be partial); frame i is centred on sample 160·i. An empty input gives one frame of
    /// ln(2^-24). Returns (mel, F, F).
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    /// The frame count F computeFlat gives for `samples` samples.
    static int flatFrameCount(std::size_t samples);
    /// computeFlat written into `out` (nMels × flatFrameCount(audio.size()) floats, band-major),
    /// for a caller that has the destination already. Returns F.
    int computeFlatInto(std::span<const float> audio, float lastAudioSample, float* out);
    /// Frame-major: value (frame i, band m) at i·128 + m, F = ⌊N / 160⌋ full frames, framed as
    /// computeFlat. Fewer than 160 samples give (128 zeros, 0, 1).
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f);
    /// Uncentred frames from sample 0 without pre-emphasis, F = 1 + (N − 400) / 160 (truncated),
    /// values ln(max(energy, 1e-10)). 240 samples or fewer give (empty, 0).
    MatrixResult compute(std::span<const float> audio);

    /// Copies of the filterbank (128 rows × 257 bins) and of the 400-value window.
    std::vector<std::vector<float>> getFilterbank() const { return melFilterbank_; }
    std::vector<float> getHannWindow() const { return hannWindow_; }
    /// Row-major 128 × 257 (band m, bin k at m·257 + k).
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    /// w[n] = 0.5·(1 − cos(2π·n / D)), D = length (periodic) or length − 1 (symmetric).
    static std::vector<float> createHannWindow(int length, bool periodic);
    /// Slaney mel points between fMin and fMax, triangles on bin frequencies sampleRate·k / nFFT,
    /// each scaled by 2 / (upper − lower). nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);
    /// The Slaney mel scale and its inverse.
    static float hertzToMel(float hertz);
    static float melToHertz(float mel);

private:
    /// Pre-emphasised, zero-centred copy of the audio in `emphasised_` (N + 512 values).
    void preEmphasise(std::span<const float> audio, float lastAudioSample);
    /// Windows frame i of `emphasised_` into the transform and writes its power into `row`.
    void centredFramePower(int frame, std::size_t paddedLength, float* row);
    /// ln(energy + guard) of the 128 bands of one power spectrum, band m written at out[m·stride].
    void bandEnergies(const float* power, float* out, std::size_t stride) const;

    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The bins [first, end) where each band's weights are not zero.
    std::array<std::pair<int, int>, nMels> bandBins_{};
    platform::dsp::RealFFT fft_;
    // Work buffers, grown when a longer input arrives and reused afterwards.
    std::vector<float> emphasised_;
    std::vector<float> powerFrames_;  // F × 257, frame-major
};

}  // namespace brenvo
