/*
 * Moves float samples through a circular array: append copies them in at the write position, the
 * chunk reads take them out at the read position, and both positions wrap at the capacity. The
 * held count, not the positions, tells a full ring from an empty one, as the positions coincide in
 * both cases. Apart from the constructor, the public methods here take the mutex themselves; the
 * private helpers expect it to be held already.
 */
#include "BrenvoAudio/ASR/AudioBuffer.h"

#include "BrenvoAudio/ASR/ASRError.h"

#include <algorithm>
#include <string>

namespace brenvo {

AudioBuffer::AudioBuffer(long long capacity)
    : logger_("AudioBuffer"),
      buffer_(static_cast<std::size_t>(std::max(capacity, 0LL)), 0.0f),
      capacity_(std::max(capacity, 0LL)) {}

void AudioBuffer::append(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const auto incoming = static_cast<long long>(samples.size());
    const long long freeSpace = capacity_ - count_;
    if (incoming > freeSpace) {
        const std::string message = "Audio buffer overflow: " + std::to_string(incoming) + " samples do not fit in " +
                                    std::to_string(freeSpace) + " free of " + std::to_string(capacity_);
        logger_.warning(message);
        throw ASRError::processingFailed(message);
    }
    long long written = 0;
    // One wrap at most: with capacity 10, write position 8 and 5 samples, 2 go to slots 8 and 9, 3
    // to slots 0 to 2, and the position ends at 3. A capacity of 0 never reaches the modulo, since
    // only an empty append passes the check above.
    while (written < incoming) {
        const long long run = std::min(incoming - written, capacity_ - writePosition_);
        std::copy_n(samples.begin() + written, run, buffer_.begin() + writePosition_);
        written += run;
        writePosition_ = (writePosition_ + run) % capacity_;
    }
    count_ += incoming;
}

// Needs size to be at most count_. The position is a by-value copy, so the ring's own read
// position stays put and peekAvailable can share this code.
std::vector<float> AudioBuffer::copyFrom(long long position, long long size) const {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(size));
    long long copied = 0;
    while (copied < size) {
        const long long run = std::min(size - copied, capacity_ - position);
        out.insert(out.end(), buffer_.begin() + position, buffer_.begin() + position + run);
        copied += run;
        position = (position + run) % capacity_;
    }
    return out;
}

std::vector<float> AudioBuffer::readLocked(long long size) {
    std::vector<float> out = copyFrom(readPosition_, size);
    if (processedChunks_.size() == maxProcessedChunks) processedChunks_.erase(processedChunks_.begin());
    processedChunks_.push_back(ChunkInfo{readPosition_, readPosition_ + size, std::chrono::system_clock::now()});
    readPosition_ = (readPosition_ + size) % capacity_;
    count_ -= size;
    return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(long long size) {
    std::lock_guard lock(mutex_);
    if (size < 1 || count_ < size) return std::nullopt;
    return readLocked(size);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(long long requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex_);
    if (requestedSize < 1) return std::nullopt;
    if (count_ >= requestedSize) return readLocked(requestedSize);
    // Empties the ring; count_ is passed by value, so the subtraction in readLocked uses the
    // original amount.
    if (allowPartial && count_ > 0) return readLocked(count_);
    return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return {};
    return copyFrom(readPosition_, count_);
}

long long AudioBuffer::availableSamples() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    writePosition_ = 0;
    readPosition_ = 0;
    count_ = 0;
    processedChunks_.clear();
}

float AudioBuffer::utilization() const {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return 0.0f;
    return static_cast<float>(count_) / static_cast<float>(capacity_);
}

}  // namespace brenvo
