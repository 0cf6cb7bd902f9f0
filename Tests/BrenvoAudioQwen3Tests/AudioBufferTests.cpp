/*
 * Tests a ring of samples with a fixed capacity: appending stores a block whole or throws, reading
 * a chunk removes the oldest samples, and peeking leaves them in place. Blocks of rising values
 * make a lost, repeated or misplaced sample visible.
 */
#include "BrenvoAudio/ASR/AudioBuffer.h"

#include "BrenvoAudio/ASR/ASRError.h"

#include <gtest/gtest.h>

#include <numeric>

namespace brenvo {
namespace {

// Counts up in steps of one: ramp(6, 5) is 6, 7, 8, 9, 10.
std::vector<float> ramp(float from, int count) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(AudioBuffer, ReadsInOrderAcrossTheWrap) {
    AudioBuffer ring(8);
    ring.append(ramp(0, 6));
    EXPECT_EQ(ring.getChunk(4), ramp(0, 4));
    ring.append(ramp(6, 5));  // wraps: positions 6, 7, 0, 1, 2
    // 6 stored, 4 read and 5 more stored leave 7, starting with the value 4.
    EXPECT_EQ(ring.availableSamples(), 7);
    EXPECT_FLOAT_EQ(ring.utilization(), 7.0f / 8.0f);
    EXPECT_EQ(ring.peekAvailable(), ramp(4, 7));
    EXPECT_EQ(ring.availableSamples(), 7);
    EXPECT_EQ(ring.getChunk(7), ramp(4, 7));
    EXPECT_EQ(ring.availableSamples(), 0);
    EXPECT_EQ(ring.getChunk(1), std::nullopt);
}

TEST(AudioBuffer, OverflowThrowsAndKeepsWhatWasStored) {
    AudioBuffer ring(4);
    ring.append(ramp(0, 3));
    try {
        ring.append(ramp(10, 2));
        FAIL() << "expected an overflow";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Audio buffer overflow: 2 samples do not fit in 1 free of 4");
    }
    // Neither of the two samples was stored, although one would have fitted.
    EXPECT_EQ(ring.peekAvailable(), ramp(0, 3));
    ring.append(ramp(3, 1));
    EXPECT_FLOAT_EQ(ring.utilization(), 1.0f);
}

TEST(AudioBuffer, PartialReadsAndClear) {
    AudioBuffer ring(10);
    ring.append(ramp(0, 3));
    EXPECT_EQ(ring.getChunk(5), std::nullopt);
    EXPECT_EQ(ring.getChunk(0), std::nullopt);
    EXPECT_EQ(ring.getChunkWithPartial(5, false), std::nullopt);
    EXPECT_EQ(ring.getChunkWithPartial(2, false), ramp(0, 2));
    // With true, the one sample left is given although five were asked for; an empty ring still
    // gives nullopt.
    EXPECT_EQ(ring.getChunkWithPartial(5, true), ramp(2, 1));
    EXPECT_EQ(ring.getChunkWithPartial(5, true), std::nullopt);
    ring.append(ramp(0, 4));
    ring.clear();
    EXPECT_EQ(ring.availableSamples(), 0);
    EXPECT_TRUE(ring.peekAvailable().empty());
    // After clear the full capacity is free again, wherever the earlier reads and writes had
    // stopped.
    ring.append(ramp(20, 10));
    EXPECT_EQ(ring.getChunk(10), ramp(20, 10));
}

TEST(AudioBuffer, ZeroCapacityHoldsNothing) {
    // A negative capacity counts as 0. Utilization is then 0 instead of a division by zero, and
    // only an empty append fits.
    AudioBuffer ring(-5);
    EXPECT_EQ(ring.capacity(), 0);
    EXPECT_FLOAT_EQ(ring.utilization(), 0.0f);
    ring.append({});
    EXPECT_THROW(ring.append({1.0f}), ASRError);
    EXPECT_EQ(ring.getChunkWithPartial(1, true), std::nullopt);
}

}  // namespace
}  // namespace brenvo
