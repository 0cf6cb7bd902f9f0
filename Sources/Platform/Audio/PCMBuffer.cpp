/*
 * Allocates the sample bytes once, at construction, and hands out typed pointers into them after
 * checking the sample format and the buffer index.
 */
#include "Platform/Audio/PCMBuffer.h"

#include <stdexcept>

namespace platform {

PCMBuffer::PCMBuffer(const AudioFormat& format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // Bytes in one buffer: for 4096 stereo float32 frames this is 4096 * 4 * 2 = 32768 when
    // interleaved, or 16384 in each of two channel buffers.
    const std::size_t perBuffer = static_cast<std::size_t>(frameCapacity) * format.bytesPerSample() *
                                  (format.interleaved ? format.channelCount : 1);
    storage_.resize(format.bufferCount());
    // Growing a vector of bytes zeroes them, so a new buffer holds zero samples.
    for (auto& buffer : storage_) buffer.resize(perBuffer);
}

void PCMBuffer::setFrameLength(uint32_t frames) {
    if (frames > frameCapacity_) throw std::out_of_range("frame length exceeds the buffer's capacity");
    frameLength_ = frames;
}

float* PCMBuffer::floatChannelData(uint32_t buffer) {
    if (format_.commonFormat != CommonFormat::float32 || buffer >= storage_.size()) return nullptr;
    return reinterpret_cast<float*>(storage_[buffer].data());
}

const float* PCMBuffer::floatChannelData(uint32_t buffer) const {
    return const_cast<PCMBuffer*>(this)->floatChannelData(buffer);
}

int16_t* PCMBuffer::int16ChannelData(uint32_t buffer) {
    if (format_.commonFormat != CommonFormat::int16 || buffer >= storage_.size()) return nullptr;
    return reinterpret_cast<int16_t*>(storage_[buffer].data());
}

const int16_t* PCMBuffer::int16ChannelData(uint32_t buffer) const {
    return const_cast<PCMBuffer*>(this)->int16ChannelData(buffer);
}

}  // namespace platform
