#pragma once
// A fixed-capacity ring of 32-bit float samples with a write and a read position.
// Writing more than the free space throws (nothing stored is overwritten); reads consume from
// the oldest sample and record the ring range they covered.
// Usage: AudioBuffer ring(16000); ring.append(samples); auto chunk = ring.getChunk(4000);
// Thread-safety: every operation is serialised by an internal mutex; share it freely.
#include "BrenvoAudio/Shared/AppLogger.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace brenvo {

class AudioBuffer {
public:
    /// A negative capacity counts as 0.
    explicit AudioBuffer(long long capacity);

    /// Stores the samples after those already held. Throws ASRError::processingFailed when they do
    /// not fit in the free space; then nothing is stored.
    void append(const std::vector<float>& samples);
    /// Exactly `size` samples, oldest first, consumed; none when fewer are held or size < 1.
    std::optional<std::vector<float>> getChunk(long long size);
    /// As getChunk; with `allowPartial`, fewer than requested (all that is held) when at least one is held.
    std::optional<std::vector<float>> getChunkWithPartial(long long requestedSize, bool allowPartial);
    /// Everything that can be read, oldest first, without consuming it.
    std::vector<float> peekAvailable() const;
    long long availableSamples() const;
    /// Empties the ring: positions, count and the record of processed chunks go back to zero.
    void clear();
    /// Samples held as a fraction of the capacity (0 to 1; 0 for a capacity of 0).
    float utilization() const;

    long long capacity() const { return capacity_; }

private:
    struct ChunkInfo {
        long long startSample;  // ring position of the first sample read
        long long endSample;    // one past the last, not wrapped (may exceed the capacity)
        std::chrono::system_clock::time_point timestamp;
    };
    // Only the latest reads are remembered, so a long stream does not grow this without bound.
    static constexpr std::size_t maxProcessedChunks = 256;

    std::vector<float> readLocked(long long size);
    std::vector<float> copyFrom(long long position, long long size) const;

    AppLogger logger_;
    std::vector<float> buffer_;
    long long capacity_;
    long long writePosition_ = 0;
    long long readPosition_ = 0;
    long long count_ = 0;
    std::vector<ChunkInfo> processedChunks_;
    mutable std::mutex mutex_;
};

}  // namespace brenvo
