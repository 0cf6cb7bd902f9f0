/*
 * Opens a sound file through libsndfile and hands out its samples as 32-bit floats, whatever the
 * stored format. The constructor refuses files whose channels, length or rate are unusable, so the
 * read methods can rely on at least one channel. Both kinds of read advance the library's single
 * file cursor and position_ together, so they may be mixed and each continues where the last one
 * stopped. Failures are thrown as AudioFileError with the path and a reason.
 */
#include "Platform/Audio/AudioFile.h"

#include "Platform/Audio/AudioFileError.h"

#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

// Owns the libsndfile handle. As a member that is already built, it is destroyed even when the
// AudioFile constructor throws later, so a refused file is closed too.
struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    std::vector<float> interleaved;  // scratch for multichannel reads
    ~Handle() {
        if (file) sf_close(file);
    }
};

namespace {

// Samples (frames × channels) of one interleaved read into the scratch.
constexpr uint32_t scratchSamples = 65536;

// Names the nearest of four sample types for information only, since reads deliver floats
// regardless. 8-bit data reports int16 and 24-bit data int32; anything unlisted, compressed codecs
// included, reports float32.
CommonFormat storedFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return CommonFormat::int16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return CommonFormat::int32;
        case SF_FORMAT_DOUBLE:
            return CommonFormat::float64;
        default:
            return CommonFormat::float32;
    }
}

}  // namespace

AudioFile::AudioFile(const std::filesystem::path& path) : path_(path), handle_(std::make_unique<Handle>()) {
    SF_INFO info{};
    handle_->file = sf_open(path.c_str(), SFM_READ, &info);
    if (!handle_->file) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
        throw AudioFileError(
            AudioFileError::Case::cannotOpen, path,
            "The audio file \"" + path.filename().string() + "\" couldn't be opened: " + sf_strerror(nullptr));
    }
    // A negative channel count becomes 0, which make refuses; cast directly it would turn into a
    // huge unsigned count.
    const auto format = AudioFormat::make(CommonFormat::float32, static_cast<double>(info.samplerate),
                                          static_cast<uint32_t>(std::max(info.channels, 0)), false);
    if (!format || info.frames < 0) {
        throw AudioFileError(AudioFileError::Case::unsupportedFormat, path,
                             "The audio file \"" + path.filename().string() + "\" has no usable audio format.");
    }
    // A header may name any rate; at 1 Hz a 2 KB file would convert to 16 million samples.
    if (info.samplerate < minimumSampleRate || info.samplerate > maximumSampleRate) {
        throw AudioFileError(AudioFileError::Case::unsupportedFormat, path,
                             "The audio file \"" + path.filename().string() + "\" has a sample rate of " +
                                 std::to_string(info.samplerate) + " Hz, outside " + std::to_string(minimumSampleRate) +
                                 " to " + std::to_string(maximumSampleRate) + " Hz.");
    }
    processingFormat_ = *format;
    fileFormat_ = *format;
    fileFormat_.commonFormat = storedFormat(info.format);
    fileFormat_.interleaved = true;
    length_ = info.frames;
}

// Defined here because deleting the unique_ptr needs the complete Handle type, which the header
// only declares.
AudioFile::~AudioFile() = default;

void AudioFile::read(PCMBuffer& buffer) {
    read(buffer, buffer.frameCapacity());
}

void AudioFile::read(PCMBuffer& buffer, uint32_t frames) {
    // The comparison covers the layout as well, so past this point every channel has its own float
    // buffer to write to.
    if (buffer.format() != processingFormat_) {
        throw AudioFileError(
            AudioFileError::Case::readFailed, path_,
            "The buffer's format does not match the processing format of \"" + path_.filename().string() + "\".");
    }
    const uint32_t wanted = std::min(frames, buffer.frameCapacity());
    const uint32_t channels = processingFormat_.channelCount;
    // Multichannel data comes interleaved from the library; split it in pieces so the scratch stays
    // small whatever the channel count.
    const uint32_t piece = std::max<uint32_t>(1, scratchSamples / channels);
    uint32_t done = 0;
    while (done < wanted) {
        const uint32_t ask = std::min(piece, wanted - done);
        sf_count_t got = 0;
        if (channels == 1) {
            got = sf_readf_float(handle_->file, buffer.floatChannelData(0) + done, ask);
        } else {
            handle_->interleaved.resize(static_cast<std::size_t>(ask) * channels);
            got = sf_readf_float(handle_->file, handle_->interleaved.data(), ask);
            const float* in = handle_->interleaved.data();
            for (uint32_t c = 0; c < channels; ++c) {
                float* out = buffer.floatChannelData(c) + done;
                for (sf_count_t f = 0; f < got; ++f) out[f] = in[static_cast<std::size_t>(f) * channels + c];
            }
        }
        // A short count alone can mean the end of the file or a failure; only the error status
        // tells them apart.
        const int status = sf_error(handle_->file);
        if (status != SF_ERR_NO_ERROR) {
            position_ += done;
            buffer.setFrameLength(0);
            throw AudioFileError(
                AudioFileError::Case::readFailed, path_,
                "Reading the audio file \"" + path_.filename().string() + "\" failed: " + sf_error_number(status));
        }
        done += static_cast<uint32_t>(got);
        // Fewer frames than asked for, without an error, is the end of the file.
        if (got < static_cast<sf_count_t>(ask)) break;
    }
    position_ += done;
    buffer.setFrameLength(done);
}

// Fills the caller's memory directly, without the scratch. On failure it throws before position_
// moves.
uint32_t AudioFile::readInterleaved(float* destination, uint32_t frames) {
    const sf_count_t got = sf_readf_float(handle_->file, destination, frames);
    const int status = sf_error(handle_->file);
    if (status != SF_ERR_NO_ERROR) {
        throw AudioFileError(
            AudioFileError::Case::readFailed, path_,
            "Reading the audio file \"" + path_.filename().string() + "\" failed: " + sf_error_number(status));
    }
    position_ += got;
    return static_cast<uint32_t>(got);
}

}  // namespace platform
