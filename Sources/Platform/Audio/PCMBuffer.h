#pragma once
// A block of PCM audio in one AudioFormat: a fixed frame capacity and a frame length (the frames
// that hold audio). Storage is one buffer per channel, or one interleaved buffer.
// Usage: platform::PCMBuffer b(format, 4096); float* left = b.floatChannelData(0); b.setFrameLength(n);
// Thread-safety: a plain value; do not write it from two threads at once.
#include "Platform/Audio/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class PCMBuffer {
public:
    PCMBuffer(const AudioFormat& format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    /// Throws std::out_of_range when longer than the capacity.
    void setFrameLength(uint32_t frames);

    /// Samples between two frames of one channel: the channel count when interleaved, else 1.
    uint32_t stride() const { return format_.interleaved ? format_.channelCount : 1; }
    uint32_t bufferCount() const { return format_.bufferCount(); }
    std::byte* bufferData(uint32_t buffer) { return storage_[buffer].data(); }
    const std::byte* bufferData(uint32_t buffer) const { return storage_[buffer].data(); }
    std::size_t bufferByteSize(uint32_t buffer) const { return storage_[buffer].size(); }

    /// The samples of one buffer (a channel, or all channels when interleaved); null unless the
    /// format holds 32-bit floats.
    float* floatChannelData(uint32_t buffer);
    const float* floatChannelData(uint32_t buffer) const;
    /// As floatChannelData for 16-bit integer formats.
    int16_t* int16ChannelData(uint32_t buffer);
    const int16_t* int16ChannelData(uint32_t buffer) const;

private:
    AudioFormat format_;
    uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    std::vector<std::vector<std::byte>> storage_;
};

}  // namespace platform
