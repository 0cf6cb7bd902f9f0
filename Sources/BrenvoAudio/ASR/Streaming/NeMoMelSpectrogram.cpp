/*
 * Two routes lead from samples to log-mel values. The flat route runs preEmphasise once per call
 * to fill emphasised_, then centredFramePower per frame to fill powerFrames_, then bandEnergies
 * per frame to write the result; computeFlat and computeFlatTransposed differ in frame count and
 * layout. compute takes its own route: raw samples, frames starting at sample 0, and a floor
 * instead of an added guard. Both share fft_ and its input buffer, and centredFramePower reads
 * whatever preEmphasise last left behind, so that order must hold.
 */
#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace brenvo {
namespace {

// The 32-bit constants of the Slaney scale: 200/3 Hz per mel below 1 kHz, ln(6.4)/27 per mel
// above it, and 1 kHz expressed in mels.
constexpr float hertzPerMel = 66.666664f;
constexpr float logStep = 0.068751775f;
// Slightly above 15 because hertzPerMel is slightly below 200/3: 1000 / 66.666664 ≈ 15.0000006, so
// the linear and logarithmic branches meet at 1 kHz.
constexpr float breakMel = 15.000001f;
constexpr float breakHertz = 1000.0f;
// The float one step below the float nearest to 2π, as the window has always been computed.
constexpr float twoPi = 6.283185f;

// The 400-sample window sits in the middle of the 512-point frame.
constexpr int windowOffset = (NeMoMelSpectrogram::nFFT - NeMoMelSpectrogram::winLength) / 2;  // 56
// Frame i starts at 160·i in the padded buffer, so its midpoint, 256 further on, falls on audio
// sample 160·i.
constexpr int centrePadding = NeMoMelSpectrogram::nFFT / 2;                                   // 256

// Grows but never shrinks, so values past the current input may be left from a longer one; lengths
// are passed separately instead of read from size(). Growing can move the storage, so take data()
// afterwards.
void ensureSize(std::vector<float>& buffer, std::size_t size) {
    if (buffer.size() < size) buffer.resize(size);
}

}  // namespace

NeMoMelSpectrogram::NeMoMelSpectrogram()
    : hannWindow_(createHannWindow(winLength, false)),
      melFilterbank_(createMelFilterbank(nFFT, nMels, sampleRate, fMin, fMax)),
      fft_(nFFT) {
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * binCount);
    for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    for (int m = 0; m < nMels; ++m) {
        const auto& row = melFilterbank_[static_cast<std::size_t>(m)];
        // Band 0 rises from 0 Hz to about 23.4 and falls to 46.8; bins lie 31.25 Hz apart, so only
        // bin 1 has weight and the span is [1, 2). A row of zeros would give an empty span.
        int first = 0;
        while (first < binCount && row[static_cast<std::size_t>(first)] == 0.0f) ++first;
        int end = binCount;
        while (end > first && row[static_cast<std::size_t>(end) - 1] == 0.0f) --end;
        bandBins_[static_cast<std::size_t>(m)] = {first, end};
    }
}

// Each band's energy is summed bin by bin in ascending order over the bins its triangle covers
// (the weights outside are exact zeros), so a frame's features never depend on how many frames
// are converted with it, nor on the processor: a streamed chunk and the whole recording give the
// same bits. A matrix product over all frames would pick its blocking and kernel by size.
void NeMoMelSpectrogram::bandEnergies(const float* power, float* out, std::size_t stride) const {
    for (int m = 0; m < nMels; ++m) {
        const auto [first, end] = bandBins_[static_cast<std::size_t>(m)];
        const float* weights = melFilterbankFlat_.data() + static_cast<std::size_t>(m) * binCount;
        float energy = 0.0f;
        for (int k = first; k < end; ++k) energy += weights[k] * power[k];
        // The guard keeps a silent band finite, at ln(2^-24) ≈ −16.64. Stride F puts a frame's
        // bands F values apart, stride 1 puts them side by side.
        out[static_cast<std::size_t>(m) * stride] = std::log(energy + logZeroGuard);
    }
}

// Linear below 1 kHz, logarithmic from there: 500 Hz gives about 7.5 mels, 8000 Hz about 15 +
// ln(8) / 0.06875 ≈ 45.25.
float NeMoMelSpectrogram::hertzToMel(float hertz) {
    if (hertz < breakHertz) return hertz / hertzPerMel;
    return breakMel + std::log(hertz / breakHertz) / logStep;
}

float NeMoMelSpectrogram::melToHertz(float mel) {
    if (mel < breakMel) return hertzPerMel * mel;
    return breakHertz * std::exp((mel - breakMel) * logStep);
}

std::vector<float> NeMoMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    std::vector<float> window(static_cast<std::size_t>(length));
    // The symmetric form reaches a full turn at its last sample, so both ends are practically
    // zero. The periodic form stops one step earlier, where the next period would begin.
    const int divisor = periodic ? length : length - 1;
    // Without this case the angle would be 0 / 0, and the window NaN.
    if (divisor == 0) {  // a one-point symmetric window
        window[0] = 0.0f;
        return window;
    }
    for (int n = 0; n < length; ++n) {
        const float angle = static_cast<float>(n) * twoPi / static_cast<float>(divisor);
        window[static_cast<std::size_t>(n)] = 0.5f * (1.0f - std::cos(angle));
    }
    return window;
}

// The parameters hide the class constants of the same names, so the table follows the arguments.
std::vector<std::vector<float>> NeMoMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                                        float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = hertzToMel(fMin);
    const float melMax = hertzToMel(fMax);
    // Band m uses points m, m + 1 and m + 2, so nMels triangles need two extra points, and each
    // centre is the next band's lower edge.
    std::vector<float> points(static_cast<std::size_t>(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const float mel = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1);
        points[static_cast<std::size_t>(i)] = melToHertz(mel);
    }
    std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels),
                                               std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float lower = points[static_cast<std::size_t>(m)];
        const float centre = points[static_cast<std::size_t>(m) + 1];
        const float upper = points[static_cast<std::size_t>(m) + 2];
        // A triangle with base upper − lower and this height has area 1, so wide high bands do not
        // outweigh narrow low ones. Band 0, about 46.8 Hz wide, peaks near 0.043.
        const float scale = 2.0f / (upper - lower);
        auto& row = filterbank[static_cast<std::size_t>(m)];
        for (int k = 0; k < bins; ++k) {
            const float frequency = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
            float weight = 0.0f;
            // A bin exactly on the centre belongs to the falling side, where it gets the full
            // height; a bin on either outer edge gets 0.
            if (lower <= frequency && frequency < centre) {
                weight = scale * (frequency - lower) / (centre - lower);
            } else if (centre <= frequency && frequency <= upper) {
                weight = scale * (upper - frequency) / (upper - centre);
            }
            row[static_cast<std::size_t>(k)] = weight;
        }
    }
    return filterbank;
}

// Reads the raw samples and writes elsewhere, since each output needs the unfiltered previous
// sample. The layout is 256 zeros, N values, 256 zeros.
void NeMoMelSpectrogram::preEmphasise(std::span<const float> audio, float lastAudioSample) {
    const std::size_t n = audio.size();
    ensureSize(emphasised_, n + nFFT);
    float* y = emphasised_.data();
    std::fill_n(y, centrePadding, 0.0f);
    if (n > 0) {
        // For a constant input of 1, later values are 1 − 0.97 = 0.03. The first is also 0.03 if
        // the carried sample is 1, but jumps to 1 if it is 0.
        y[centrePadding] = audio[0] - preemph * lastAudioSample;
        const float* x = audio.data();
        float* out = y + centrePadding;
        for (std::size_t i = 1; i < n; ++i) out[i] = x[i] - preemph * x[i - 1];
    }
    // The tail must be cleared on each call, because the reused buffer may hold audio from a
    // longer one.
    std::fill_n(y + centrePadding + n, nFFT - centrePadding, 0.0f);
}

void NeMoMelSpectrogram::centredFramePower(int frame, std::size_t paddedLength, float* row) {
    const std::size_t start = static_cast<std::size_t>(hopLength) * static_cast<std::size_t>(frame) + windowOffset;
    // The subtraction is unsigned, so start must not pass paddedLength. The frame counts ensure
    // it: start is at most N + 168 of N + 512. With N = 48, frame 1 starts at 216 of 560 and has
    // 344 samples left instead of 400.
    const std::size_t length = std::min<std::size_t>(winLength, paddedLength - start);
    float* in = fft_.input();
    const float* y = emphasised_.data() + start;
    const float* w = hannWindow_.data();
    std::fill_n(in, windowOffset, 0.0f);
    for (std::size_t j = 0; j < length; ++j) in[windowOffset + j] = y[j] * w[j];
    // Together with the two writes above, this sets all 512 inputs, so nothing from the previous
    // frame remains.
    std::fill(in + windowOffset + length, in + nFFT, 0.0f);
    fft_.execute();
    fft_.powerSpectrum(row);
}

// No samples give 112 / 160 + 1 = 1 frame; 1600 give 1712 / 160 + 1 = 11.
int NeMoMelSpectrogram::flatFrameCount(std::size_t samples) {
    return static_cast<int>((samples + 2 * centrePadding - winLength) / hopLength) + 1;
}

int NeMoMelSpectrogram::computeFlatInto(std::span<const float> audio, float lastAudioSample, float* out) {
    const std::size_t n = audio.size();
    const int frames = flatFrameCount(n);
    preEmphasise(audio, lastAudioSample);
    ensureSize(powerFrames_, static_cast<std::size_t>(frames) * binCount);
    for (int i = 0; i < frames; ++i)
        centredFramePower(i, n + nFFT, powerFrames_.data() + static_cast<std::size_t>(i) * binCount);

    // Band-major: band m of frame i at m·F + i.
    for (int i = 0; i < frames; ++i)
        bandEnergies(powerFrames_.data() + static_cast<std::size_t>(i) * binCount, out + i,
                     static_cast<std::size_t>(frames));
    return frames;
}

NeMoMelSpectrogram::FlatResult NeMoMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    FlatResult result;
    // Sized with the same function computeFlatInto uses for its frame count, so the writes fit
    // exactly.
    result.mel.resize(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(flatFrameCount(audio.size())));
    const int frames = computeFlatInto(audio, lastAudioSample, result.mel.data());
    result.melLength = frames;
    result.numFrames = frames;
    return result;
}

NeMoMelSpectrogram::FlatResult NeMoMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                         float lastAudioSample) {
    const std::size_t n = audio.size();
    // One frame of zeros, not log values, with melLength 0 to mark that none of it is valid.
    if (n < static_cast<std::size_t>(hopLength)) return {std::vector<float>(nMels, 0.0f), 0, 1};
    // Counts whole hops only: 400 samples give 2 frames here but 4 in computeFlat. The window of
    // frame i covers samples 160·i − 200 to 160·i + 199, so the last one may reach into the
    // trailing zeros.
    const int frames = static_cast<int>(n / hopLength);
    preEmphasise(audio, lastAudioSample);
    ensureSize(powerFrames_, static_cast<std::size_t>(frames) * binCount);
    for (int i = 0; i < frames; ++i)
        centredFramePower(i, n + nFFT, powerFrames_.data() + static_cast<std::size_t>(i) * binCount);

    // Frame-major: band m of frame i at i·128 + m.
    FlatResult result;
    result.mel.resize(static_cast<std::size_t>(frames) * nMels);
    for (int i = 0; i < frames; ++i)
        bandEnergies(powerFrames_.data() + static_cast<std::size_t>(i) * binCount,
                     result.mel.data() + static_cast<std::size_t>(i) * nMels, 1);
    result.melLength = frames;
    result.numFrames = frames;
    return result;
}

NeMoMelSpectrogram::MatrixResult NeMoMelSpectrogram::compute(std::span<const float> audio) {
    const std::size_t n = audio.size();
    // The division below truncates towards zero: 241 samples give −159 / 160 = 0 and so one frame,
    // while 240 give −1 and so none.
    if (n <= 240) return {};
    const int frames = 1 + (static_cast<int>(n) - winLength) / hopLength;
    std::vector<std::vector<float>> bands(static_cast<std::size_t>(nMels),
                                          std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<float> power(binCount);
    for (int i = 0; i < frames; ++i) {
        const std::size_t start = static_cast<std::size_t>(hopLength) * static_cast<std::size_t>(i);
        float* in = fft_.input();
        std::fill_n(in, nFFT, 0.0f);
        // The bound on n matters for inputs under 400 samples, whose single frame keeps zeros at
        // the end. The window fills inputs 0 to 399 here, not the middle of the frame.
        for (std::size_t j = 0; j < static_cast<std::size_t>(winLength) && start + j < n; ++j)
            in[j] = audio[start + j] * hannWindow_[j];
        fft_.execute();
        fft_.powerSpectrum(power.data());
        for (int m = 0; m < nMels; ++m) {
            const auto& row = melFilterbank_[static_cast<std::size_t>(m)];
            const std::size_t count = std::min(row.size(), power.size());
            float energy = 0.0f;
            for (std::size_t k = 0; k < count; ++k) energy += row[k] * power[k];
            // A floor, not an added guard: silence gives ln(1e-10) ≈ −23.03 here against −16.64 on
            // the flat route, so the two outputs are not interchangeable.
            bands[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)] = std::log(std::max(energy, 1e-10f));
        }
    }
    MatrixResult result;
    result.mel.push_back(std::move(bands));
    result.melLength = frames;
    return result;
}

}  // namespace brenvo
