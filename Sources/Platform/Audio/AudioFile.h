#pragma once
// Reads an audio file of any format libsndfile knows (WAV, AIFF, FLAC, Ogg Vorbis/Opus, MP3, CAF…)
// at its own rate and channel count. `processingFormat` is what reads deliver: 32-bit float,
// one buffer per channel; `fileFormat` tells the stored sample format.
// Usage: platform::AudioFile f(path); platform::PCMBuffer b(f.processingFormat(), 16384); f.read(b);
// Thread-safety: one reader per thread; separate readers of one file are independent.
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

class AudioFile {
public:
    /// Files at other rates are refused (unsupportedFormat).
    static constexpr int minimumSampleRate = 1000;
    static constexpr int maximumSampleRate = 768000;

    /// Opens the file for reading. Throws AudioFileError.
    explicit AudioFile(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& url() const { return path_; }
    const AudioFormat& processingFormat() const { return processingFormat_; }
    const AudioFormat& fileFormat() const { return fileFormat_; }
    /// Frames in the file.
    int64_t length() const { return length_; }
    /// The frame the next read starts at.
    int64_t framePosition() const { return position_; }

    /// Reads up to the buffer's capacity from the current position; the buffer's frame length
    /// becomes the frames read (0 at the end). The buffer must be in the processing format.
    /// Throws AudioFileError.
    void read(PCMBuffer& buffer);
    /// As above, at most `frames` frames.
    void read(PCMBuffer& buffer, uint32_t frames);
    /// Reads up to `frames` frames as interleaved floats into `destination` (room for
    /// frames × channels); returns the frames read. Throws AudioFileError.
    uint32_t readInterleaved(float* destination, uint32_t frames);

private:
    struct Handle;
    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
    AudioFormat processingFormat_;
    AudioFormat fileFormat_;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

}  // namespace platform
