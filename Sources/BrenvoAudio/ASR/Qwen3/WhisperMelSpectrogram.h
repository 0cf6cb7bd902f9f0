#pragma once
// The 128-bin log-mel spectrogram that the Qwen3 audio encoder expects, from 16 kHz mono samples:
// 400-sample periodic Hann frames every 160 samples (no centring), power spectrum by an explicit
// matrix DFT, an area-normalised mel filterbank (0–8 kHz), log10, an 8-decade floor below the
// maximum and (x + 4) / 4.
// Usage: WhisperMelSpectrogram mel; auto rows = mel.compute(samples);  // 128 rows × ⌊N / 160⌋ frames
// Thread-safety: not safe for concurrent calls on one instance (shared work buffers).
#include <vector>

namespace brenvo {

class WhisperMelSpectrogram {
public:
    WhisperMelSpectrogram();

    /// 128 rows (mel bins, low to high), one value per frame; empty for fewer than 160 samples.
    std::vector<std::vector<float>> compute(const std::vector<float>& audio);

    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int nMels() const { return nMels_; }
    int sampleRate() const { return sampleRate_; }
    const std::vector<float>& hannWindow() const { return hannWindow_; }
    /// 128 × 201 weights, row-major by mel bin.
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    static std::vector<float> createPeriodicHannWindow(int length);
    static std::vector<float> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin, float fMax);

private:
    // Frames go through the DFT in blocks, each block as a few matrix products.
    static constexpr int framesPerBlock = 500;

    int nFFT_ = 400;
    int hopLength_ = 160;
    int nMels_ = 128;
    int sampleRate_ = 16000;
    int numBins_ = 201;
    std::vector<float> hannWindow_;
    std::vector<float> melFilterbankFlat_;
    // The non-zero span [first, last) of every mel triangle: the filterbank is mostly zeros.
    std::vector<int> melFirstBin_;
    std::vector<int> melLastBin_;

    // DFT tables, folded by the symmetries of a real 400-point transform: frame sample n and
    // 400 − n share a cosine (and a negated sine), and bin k and 200 − k share every table value up
    // to the sign (−1)^n. So bins 0…100 over even and odd samples give all 201 bins.
    // Each table is [bins 0…100] × [its samples], row-major.
    std::vector<float> cosEven_;  // 101 × 101: n = 0, 2, …, 200
    std::vector<float> cosOdd_;   // 101 × 100: n = 1, 3, …, 199
    std::vector<float> sinEven_;  // 101 × 99:  n = 2, 4, …, 198
    std::vector<float> sinOdd_;   // 101 × 100: n = 1, 3, …, 199

    // Work buffers for one block, reused across calls.
    std::vector<float> evenSums_, oddSums_, evenDiffs_, oddDiffs_;        // block × 101 / 100 / 99 / 100
    std::vector<float> cosEvenOut_, cosOddOut_, sinEvenOut_, sinOddOut_;  // 101 × block each
    std::vector<float> powerSpec_;  // 201 × block (bin-major, so mel rows are plain vector sums)
};

}  // namespace brenvo
