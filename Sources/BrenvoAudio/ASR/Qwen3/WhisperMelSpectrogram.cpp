/*
 * Turns 16 kHz audio into a normalised log-mel spectrogram, one row per mel band and one column
 * per hop. The constructor prepares the window, the filterbank, the cosine and sine tables and the
 * scratch buffers. For each block of frames, compute then windows and folds the samples,
 * multiplies them by the tables, forms the power spectrum and takes the logarithm of the mel sums;
 * a last step scales the whole result by its maximum. The scratch buffers are members that each
 * block overwrites, so one object must not run compute on two threads at once.
 */
#include "BrenvoAudio/ASR/Qwen3/WhisperMelSpectrogram.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/ML/EngineThreads.h"

namespace brenvo {
namespace {

constexpr std::size_t halfBins = 101;  // bins 0…100
// Inputs left after folding a 400-sample frame about its middle. Even samples 0, 2, …, 200 give
// 101 cosine inputs; the sine is zero at samples 0 and 200, which leaves 99. Odd samples 1, 3, …,
// 199 give 100 for both.
constexpr std::size_t evenCount = 101, oddCount = 100, evenSinCount = 99;

}  // namespace

// The literals 400 and 128 must agree with nFFT_, numBins_ and nMels_, which index these arrays
// here and in compute.
WhisperMelSpectrogram::WhisperMelSpectrogram()
    : hannWindow_(createPeriodicHannWindow(400)),
      melFilterbankFlat_(createMelFilterbank(400, 128, 16000, 0.0f, 8000.0f)) {
    const auto bins = static_cast<std::size_t>(numBins_);
    const auto mels = static_cast<std::size_t>(nMels_);
    melFirstBin_.assign(mels, 0);
    melLastBin_.assign(mels, 0);
    for (std::size_t m = 0; m < mels; ++m) {
        const float* row = melFilterbankFlat_.data() + m * bins;
        // The non-zero weights lie in the half-open range first ..< last. A row of zeros gives
        // first = last = bins, an empty range. Row 0 is one: its triangle spans 0 to about 28 Hz,
        // but bins lie 40 Hz apart and its weight at 0 Hz is zero.
        std::size_t first = 0;
        while (first < bins && row[first] == 0.0f) ++first;
        std::size_t last = bins;
        while (last > first && row[last - 1] == 0.0f) --last;
        melFirstBin_[m] = static_cast<int>(first);
        melLastBin_[m] = static_cast<int>(last);
    }

    // angle = (k × c) × n with c = −2π/400 in single precision, as the full tables would hold.
    const float c = static_cast<float>(-2.0 * M_PI / 400.0);
    const auto angle = [c](std::size_t k, std::size_t n) {
        return (static_cast<float>(k) * c) * static_cast<float>(n);
    };
    cosEven_.resize(halfBins * evenCount);
    cosOdd_.resize(halfBins * oddCount);
    sinEven_.resize(halfBins * evenSinCount);
    sinOdd_.resize(halfBins * oddCount);
    for (std::size_t k = 0; k < halfBins; ++k) {
        for (std::size_t j = 0; j < evenCount; ++j) cosEven_[k * evenCount + j] = std::cos(angle(k, 2 * j));
        for (std::size_t j = 0; j < oddCount; ++j) {
            cosOdd_[k * oddCount + j] = std::cos(angle(k, 2 * j + 1));
            sinOdd_[k * oddCount + j] = std::sin(angle(k, 2 * j + 1));
        }
        // Column j belongs to sample 2j + 2, because sample 0 is left out; compute stores its even
        // differences with the same shift.
        for (std::size_t j = 0; j < evenSinCount; ++j) sinEven_[k * evenSinCount + j] = std::sin(angle(k, 2 * j + 2));
    }

    // Sized for a full block. A shorter last block uses the front of each buffer, and the
    // bin-major ones are then packed with that shorter length as their stride.
    const auto block = static_cast<std::size_t>(framesPerBlock);
    evenSums_.resize(block * evenCount);
    oddSums_.resize(block * oddCount);
    evenDiffs_.resize(block * evenSinCount);
    oddDiffs_.resize(block * oddCount);
    cosEvenOut_.resize(halfBins * block);
    cosOddOut_.resize(halfBins * block);
    sinEvenOut_.resize(halfBins * block);
    sinOddOut_.resize(halfBins * block);
    powerSpec_.resize(bins * block);
}

std::vector<float> WhisperMelSpectrogram::createPeriodicHannWindow(int length) {
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
    for (int n = 0; n < length; ++n) {
        // Dividing by length rather than length − 1 makes the window periodic: for 400 it is 0 at
        // n = 0 and peaks at n = 200, and the closing zero would fall at n = 400, outside the
        // window.
        window[static_cast<std::size_t>(n)] =
            0.5f * (1.0f - std::cos(static_cast<float>(n) * 6.283185f / static_cast<float>(length)));
    }
    return window;
}

std::vector<float> WhisperMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                              float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> freqs(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        freqs[static_cast<std::size_t>(k)] =
            static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    }
    // The logarithmic mel formula over the whole range (no linear part below 1 kHz).
    const auto hzToMel = [](float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); };
    const auto melToHz = [](float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); };
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // Triangle m rises from edge m to edge m + 1 and falls to edge m + 2, so 128 bands need 130
    // edges. They are evenly spaced in mel, and so grow wider apart in hertz.
    const int points = nMels + 2;
    std::vector<float> hz(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        const float m = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(points - 1);
        hz[static_cast<std::size_t>(i)] = melToHz(m);
    }
    std::vector<float> widths(static_cast<std::size_t>(points - 1));
    for (int i = 0; i + 1 < points; ++i) {
        widths[static_cast<std::size_t>(i)] = hz[static_cast<std::size_t>(i + 1)] - hz[static_cast<std::size_t>(i)];
    }
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const auto mi = static_cast<std::size_t>(m);
        const float norm = 2.0f / (hz[mi + 2] - hz[mi]);  // equal area per triangle
        for (int k = 0; k < bins; ++k) {
            const float f = freqs[static_cast<std::size_t>(k)];
            // The two slopes cross at the peak, where both are 1. Outside the triangle one of them
            // is negative, so the smaller one, clamped at 0, gives the weight.
            const float lower = (f - hz[mi]) / widths[mi];
            const float upper = (hz[mi + 2] - f) / widths[mi + 1];
            const float weight = std::max(0.0f, std::min(upper, lower));
            weights[mi * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] = weight * norm;
        }
    }
    return weights;
}

std::vector<std::vector<float>> WhisperMelSpectrogram::compute(const std::vector<float>& audio) {
    // OpenBLAS splits a product among its threads, and a different split can change the last bits:
    // the engine's thread count must be in force before the first product, not only from the first
    // model call on (else the same audio converted before and after a model load differs).
    platform::ml::engineThreadCount();
    const std::size_t total = audio.size();
    const auto hop = static_cast<std::size_t>(hopLength_);
    // Audio shorter than one hop gives an empty outer vector, not a set of empty mel rows.
    if (total < hop) return {};
    const std::size_t frames = total / hop;  // no centring: frame 0 starts at sample 0
    const auto n = static_cast<std::size_t>(nFFT_);
    const auto bins = static_cast<std::size_t>(numBins_);
    const auto mels = static_cast<std::size_t>(nMels_);
    constexpr float floorValue = 1e-10f;
    constexpr float largest = std::numeric_limits<float>::max();

    std::vector<std::vector<float>> output(mels, std::vector<float>(frames));
    float window[400];

    for (std::size_t first = 0; first < frames; first += framesPerBlock) {
        const std::size_t block = std::min<std::size_t>(framesPerBlock, frames - first);

        // Fold each windowed frame: sums w[n] + w[400 − n] meet the cosines, differences the sines.
        for (std::size_t b = 0; b < block; ++b) {
            const std::size_t start = (first + b) * hop;
            const std::size_t valid = start < total ? std::min(n, total - start) : 0;
            for (std::size_t i = 0; i < valid; ++i) window[i] = audio[start + i] * hannWindow_[i];
            // A frame that reaches past the end of the audio is completed with zeros; this also
            // wipes what the previous frame left in the window.
            std::fill(window + valid, window + n, 0.0f);
            float* es = evenSums_.data() + b * evenCount;
            float* os = oddSums_.data() + b * oddCount;
            float* ed = evenDiffs_.data() + b * evenSinCount;
            float* od = oddDiffs_.data() + b * oddCount;
            // Samples 0 and 200 are their own mirrors, so they enter the cosine sums once and the
            // sine sums not at all.
            es[0] = window[0];
            es[100] = window[200];
            for (std::size_t j = 1; j < 100; ++j) {
                // Pairs sample 2 with 398 at j = 1, and 198 with 202 at j = 99.
                es[j] = window[2 * j] + window[n - 2 * j];
                ed[j - 1] = window[2 * j] - window[n - 2 * j];
            }
            for (std::size_t j = 0; j < 100; ++j) {
                // Pairs sample 1 with 399 at j = 0, and 199 with 201 at j = 99.
                os[j] = window[2 * j + 1] + window[n - 2 * j - 1];
                od[j] = window[2 * j + 1] - window[n - 2 * j - 1];
            }
        }

        // out[k][b] = Σ_j table[k][j] × folded[b][j]: bins 0…100, bin-major.
        const auto product = [block](const std::vector<float>& table, const std::vector<float>& folded,
                                     std::size_t width, std::vector<float>& out) {
            // The folded frames are stored one per row, hence the transpose. A beta of 0
            // overwrites the output, so values from the previous block do not leak in.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(halfBins), static_cast<int>(block),
                        static_cast<int>(width), 1.0f, table.data(), static_cast<int>(width), folded.data(),
                        static_cast<int>(width), 0.0f, out.data(), static_cast<int>(block));
        };
        product(cosEven_, evenSums_, evenCount, cosEvenOut_);
        product(cosOdd_, oddSums_, oddCount, cosOddOut_);
        product(sinEven_, evenDiffs_, evenSinCount, sinEvenOut_);
        product(sinOdd_, oddDiffs_, oddCount, sinOddOut_);

        // Bin k = even + odd part; bin 200 − k = even − odd part (the sine's sign drops out in the square).
        for (std::size_t k = 0; k < halfBins; ++k) {
            const float* ce = cosEvenOut_.data() + k * block;
            const float* co = cosOddOut_.data() + k * block;
            const float* se = sinEvenOut_.data() + k * block;
            const float* so = sinOddOut_.data() + k * block;
            float* low = powerSpec_.data() + k * block;
            for (std::size_t b = 0; b < block; ++b) {
                const float re = ce[b] + co[b];
                const float im = se[b] + so[b];
                low[b] = re * re + im * im;
            }
            if (k == 100) continue;  // bin 100 is its own mirror
            // Going from bin k to 200 − k multiplies the cosine of sample n by (−1)^n, so only the
            // odd samples change sign. The products for bin 30 thus also give bin 170, which
            // halves the matrix work.
            float* high = powerSpec_.data() + (200 - k) * block;
            for (std::size_t b = 0; b < block; ++b) {
                const float re = ce[b] - co[b];
                const float im = se[b] - so[b];
                high[b] = re * re + im * im;
            }
        }

        // Mel rows as weighted sums of the few power rows under each triangle, then log10.
        for (std::size_t m = 0; m < mels; ++m) {
            float* row = output[m].data() + first;
            std::fill(row, row + block, 0.0f);
            const float* weights = melFilterbankFlat_.data() + m * bins;
            for (auto k = static_cast<std::size_t>(melFirstBin_[m]); k < static_cast<std::size_t>(melLastBin_[m]);
                 ++k) {
                const float w = weights[k];
                const float* power = powerSpec_.data() + k * block;
                for (std::size_t b = 0; b < block; ++b) row[b] += w * power[b];
            }
            for (std::size_t b = 0; b < block; ++b) {
                // Keeps the logarithm finite: a zero sum, as from silence or an empty band,
                // becomes 1e-10 and then −10, and a sum that overflowed to infinity becomes the
                // largest float.
                const float low = row[b] < floorValue ? floorValue : row[b];
                row[b] = low > largest ? largest : low;
            }
            for (std::size_t b = 0; b < block; ++b) row[b] = std::log10(row[b]);
        }
    }

    // Eight independent running maxima, so the scan vectorises.
    float lanes[8];
    std::fill(lanes, lanes + 8, -largest);
    for (const auto& row : output) {
        const std::size_t whole = row.size() / 8 * 8;
        for (std::size_t i = 0; i < whole; i += 8) {
            for (std::size_t l = 0; l < 8; ++l) lanes[l] = row[i + l] > lanes[l] ? row[i + l] : lanes[l];
        }
        // The values left over after the last group of eight go to lane 0; the lanes are merged
        // below, so it does not matter which one takes them.
        for (std::size_t i = whole; i < row.size(); ++i) lanes[0] = row[i] > lanes[0] ? row[i] : lanes[0];
    }
    // The maximum covers all bands and frames, so the scaling depends on the whole input:
    // converting a recording in pieces can give other values than converting it at once.
    const float globalMax = *std::max_element(lanes, lanes + 8);
    const float lowest = globalMax - 8.0f;  // eight decades below the loudest value
    for (auto& row : output) {
        // With a maximum of 0, values run from −8 to 0 and map to −1 to 1. Pure silence is −10
        // throughout, lies above its own limit of −18, and becomes −1.5.
        for (float& value : row) value = (std::max(value, lowest) + 4.0f) / 4.0f;
    }
    return output;
}

}  // namespace brenvo
