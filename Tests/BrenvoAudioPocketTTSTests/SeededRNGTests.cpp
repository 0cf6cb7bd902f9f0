#include "BrenvoAudio/TTS/PocketTTS/SeededRNG.h"

#include <gtest/gtest.h>

namespace {

using brenvo::SeededRNG;

// An independent reference: the published SplitMix64 as a running generator, and xoshiro256**
// written with the state in an array, as in its authors' reference code.
struct ReferenceSplitMix64 {
    uint64_t x;
    uint64_t next() {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

struct ReferenceXoshiro {
    uint64_t s[4];
    static uint64_t rotl(const uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    explicit ReferenceXoshiro(uint64_t seed) {
        ReferenceSplitMix64 seeder{seed};
        for (auto& word : s) word = seeder.next();
    }
    uint64_t next() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // A bounded draw in [0, bound) by Lemire's nearly divisionless method, on 32-bit words.
    uint32_t bounded32(uint32_t bound) {
        uint64_t m = uint64_t(uint32_t(next())) * bound;
        uint32_t low = uint32_t(m);
        if (low < bound) {
            const uint32_t threshold = uint32_t(-bound) % bound;
            while (low < threshold) {
                m = uint64_t(uint32_t(next())) * bound;
                low = uint32_t(m);
            }
        }
        return uint32_t(m >> 32);
    }
};

TEST(SeededRNG, SeedsWithThePublishedSplitMix64Outputs) {
    // The published first outputs of SplitMix64 from seed 1234567.
    EXPECT_EQ(SeededRNG(1234567).state(), (std::array<uint64_t, 4>{6457827717110365317ull, 3203168211198807973ull,
                                                                   9817491932198370423ull, 4593380528125082431ull}));
}

TEST(SeededRNG, MatchesTheReferenceWordsAndUniformDraws) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{42}, uint64_t{1234567}}) {
        SCOPED_TRACE(seed);
        SeededRNG words(seed);
        ReferenceXoshiro referenceWords(seed);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(words.next(), referenceWords.next()) << "word " << i;

        SeededRNG uniforms(seed);
        ReferenceXoshiro referenceUniforms(seed);
        for (int i = 0; i < 1000; ++i) {
            const float expected = float(double(referenceUniforms.bounded32((1u << 24) + 1)) / double(1u << 24));
            ASSERT_EQ(uniforms.nextUnitClosed(), expected) << "uniform " << i;
        }
        EXPECT_EQ(uniforms, SeededRNG(uniforms));  // copies continue alike
    }
}

TEST(SeededRNG, GoldenFirstWordOfSeedZero) {
    // Published xoshiro256** over the SplitMix64(0) state: a fixed value for the record.
    ReferenceXoshiro reference(0);
    EXPECT_EQ(SeededRNG(0).next(), reference.next());
    EXPECT_EQ(SeededRNG(0).state()[0], 0xE220A8397B1DCDAFull);  // SplitMix64(0)'s first output
}

TEST(SeededRNG, CopiesDrawTheSameSequence) {
    SeededRNG a(42);
    a.next();
    SeededRNG b = a;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.next(), b.next());
}

}  // namespace
