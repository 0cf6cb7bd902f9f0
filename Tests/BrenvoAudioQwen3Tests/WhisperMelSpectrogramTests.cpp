#include "BrenvoAudio/ASR/Qwen3/WhisperMelSpectrogram.h"

#include "MelReference.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

std::size_t framesOf(const std::vector<std::vector<float>>& mel) {
    return mel.empty() ? 0 : mel[0].size();
}

TEST(WhisperMelSpectrogram, FrameCounts) {
    WhisperMelSpectrogram mel;
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {159, 0}, {160, 1}, {16000, 100}, {16159, 100}};
    for (const auto& [samples, frames] : cases) {
        const auto out = mel.compute(std::vector<float>(samples, 0.1f));
        EXPECT_EQ(framesOf(out), frames) << samples;
        if (frames > 0) {
            EXPECT_EQ(out.size(), 128u);
        }
    }
}

TEST(WhisperMelSpectrogram, SilenceIsTheFloorEverywhere) {
    WhisperMelSpectrogram mel;
    const auto out = mel.compute(std::vector<float>(1600, 0.0f));
    ASSERT_EQ(out.size(), 128u);
    // log10(1e-10) = -10 exactly, so every value is exactly (-10 + 4) / 4.
    for (const auto& row : out) {
        for (float v : row) ASSERT_EQ(v, -1.5f);
    }
}

TEST(WhisperMelSpectrogram, WindowAndFilterbankShape) {
    WhisperMelSpectrogram mel;
    ASSERT_EQ(mel.hannWindow().size(), 400u);
    EXPECT_EQ(mel.hannWindow()[0], 0.0f);
    EXPECT_FLOAT_EQ(mel.hannWindow()[200], 1.0f);
    const auto& bank = mel.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 128u * 201u);
    // Bin 0's triangle ends below 40 Hz, the first non-zero bin frequency.
    for (std::size_t k = 0; k < 201; ++k) EXPECT_EQ(bank[k], 0.0f);
    // The top bin reaches up to 8 kHz and has weight somewhere.
    float top = 0;
    for (std::size_t k = 0; k < 201; ++k) top += bank[127 * 201 + k];
    EXPECT_GT(top, 0.0f);
}

// On real speech the matrix DFT path agrees with an FFT-based reference in double precision.
// Tolerance: 2e-3 on the normalised scale (8e-3 decades, under 2% in power), which float
// rounding in the 400-term sums stays well inside.
TEST(WhisperMelSpectrogram, MatchesAnIndependentReferenceOnSpeech) {
    testsupport::TemporaryDirectory speechDir;
    const auto audio = testsupport::soxSamples(
        testsupport::makeSpeech(speechDir.path(), "speech", "The quick brown fox jumps over the lazy dog.",
                                {.sampleRate = 22050}),
        16000);
    ASSERT_GT(audio.size(), 16000u);
    WhisperMelSpectrogram mel;
    const auto ours = mel.compute(audio);
    const auto reference = qwen3test::referenceLogMel(audio);
    ASSERT_EQ(ours.size(), 128u);
    ASSERT_EQ(framesOf(ours), audio.size() / 160);
    ASSERT_EQ(framesOf(reference), framesOf(ours));
    float worst = 0;
    float ourMax = -100, ourMin = 100;
    for (std::size_t m = 0; m < 128; ++m) {
        for (std::size_t t = 0; t < framesOf(ours); ++t) {
            worst = std::max(worst, std::abs(ours[m][t] - reference[m][t]));
            ourMax = std::max(ourMax, ours[m][t]);
            ourMin = std::min(ourMin, ours[m][t]);
        }
    }
    EXPECT_LT(worst, 2e-3f);
    // The dynamic range is 8 decades below the maximum: (G - 8 + 4) / 4 at the bottom.
    EXPECT_GE(ourMin, ourMax - 2.0f - 1e-6f);
    // A second call on the same instance gives the same result (work buffers carry nothing).
    EXPECT_EQ(mel.compute(audio), ours);
}

}  // namespace
}  // namespace brenvo
