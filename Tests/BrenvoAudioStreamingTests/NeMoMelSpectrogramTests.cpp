/*
 * Tests the log-mel front end through its three entry points: computeFlat (band-major, centred
 * frames), computeFlatTransposed (frame-major, whole hops only) and compute (uncentred, nested
 * vectors). Frame counts, window and filterbank values are compared with numbers worked out by
 * hand. Other tests compare outputs with each other, bit for bit, because a stream and a whole
 * recording have to agree. The last one compares speech with a slow double-precision calculation
 * written here. The common geometry is 16 kHz audio, a hop of 160 samples, a window of 400 and a
 * transform of 512.
 */
#include "BrenvoAudio/ASR/Streaming/NeMoMelSpectrogram.h"

#include "TestSupport/AudioFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace brenvo {
namespace {

// An independent double-precision rendering of the same features: exact 2π, the Slaney scale from
// its definition, a direct DFT. Band-major, as computeFlat lays them out.
std::vector<double> referenceFeatures(const std::vector<float>& audio, double lastSample) {
    // Puts 256 zeros on both sides so that frame i is centred on sample 160 × i. The first sample
    // is pre-emphasised against the last sample of the preceding audio, which the caller passes
    // in.
    const std::size_t n = audio.size();
    std::vector<double> y(n + 512, 0.0);
    for (std::size_t i = 0; i < n; ++i) y[256 + i] = audio[i] - 0.97 * (i == 0 ? lastSample : audio[i - 1]);

    // Symmetric Hann window: dividing by 399 makes both end points zero.
    std::vector<double> window(400);
    for (int i = 0; i < 400; ++i) window[i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / 399.0));

    // Linear below 1000 Hz, which is mel 15, and logarithmic above it: 8000 Hz gives 15 + ln 8 /
    // (ln 6.4 / 27) ≈ 45.2456. toHz is the exact inverse and switches at the same point.
    auto toMel = [](double f) {
        return f < 1000 ? f * 3.0 / 200.0 : 15.0 + std::log(f / 1000.0) / (std::log(6.4) / 27);
    };
    auto toHz = [](double m) { return m < 15 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15.0) * std::log(6.4) / 27); };
    // 128 triangles need 130 edges, since neighbours share them: filter m rises from point m to m
    // + 1 and falls to m + 2.
    std::vector<double> points(130);
    for (int i = 0; i < 130; ++i) points[i] = toHz(toMel(8000.0) * i / 129.0);
    std::vector<std::vector<double>> filters(128, std::vector<double>(257, 0.0));
    for (int m = 0; m < 128; ++m) {
        for (int k = 0; k < 257; ++k) {
            // Bins are 16000 / 512 = 31.25 Hz apart, and 257 of them reach 8000 Hz.
            const double f = 31.25 * k;
            const double rising = (f - points[m]) / (points[m + 1] - points[m]);
            const double falling = (points[m + 2] - f) / (points[m + 2] - points[m + 1]);
            // The smaller of the two slopes forms the triangle, and the maximum with 0 cuts it off
            // outside its edges. The factor 2 / width gives each triangle the same area, so wide
            // filters are not louder.
            filters[m][k] = std::max(0.0, std::min(rising, falling)) * 2.0 / (points[m + 2] - points[m]);
        }
    }

    std::vector<double> cosTable(512), sinTable(512);
    for (int i = 0; i < 512; ++i) {
        cosTable[i] = std::cos(2.0 * std::numbers::pi * i / 512.0);
        sinTable[i] = std::sin(2.0 * std::numbers::pi * i / 512.0);
    }
    // Counts the 400-sample windows that fit into n + 512 padded samples: (n + 512 - 400) / 160 +
    // 1. For n = 2560 that is 2672 / 160 = 16, plus 1, so 17.
    const int frames = static_cast<int>((n + 112) / 160) + 1;
    std::vector<double> out(128 * static_cast<std::size_t>(frames));
    std::vector<double> frame(512), power(257);
    for (int i = 0; i < frames; ++i) {
        std::fill(frame.begin(), frame.end(), 0.0);
        // The window sits in the middle of the transform, (512 - 400) / 2 = 56 samples in. The
        // last frame can reach past the padded signal: with n = 48, frame 1 would read up to index
        // 615 of 560 values. The loop stops there and the rest stays zero.
        for (int j = 0; j < 400 && 160 * i + 56 + j < static_cast<int>(n + 512); ++j)
            frame[56 + j] = y[160 * i + 56 + j] * window[j];
        for (int k = 0; k < 257; ++k) {
            double re = 0, im = 0;
            for (int t = 0; t < 512; ++t) {
                // The tables hold one full turn, so the angle index k × t is reduced modulo 512.
                re += frame[t] * cosTable[(k * t) % 512];
                im -= frame[t] * sinTable[(k * t) % 512];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < 128; ++m) {
            double energy = 0;
            for (int k = 0; k < 257; ++k) energy += filters[m][k] * power[k];
            // The guard 2^-24 keeps the logarithm finite for silent bands, and the result is
            // stored band after band.
            out[static_cast<std::size_t>(m) * frames + i] = std::log(energy + std::ldexp(1.0, -24));
        }
    }
    return out;
}

TEST(NeMoMelSpectrogram, FrameCountsOfTheThreeEntryPoints) {
    NeMoMelSpectrogram mel;
    // Band-major: the chunk sizes of the cache-aware recogniser, and the smallest inputs.
    const std::pair<std::size_t, int> flat[] = {{2560, 17}, {10080, 64}, {50928, 320}, {1, 1},
                                                {0, 1},     {47, 1},     {48, 2}};
    for (const auto& [samples, frames] : flat) {
        const auto out = mel.computeFlat(std::vector<float>(samples, 0.25f), 0.0f);
        EXPECT_EQ(out.melLength, frames) << samples;
        EXPECT_EQ(out.numFrames, frames) << samples;
        EXPECT_EQ(out.mel.size(), 128u * static_cast<std::size_t>(frames)) << samples;
    }
    // Frame-major: whole hops only; under one hop, one frame of zeros with length 0.
    const auto tooShort = mel.computeFlatTransposed(std::vector<float>(159, 0.25f), 0.0f);
    EXPECT_EQ(tooShort.melLength, 0);
    EXPECT_EQ(tooShort.numFrames, 1);
    // The placeholder frame holds plain zeros, not the log guard that silence would give, so
    // callers have to go by melLength.
    EXPECT_EQ(tooShort.mel, std::vector<float>(128, 0.0f));
    const std::pair<std::size_t, int> transposed[] = {{160, 1}, {319, 1}, {2560, 16}, {16000, 100}};
    for (const auto& [samples, frames] : transposed) {
        const auto out = mel.computeFlatTransposed(std::vector<float>(samples, 0.25f), 0.0f);
        EXPECT_EQ(out.melLength, frames) << samples;
        EXPECT_EQ(out.numFrames, frames) << samples;
        EXPECT_EQ(out.mel.size(), 128u * static_cast<std::size_t>(frames)) << samples;
    }
    // Uncentred: nothing up to 240 samples, then one frame until a second hop fits.
    EXPECT_TRUE(mel.compute(std::vector<float>(240, 0.25f)).mel.empty());
    EXPECT_EQ(mel.compute(std::vector<float>(240, 0.25f)).melLength, 0);
    // A second frame needs 400 + 160 = 560 samples; between 241 and 399 samples one frame is
    // returned although its window is not full. For 16000 samples, 15600 / 160 = 97 whole hops
    // plus 1 gives 98.
    const std::pair<std::size_t, int> uncentred[] = {{241, 1}, {559, 1}, {560, 2}, {16000, 98}};
    for (const auto& [samples, frames] : uncentred) {
        const auto out = mel.compute(std::vector<float>(samples, 0.25f));
        EXPECT_EQ(out.melLength, frames) << samples;
        ASSERT_EQ(out.mel.size(), 1u);
        ASSERT_EQ(out.mel[0].size(), 128u);
        for (const auto& row : out.mel[0]) EXPECT_EQ(row.size(), static_cast<std::size_t>(frames));
    }
}

TEST(NeMoMelSpectrogram, WindowAndFilterbankValues) {
    NeMoMelSpectrogram mel;
    const auto window = mel.getHannWindow();
    ASSERT_EQ(window.size(), 400u);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[399], 0.0f);
    EXPECT_NEAR(window[1], 6.2e-5f, 1e-6f);
    EXPECT_NEAR(window[199], 0.9999845f, 1e-6f);
    // With an even length the peak falls between the two middle samples, so they are equal and
    // just below 1.
    EXPECT_EQ(window[199], window[200]);
    // The periodic form divides by 4 instead of 3; the symmetric one would give 0, 0.75, 0.75, 0.
    const auto periodic = NeMoMelSpectrogram::createHannWindow(4, true);
    ASSERT_EQ(periodic.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(periodic[i], (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f})[i], 1e-6f);
    EXPECT_TRUE(NeMoMelSpectrogram::createHannWindow(0, false).empty());

    EXPECT_NEAR(NeMoMelSpectrogram::hertzToMel(8000.0f), 45.2456f, 1e-3f);
    // 3000 Hz lies above the 1000 Hz switch, so the logarithmic branch is used in both directions.
    EXPECT_NEAR(NeMoMelSpectrogram::melToHertz(NeMoMelSpectrogram::hertzToMel(3000.0f)), 3000.0f, 0.01f);

    const auto filters = mel.getFilterbank();
    ASSERT_EQ(filters.size(), 128u);
    for (const auto& row : filters) {
        ASSERT_EQ(row.size(), 257u);
        EXPECT_GT(*std::max_element(row.begin(), row.end()), 0.0f);  // no filter is all zero
    }
    // Filter 0 has one weight, at 31.25 Hz.
    for (int k = 0; k < 257; ++k) {
        if (k == 1) {
            // The filter's edges are 0, 23.38 and 46.77 Hz. At 31.25 Hz the falling slope is
            // (46.77 - 31.25) / 23.38 ≈ 0.664, and times 2 / 46.77 this gives 0.02838.
            EXPECT_NEAR(filters[0][k], 0.02838f, 2e-5f);
        } else {
            EXPECT_EQ(filters[0][k], 0.0f) << k;
        }
    }
    // Filter 127 spans bins 244 … 255 and peaks at bin 250; bin 256 is zero within float precision.
    const auto& top = filters[127];
    for (int k = 0; k < 244; ++k) EXPECT_EQ(top[k], 0.0f) << k;
    for (int k = 244; k <= 255; ++k) EXPECT_GT(top[k], 0.0f) << k;
    // The filter's edges lie near 7623, 7810 and 8000 Hz, which are bins 243.9, 249.9 and 256, so
    // bin 250 is the closest to the top.
    EXPECT_EQ(std::max_element(top.begin(), top.end()) - top.begin(), 250);
    EXPECT_LT(std::abs(top[256]), 1e-4f * top[250]);
    // The flat copy is the same filterbank row-major.
    EXPECT_EQ(mel.melFilterbankFlat()[5 * 257 + 17], filters[5][17]);
    EXPECT_EQ(mel.melFilterbankFlat()[127 * 257 + 250], filters[127][250]);
}

TEST(NeMoMelSpectrogram, ZeroInputGivesTheLogGuardEverywhere) {
    NeMoMelSpectrogram mel;
    // This is 2^-24, so the result is -24 × ln 2. The comparison below is exact, which requires
    // silent bands to have an energy of exactly zero.
    const float guard = std::log(5.9604645e-8f);  // ≈ −16.635532
    EXPECT_NEAR(guard, -16.635532f, 1e-5f);
    for (const auto& values :
         {mel.computeFlat(std::vector<float>(2560, 0.0f), 0.0f).mel,
          mel.computeFlatTransposed(std::vector<float>(1600, 0.0f), 0.0f).mel, mel.computeFlat({}, 0.0f).mel}) {
        ASSERT_FALSE(values.empty());
        for (float v : values) ASSERT_EQ(v, guard);
    }
    const auto uncentred = mel.compute(std::vector<float>(1600, 0.0f));
    for (const auto& row : uncentred.mel[0]) {
        // The uncentred path has a different floor, ln(1e-10), so silence does not look the same
        // in its output as in the other two.
        for (float v : row) ASSERT_NEAR(v, -23.025851f, 1e-5f);
    }
}

TEST(NeMoMelSpectrogram, CarriedSampleChangesOnlyTheFirstPreEmphasisedValue) {
    NeMoMelSpectrogram mel;
    std::vector<float> chunk(2560);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto plain = mel.computeFlat(chunk, 0.0f);
    // The first sample of the chunk is 0, so the first pre-emphasised value moves from 0 to -0.97
    // × 0.8 = -0.776 and no other value changes.
    const auto carried = mel.computeFlat(chunk, 0.8f);
    const int frames = plain.numFrames;
    // Sample 0 lies in frames 0 and 1 (frames are centred every 160 samples, 400 wide).
    for (int m = 0; m < 128; ++m) {
        for (int i = 0; i < frames; ++i) {
            const float a = plain.mel[m * frames + i], b = carried.mel[m * frames + i];
            if (i >= 2) {
                ASSERT_EQ(a, b) << m << "," << i;
            }
        }
    }
    EXPECT_NE(plain.mel[0], carried.mel[0]);
    // Frame-major output is the band-major one transposed, over the full frames.
    const auto transposed = mel.computeFlatTransposed(chunk, 0.8f);
    // The frame-major result has 2560 / 160 = 16 frames and the band-major one 17, so the last
    // band-major frame has no partner here.
    for (int i = 0; i < transposed.numFrames; ++i) {
        for (int m = 0; m < 128; ++m)
            ASSERT_EQ(transposed.mel[i * 128 + m], carried.mel[m * frames + i]) << i << "," << m;
    }
}

// Streaming converts short chunks and the whole-recording path one long buffer; both must give the
// same bits for the same frame, whatever the buffer length or the processor.
TEST(NeMoMelSpectrogram, FramesDoNotDependOnHowMuchAudioIsConvertedWithThem) {
    std::vector<float> audio(64000);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same noise in every
        // run. The upper 24 bits fit a float exactly, and the added noise stays between -0.025 and
        // 0.025.
        noise = noise * 1664525u + 1013904223u;
        const float t = static_cast<float>(i) / 16000.0f;
        audio[i] = 0.4f * std::sin(2000.0f * t * t) + 0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
    NeMoMelSpectrogram mel;
    const auto whole = mel.computeFlat(audio);
    const auto wholeFrames = mel.computeFlatTransposed(audio);
    for (const std::size_t pieceLength : {1600u, 4000u, 16000u, 17760u, 48000u}) {
        // Starts at 160 so that a preceding sample exists to carry over. The piece lengths are all
        // multiples of 160, so each start is one too and the piece's frames fall on frames of the
        // whole recording.
        for (std::size_t start = 160; start + pieceLength <= audio.size(); start += 3 * pieceLength + 320) {
            const std::span<const float> piece(audio.data() + start, pieceLength);
            const auto part = mel.computeFlat(piece, audio[start - 1]);
            const auto partFrames = mel.computeFlatTransposed(piece, audio[start - 1]);
            const int offset = static_cast<int>(start / 160);
            // Frames whose 400-sample window lies wholly inside the piece.
            for (int j = 2; 160 * j + 200 <= static_cast<int>(pieceLength); ++j) {
                for (int m = 0; m < 128; ++m) {
                    ASSERT_EQ(part.mel[m * part.numFrames + j], whole.mel[m * whole.numFrames + offset + j])
                        << pieceLength << " from " << start << ", frame " << j << ", band " << m;
                    if (j < partFrames.numFrames) {
                        ASSERT_EQ(partFrames.mel[j * 128 + m], wholeFrames.mel[(offset + j) * 128 + m])
                            << pieceLength << " from " << start << ", frame " << j << ", band " << m;
                    }
                }
            }
        }
    }
}

TEST(NeMoMelSpectrogram, SpeechMatchesAnIndependentDoublePrecisionReference) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeSpeech(dir.path(), "speech", "the quick brown fox", {.sampleRate = 16000});
    std::vector<float> audio = testsupport::soxSamples(file, 16000);
    // Makes sure that real speech was produced, at least half a second, before anything is
    // compared.
    ASSERT_GT(audio.size(), 8000u);
    // Limits the cost of the direct transform, which takes 257 × 512 steps for each of up to 101
    // frames.
    audio.resize(std::min<std::size_t>(audio.size(), 16000));

    NeMoMelSpectrogram mel;
    const auto ours = mel.computeFlat(audio, 0.1f);
    const auto reference = referenceFeatures(audio, 0.1f);
    // Must hold before the loop, which indexes our values by the size of the reference.
    ASSERT_EQ(ours.mel.size(), reference.size());
    // Tolerance: 2e-3 in the natural log of every band energy (0.2 % of the energy).
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::abs(ours.mel[i] - reference[i]));
    EXPECT_LT(worst, 2e-3);
}

}  // namespace
}  // namespace brenvo
