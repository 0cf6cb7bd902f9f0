/*
 * Expands one 64-bit seed into four state words, then steps that state to give raw words or floats
 * in a closed unit range, where both 0 and 1 can occur.
 */
#include "BrenvoAudio/TTS/PocketTTS/SeededRNG.h"

namespace brenvo {

namespace {

constexpr uint64_t rotl(uint64_t value, int shift) {
    return (value << shift) | (value >> (64 - shift));
}

}  // namespace

SeededRNG::SeededRNG(uint64_t seed) : state_{} {
    for (uint64_t i = 1; i <= 4; ++i) {
        const uint64_t x = seed + i * 0x9E3779B97F4A7C15ull;
        uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state_[i - 1] = z ^ (z >> 31);
    }
}

uint64_t SeededRNG::next() {
    uint64_t& s0 = state_[0];
    uint64_t& s1 = state_[1];
    uint64_t& s2 = state_[2];
    uint64_t& s3 = state_[3];
    const uint64_t result = rotl(s1 * 5, 7) * 9;
    const uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl(s3, 45);
    return result;
}

float SeededRNG::nextUnitClosed() {
    constexpr uint64_t bound = (uint64_t{1} << 24) + 1;
    uint64_t product = (next() & 0xFFFFFFFFull) * bound;
    // The threshold is 2^32 mod bound, here 16776961; redrawing when the low word falls under it
    // gives each k equally many source words. It is below bound, so the division is needed only
    // inside this test.
    if ((product & 0xFFFFFFFFull) < bound) {
        const uint64_t threshold = ((uint64_t{1} << 32) - bound) % bound;
        while ((product & 0xFFFFFFFFull) < threshold) product = (next() & 0xFFFFFFFFull) * bound;
    }
    const uint64_t k = product >> 32;
    return static_cast<float>(k) * 0x1p-24f;
}

}  // namespace brenvo
