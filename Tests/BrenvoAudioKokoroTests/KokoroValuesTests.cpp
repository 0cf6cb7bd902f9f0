// Constants, errors, records, the multi-array pool and the post-processing filters.
#include "BrenvoAudio/TTS/Kokoro/KokoroSynthesisRecords.h"
#include "BrenvoAudio/TTS/Kokoro/MultiArrayPool.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "Platform/DSP/VectorOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using brenvo::AudioPostProcessor;
using brenvo::TtsConstants;
using brenvo::KokoroSynthesizer::MultiArrayPool;
using platform::ml::ArrayDataType;
using Variant = brenvo::ModelNames::TTS::Variant;

// An id is two letters, an underscore and at least one more character, with f or m as the second
// letter. Callers can rely on the order as well as the count, so inserting a voice shifts the
// indexes checked here.
TEST(TtsConstants, VoicesAreTheFiftyFourIdsInOrder) {
    const auto& voices = TtsConstants::availableVoices();
    ASSERT_EQ(voices.size(), 54u);
    EXPECT_EQ(voices.front(), "af_alloy");
    EXPECT_EQ(voices[1], "af_aoede");
    EXPECT_EQ(voices[3], "af_heart");
    EXPECT_EQ(voices.back(), "zm_yunyang");
    // The recommended voice must be in the list, and exactly once: a typo in either place gives 0,
    // a duplicate entry gives 2.
    EXPECT_EQ(std::count(voices.begin(), voices.end(), TtsConstants::recommendedVoice), 1);
    for (const auto& v : voices) {
        // The length check is an ASSERT because the lines below index into the id; a shorter
        // string must end the test before v[2] is read.
        ASSERT_GE(v.size(), 4u) << v;
        EXPECT_EQ(v[2], '_') << v;
        EXPECT_TRUE(v[1] == 'f' || v[1] == 'm') << v;
    }
    EXPECT_EQ(TtsConstants::audioSampleRate, 24000);
    // The guard is counted in frames, so it is multiplied by the samples per frame: 2400 samples,
    // which is 0.1 s at 24000 Hz.
    EXPECT_EQ(TtsConstants::shortVariantGuardFrameCount * TtsConstants::kokoroFrameSamples, 2400);
}

TEST(TtsConstants, DelimitersAndWhitespacePattern) {
    const auto& delimiters = TtsConstants::delimiterCharacters();
    EXPECT_EQ(delimiters.size(), 6u);
    for (char32_t c : {U'(', U')', U'[', U']', U'{', U'}'}) EXPECT_TRUE(delimiters.count(c));
    // Angle brackets and quotes must stay out of the set, although they also come in pairs.
    for (char32_t c : {U'<', U'>', U'"', U'\''}) EXPECT_FALSE(delimiters.count(c));
    // The pattern matches a whole run, not one character: space, tab, newline and space are
    // replaced together by a single space. A pattern for single characters would leave four
    // spaces.
    EXPECT_EQ(TtsConstants::whitespacePattern().replaceAll("a \t\n b", " "), "a b");
}

TEST(TTSErrorCases, DescribeThemselves) {
    EXPECT_STREQ(brenvo::TTSError::modelNotFound("kokoro_21_5s.mlmodelc").what(),
                 "Model kokoro_21_5s.mlmodelc not found");
    // An empty detail still leaves the prefix with its colon and trailing space.
    EXPECT_STREQ(brenvo::TTSError::downloadFailed("").what(), "Download failed: ");
    EXPECT_STREQ(brenvo::TTSError::corruptedModel("x").what(), "Model x is corrupted");
    EXPECT_STREQ(brenvo::TTSError::processingFailed("y").what(), "Processing failed: y");
}

TEST(SynthesisRecords, CapacitiesAndDiagnostics) {
    // The first number belongs to the five-second variant and the second to the fifteen-second
    // one. With 200 above 100, choosing by size would fail one of the checks below: the maximum
    // gives 200 for the long variant, the minimum gives 100 for the short one.
    const brenvo::KokoroSynthesizer::TokenCapacities c{200, 100};
    EXPECT_EQ(c.capacity(Variant::fifteenSecond), 100);  // the long one, even when smaller
    EXPECT_EQ(c.capacity(Variant::fiveSecond), 200);
    brenvo::KokoroSynthesizer::Diagnostics d;
    d.variantFootprints[Variant::fiveSecond] = 10;
    d.lexiconEntryCount = 3;
    d.lexiconEstimatedBytes = 40;
    // The update returns a new record: the two byte counts come from the arguments, while the
    // footprints and both lexicon figures are carried over from d.
    const auto u = d.updating(8, 52);
    EXPECT_EQ(u.variantFootprints, d.variantFootprints);
    EXPECT_EQ(u.lexiconEntryCount, 3);
    EXPECT_EQ(u.lexiconEstimatedBytes, 40);
    EXPECT_EQ(u.audioSampleBytes, 8);
    EXPECT_EQ(u.outputWavBytes, 52);
    EXPECT_FALSE(brenvo::KokoroSynthesizer::SynthesisResult{}.diagnostics.has_value());
}

TEST(MultiArrayPool, RentRecycleAndPreallocate) {
    MultiArrayPool pool;
    // One array is put in the pool, so of the two rents that follow the first empties it and the
    // second has to allocate.
    pool.preallocate({1, 4}, ArrayDataType::int32, 1, false);
    auto first = pool.rent({1, 4}, ArrayDataType::int32, false);
    auto second = pool.rent({1, 4}, ArrayDataType::int32, false);
    EXPECT_FALSE(first.sharesStorageWith(second));  // the pooled one first, then a new one
    EXPECT_EQ(pool.pooledCount({1, 4}, ArrayDataType::int32), 0u);

    // A marker value is left in the first array so that the zero-filling rent further down has
    // something to clear.
    first.data<int32_t>()[2] = 7;
    // The order of these two calls decides what comes back: second ends on top of first, so it is
    // rented before it.
    pool.recycle(first, false);
    pool.recycle(second, false);
    auto again = pool.rent({1, 4}, ArrayDataType::int32, false);
    EXPECT_TRUE(again.sharesStorageWith(second));  // last in, first out
    // With second already out, this rent gets first, which still held the 7 at index 2; the true
    // flag makes the pool clear it before handing it over.
    auto zeroed = pool.rent({1, 4}, ArrayDataType::int32, true);
    EXPECT_TRUE(zeroed.sharesStorageWith(first));
    EXPECT_EQ(zeroed.data<int32_t>()[2], 0);

    for (int i = 0; i < 5; ++i) pool.recycle(platform::ml::MultiArray({2, 2}, ArrayDataType::float32), false);
    // The count passed to preallocate is a target, not an addition. Five arrays are already
    // pooled, which covers the 3 asked for, so the count stays 5 and does not become 8.
    pool.preallocate({2, 2}, ArrayDataType::float32, 3, false);
    EXPECT_EQ(pool.pooledCount({2, 2}, ArrayDataType::float32), 5u);
    pool.preallocate({2, 2}, ArrayDataType::float16, 2, true);
    // Raising the target from 2 to 5 adds the three missing arrays; adding five more would give 7.
    pool.preallocate({2, 2}, ArrayDataType::float16, 5, true);
    EXPECT_EQ(pool.pooledCount({2, 2}, ArrayDataType::float16), 5u);
    // A target below the present count does not shrink the pool.
    pool.preallocate({2, 2}, ArrayDataType::float16, 0, true);
    EXPECT_EQ(pool.pooledCount({2, 2}, ArrayDataType::float16), 5u);
}

// An array is found again by its exact shape and element type. A {1, 128} float32 array has as
// many elements as {128, 1} and as many bytes as an int32 array of the same shape, so neither the
// count nor the byte size would do as a key.
TEST(MultiArrayPool, KeysNeverMix) {
    MultiArrayPool pool;
    platform::ml::MultiArray wide({1, 128}, ArrayDataType::float32);
    pool.recycle(wide, false);
    EXPECT_FALSE(pool.rent({128, 1}, ArrayDataType::float32, false).sharesStorageWith(wide));
    EXPECT_FALSE(pool.rent({1, 128}, ArrayDataType::int32, false).sharesStorageWith(wide));
    // The two misses above must leave the pooled array in place, so the exact key still finds it.
    EXPECT_TRUE(pool.rent({1, 128}, ArrayDataType::float32, false).sharesStorageWith(wide));
}

TEST(MultiArrayPool, ZeroFillClearsEveryType) {
    for (ArrayDataType type : {ArrayDataType::float16, ArrayDataType::float32, ArrayDataType::float64,
                               ArrayDataType::int8, ArrayDataType::int32}) {
        MultiArrayPool pool;
        platform::ml::MultiArray a({3, 5}, type);
        // Filling with 3 gives nonzero contents in each of the types, so a clear that assumed the
        // wrong element width would leave some values behind.
        a.fill(3);
        pool.recycle(a, true);
        // Renting without a fill means the zeros have to come from the clear done in recycle.
        auto back = pool.rent({3, 5}, type, false);
        for (int64_t i = 0; i < back.count(); ++i) EXPECT_EQ(back.value(i), 0.0) << platform::ml::name(type);
    }
    platform::ml::MultiArray empty({0, 4}, ArrayDataType::float32);
    MultiArrayPool::zero(empty);  // nothing to clear
}

TEST(AudioPostProcessor, DeEsserCoefficientsAtTwentyFourKilohertz) {
    // The five numbers can be checked by hand. At 0 Hz the gain is (b0 + b1 + b2) / (1 + a1 + a2)
    // = 1.07225 / 1.07225 = 1, so lows pass. At half the sample rate it is (b0 - b1 + b2) / (1 -
    // a1 + a2) = 0.90218 / 1.27437 ≈ 0.708, which is -3 dB.
    const auto k = AudioPostProcessor::highShelfCoefficients(24000.0f, 6000.0f, -3.0f);
    EXPECT_NEAR(k.b0, 0.84139514f, 1e-6f);
    EXPECT_NEAR(k.b1, 0.0850316f, 1e-6f);
    EXPECT_NEAR(k.b2, 0.1458187f, 1e-6f);
    EXPECT_NEAR(k.a1, -0.1010604f, 1e-6f);
    EXPECT_NEAR(k.a2, 0.1733059f, 1e-6f);
    // At 0 dB the numerator and denominator coefficients coincide, so they cancel and the filter
    // has a gain of 1 at every frequency.
    const auto flat = AudioPostProcessor::highShelfCoefficients(24000.0f, 6000.0f, 0.0f);
    EXPECT_NEAR(flat.b0, 1.0f, 1e-6f);
    EXPECT_NEAR(flat.b1, flat.a1, 1e-6f);
    EXPECT_NEAR(flat.b2, flat.a2, 1e-6f);
}

TEST(AudioPostProcessor, FiltersFollowTheirRecurrences) {
    const std::vector<float> x{0.5f, -0.25f, 1.0f, 0.0f, 0.75f, -1.0f};
    // Rumble high-pass with alpha = RC / (RC + dt) at 80 Hz.
    std::vector<float> rumble = x;
    AudioPostProcessor::removeRumble(rumble, 24000.0f, 80.0f);
    // RC is 1 / (2π · 80) ≈ 0.001989 s and one sample lasts about 0.0000417 s, which gives alpha ≈
    // 0.97949.
    const float rc = 1.0f / (6.283185f * 80.0f);
    const float alpha = rc / (rc + 1.0f / 24000.0f);
    EXPECT_NEAR(alpha, 0.9794857f, 1e-6f);
    // The first sample is passed through, yet the remembered output starts at 0 and not at that
    // sample. So the second value is 0.97949 · (0 - 0.25 - 0.5) ≈ -0.7346.
    float prevIn = x[0], prevOut = 0.0f;
    EXPECT_EQ(rumble[0], x[0]);
    for (std::size_t i = 1; i < x.size(); ++i) {
        const float y = alpha * (prevOut + x[i] - prevIn);
        EXPECT_FLOAT_EQ(rumble[i], y);
        prevOut = y;
        prevIn = x[i];
    }
    // De-esser in transposed direct form II.
    std::vector<float> shelf = x;
    AudioPostProcessor::deEss(shelf, 24000.0f, 6000.0f, -3.0f);
    const auto k = AudioPostProcessor::highShelfCoefficients(24000.0f, 6000.0f, -3.0f);
    // Both state values start at zero, so the first output is just b0 · 0.5 ≈ 0.4207.
    float s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The order matters: y feeds both updates, and s1 must take the old s2 before the next
        // line overwrites it.
        const float y = k.b0 * x[i] + s1;
        s1 = s2 + k.b1 * x[i] - k.a1 * y;
        s2 = k.b2 * x[i] - k.a2 * y;
        EXPECT_FLOAT_EQ(shelf[i], y);
    }
    // 0 dB passes the signal through, up to rounding.
    std::vector<float> flat = x;
    AudioPostProcessor::deEss(flat, 24000.0f, 6000.0f, 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(flat[i], x[i], 1e-5f);
}

TEST(AudioPostProcessor, ConstantShortAndEmptySignals) {
    std::vector<float> constant(50, 0.3f);
    AudioPostProcessor::removeRumble(constant, 24000.0f, 80.0f);
    EXPECT_EQ(constant[0], 0.3f);
    // Exact equality holds here: the remembered output is 0 and equal neighbours cancel, so each
    // step yields alpha · 0. Only the passed-through first sample keeps its 0.3.
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);
    std::vector<float> smooth(50, 0.3f);
    // Smoothing keeps low frequencies, so a constant level must survive it, up to rounding.
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000.0f, 10000.0f);
    for (float v : smooth) EXPECT_NEAR(v, 0.3f, 1e-7f);

    // Two samples are enough for the rumble filter and the smoother, which both keep the first and
    // change the second; the rumble filter gives 0.97949 · (0.6 - 0.2) ≈ 0.392. The de-esser
    // leaves a signal this short as it is.
    std::vector<float> two{0.2f, 0.6f};
    auto rumbled = two, smoothed = two, shelved = two;
    AudioPostProcessor::removeRumble(rumbled, 24000.0f, 80.0f);
    AudioPostProcessor::smoothHighFrequencies(smoothed, 24000.0f, 10000.0f);
    AudioPostProcessor::deEss(shelved, 24000.0f, 6000.0f, -3.0f);
    EXPECT_EQ(rumbled[0], 0.2f);
    EXPECT_NE(rumbled[1], 0.6f);
    EXPECT_EQ(smoothed[0], 0.2f);
    EXPECT_NE(smoothed[1], 0.6f);
    EXPECT_EQ(shelved, two);

    // With no sample or just one, the whole chain leaves the signal alone even with de-essing and
    // smoothing requested.
    for (std::vector<float> tiny : {std::vector<float>{}, std::vector<float>{0.4f}}) {
        auto copy = tiny;
        AudioPostProcessor::applyTtsPostProcessing(copy, 24000.0f, -3.0f, true);
        EXPECT_EQ(copy, tiny);
    }
}

TEST(AudioPostProcessor, ChainRunsDeEssingOnlyForNegativeAmounts) {
    std::vector<float> x;
    for (int i = 0; i < 64; ++i) x.push_back(std::sin(0.9f * static_cast<float>(i)));
    auto rumbleOnly = x;
    AudioPostProcessor::removeRumble(rumbleOnly, 24000.0f, 80.0f);
    // De-essing depends on the amount being below zero. NaN compares false with zero, so it skips
    // the step just as 0 and a positive amount do, and no NaN reaches the samples.
    for (float amount : {0.0f, 2.0f, std::nanf("")}) {
        auto chained = x;
        AudioPostProcessor::applyTtsPostProcessing(chained, 24000.0f, amount, false);
        EXPECT_EQ(chained, rumbleOnly);
    }
    // The chain's order is rumble removal, de-essing, smoothing. Each step starts from the rounded
    // floats of the one before, so another order could not be relied on to give these exact
    // values.
    auto full = rumbleOnly;
    AudioPostProcessor::deEss(full, 24000.0f, 6000.0f, -3.0f);
    AudioPostProcessor::smoothHighFrequencies(full, 24000.0f, 10000.0f);
    auto chained = x;
    AudioPostProcessor::applyTtsPostProcessing(chained, 24000.0f, -3.0f, true);
    EXPECT_EQ(chained, full);
}

// The one-pass form gives the separate steps' values exactly (the same float operations in the
// same order) and their peak as maximumMagnitude, NaN included.
TEST(AudioPostProcessor, OnePassScalingAndFilteringMatchesTheSteps) {
    std::vector<float> wave;
    for (int i = 0; i < 200; ++i) wave.push_back(1.7f * std::sin(0.37f * static_cast<float>(i)));
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> samples;
        float divisor, amount;
    };
    // The cases cover a divisor that is zero or negative, which turns scaling off, amounts that
    // turn de-essing off, signals of zero, one, two and three samples, and NaN among the samples.
    const std::vector<Case> cases{{wave, 1.7f, -3.0f},
                                  {wave, 0.0f, -3.0f},
                                  {wave, -2.0f, -6.0f},
                                  {wave, 1.7f, 0.0f},
                                  {wave, 1.7f, nan},
                                  {{}, 2.0f, -3.0f},
                                  {{0.8f}, 2.0f, -3.0f},
                                  {{0.8f, -0.4f}, 2.0f, -3.0f},
                                  {{0.8f, nan, 0.1f}, 2.0f, -3.0f},
                                  {{nan, nan, nan}, 2.0f, -3.0f}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<float> steps = cases[c].samples;
        if (cases[c].divisor > 0.0f)
            for (float& v : steps) v /= cases[c].divisor;
        AudioPostProcessor::applyTtsPostProcessing(steps, 24000.0f, cases[c].amount, false);
        std::vector<float> onePass = cases[c].samples;
        // The buffer is changed in place and the peak comes back as the result. For the empty case
        // data() may be null, so the function must not read through it when the length is 0.
        const float peak = AudioPostProcessor::scaleAndPostProcess(onePass.data(), onePass.size(), 24000.0f,
                                                                   cases[c].divisor, cases[c].amount);
        ASSERT_EQ(onePass.size(), steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // NaN is unequal to itself, so EXPECT_EQ would fail on a correct result; such samples
            // are compared by kind.
            if (std::isnan(steps[i]))
                EXPECT_TRUE(std::isnan(onePass[i])) << "case " << c << " sample " << i;
            else
                EXPECT_EQ(onePass[i], steps[i]) << "case " << c << " sample " << i;
        }
        // The peak belongs to the filtered samples and not to the input, so it is measured after
        // the separate steps have run.
        const float expected = platform::dsp::maximumMagnitude(steps.data(), steps.size());
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(peak)) << "case " << c;
        else
            EXPECT_EQ(peak, expected) << "case " << c;
    }
}

}  // namespace
