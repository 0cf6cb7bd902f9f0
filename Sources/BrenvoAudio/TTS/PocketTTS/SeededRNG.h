#pragma once
// The speech engine's deterministic 64-bit random source: xoshiro256** seeded with four
// successive SplitMix64 outputs. A seed reproduces the same draws, and so the same audio; the
// draws are part of the synthesiser's public behaviour and must stay bit-exact.
//
//   brenvo::SeededRNG rng(42);
//   uint64_t word = rng.next();
//   float u = rng.nextUnitClosed();   // in [0, 1], multiples of 2^-24
//
// Thread-safety: a plain value; its owner uses it from one thread at a time.
#include <array>
#include <cstdint>

namespace brenvo {

class SeededRNG {
public:
    explicit SeededRNG(uint64_t seed);

    /// The next xoshiro256** word.
    uint64_t next();
    /// A uniform float in [0, 1]: a bounded draw k in [0, 2^24] (multiply-and-reject on the low
    /// 32 bits of `next()`), scaled by 2^-24. Usually one `next()`, more on rejection.
    float nextUnitClosed();

    const std::array<uint64_t, 4>& state() const { return state_; }
    bool operator==(const SeededRNG&) const = default;

private:
    std::array<uint64_t, 4> state_;
};

}  // namespace brenvo
