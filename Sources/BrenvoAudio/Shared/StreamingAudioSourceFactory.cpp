/*
 * Turns an audio file into a temporary raw float file and opens that as a sample source.
 * makeDiskBackedSource() creates the private file, and streamConvert() then loops over the
 * converter, which calls back for input while each converted piece goes straight to a WriteHandle.
 * The handle is flushed and closed before the file is mapped. Until the source exists the factory
 * is responsible for deleting the file; afterwards the source is. Failures derived from
 * std::exception leave as StreamingAudioError.
 */
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"

#include "BrenvoAudio/Shared/StreamingAudioError.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"
#include "Platform/Core/StandardDirectories.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>

namespace brenvo {
namespace fs = std::filesystem;
using platform::AudioFormat;
using platform::AudioFormatConverter;
using platform::PCMBuffer;

namespace {

constexpr uint32_t inputFrames = 16384;

// A write handle that is closed on every exit.
class WriteHandle {
public:
    explicit WriteHandle(const fs::path& path) : path_(path) {
        // There is no O_CREAT, so the file must already exist, and O_NOFOLLOW makes the open fail
        // if the last part of the path is a symbolic link.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0)
            throw fs::filesystem_error("cannot open for writing", path,
                                       std::error_code(errno, std::generic_category()));
    }
    ~WriteHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;

    void write(const void* bytes, std::size_t size) {
        const auto* p = static_cast<const char*>(bytes);
        while (size > 0) {
            // write() may take fewer bytes than asked, so the loop moves on by what was accepted;
            // an interrupted call is repeated.
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw fs::filesystem_error("cannot write", path_, std::error_code(errno, std::generic_category()));
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    // Reports the errors of fsync and close, which the destructor has no way to pass on. The
    // handle cannot be written to afterwards.
    void flushAndClose() {
        if (::fsync(fd_) != 0)
            throw fs::filesystem_error("cannot flush", path_, std::error_code(errno, std::generic_category()));
        const int fd = fd_;
        // Cleared before close(), so that the destructor does not close the same descriptor again
        // when close() fails and this throws.
        fd_ = -1;
        if (::close(fd) != 0)
            throw fs::filesystem_error("cannot close", path_, std::error_code(errno, std::generic_category()));
    }

private:
    fs::path path_;
    int fd_ = -1;
};

std::string allocationFailure(const char* kind, uint64_t frames) {
    return std::string("Failed to allocate ") + kind + " buffer (" + std::to_string(frames) + " frames)";
}

// `reported` is the frame count named in the error; it can differ from the frames asked for,
// because the output buffer has a minimum size.
PCMBuffer makeBuffer(const AudioFormat& format, uint64_t frames, const char* kind, uint64_t reported) {
    try {
        return PCMBuffer(format, static_cast<uint32_t>(frames));
    } catch (const std::bad_alloc&) {
        throw StreamingAudioError::processingFailed(allocationFailure(kind, reported));
    }
}

// Pulls the file through the converter in pieces and writes every converted piece at once.
int64_t streamConvert(platform::AudioFile& file, AudioFormatConverter& converter, WriteHandle& handle) {
    PCMBuffer input = makeBuffer(file.processingFormat(), inputFrames, "input", inputFrames);
    // The output room for one full input piece, rounded up: 44100 Hz to 16000 Hz gives 16000 *
    // 16384 / 44100 = 5944.3, so 5945 frames.
    const double wanted =
        std::ceil(converter.outputFormat().sampleRate * inputFrames / file.processingFormat().sampleRate);
    // Capped because makeBuffer() narrows the frame count to 32 bits.
    const uint64_t computed = wanted >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(wanted);
    PCMBuffer output = makeBuffer(converter.outputFormat(), std::max<uint64_t>(computed, 1024), "output", computed);

    std::mutex endLock;
    bool endReached = false;
    std::mutex errorLock;
    std::optional<std::string> readError;

    // Called by the converter when it wants input. It refills the one shared input buffer, so the
    // samples behind the returned pointer last only until the next call.
    const AudioFormatConverter::InputBlock pull = [&](uint32_t,
                                                      AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        {
            std::lock_guard lock(endLock);
            // Once the end has been signalled, later calls repeat it without touching the file,
            // even after a failed read.
            if (endReached) {
                status = AudioFormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
        }
        const int64_t remaining = file.length() - file.framePosition();
        if (remaining > 0) {
            try {
                file.read(input, static_cast<uint32_t>(std::min<int64_t>(remaining, inputFrames)));
            } catch (const std::exception& e) {
                std::lock_guard lock(errorLock);
                // Kept rather than thrown through the converter; the empty buffer then ends the
                // stream and the loop below raises the error.
                readError = e.what();
                input.setFrameLength(0);
            }
        } else {
            input.setFrameLength(0);
        }
        if (input.frameLength() > 0) {
            status = AudioFormatConverter::InputStatus::haveData;
            return &input;
        }
        std::lock_guard lock(endLock);
        endReached = true;
        status = AudioFormatConverter::InputStatus::endOfStream;
        return nullptr;
    };

    int64_t total = 0;
    for (;;) {
        output.setFrameLength(0);
        std::optional<std::string> failure;
        const auto status = converter.convert(output, failure, pull);
        if (status == AudioFormatConverter::OutputStatus::error) {
            throw StreamingAudioError::processingFailed("Audio conversion failed: " +
                                                        failure.value_or("Unknown error"));
        }
        {
            std::lock_guard lock(errorLock);
            // Checked before the output is written, since a failed read looks like an ordinary end
            // of stream to the converter.
            if (readError) throw StreamingAudioError::processingFailed("Failed while reading audio: " + *readError);
        }
        // A round that yields no frames and is not the last writes nothing, and the loop asks
        // again.
        if (output.frameLength() > 0) {
            const float* samples = output.floatChannelData(0);
            if (!samples) throw StreamingAudioError::processingFailed("Missing channel data during conversion");
            handle.write(samples, static_cast<std::size_t>(output.frameLength()) * sizeof(float));
            total += output.frameLength();
        }
        // Tested after the write, so that samples arriving together with the final status are
        // kept.
        if (status == AudioFormatConverter::OutputStatus::endOfStream) return total;
    }
}

}  // namespace

StreamingAudioSourceFactory::StreamingAudioSourceFactory() : logger_("StreamingAudioSourceFactory") {}

StreamingAudioSourceFactory::Result StreamingAudioSourceFactory::makeDiskBackedSource(const fs::path& url,
                                                                                      int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    // Set while this call must delete the raw file: from its creation until the source takes over.
    std::optional<fs::path> rawFile;
    // The raw file holds private audio: it never outlives a failed call.
    auto removeRawFile = [&] {
        if (!rawFile) return;
        std::error_code ignored;
        fs::remove(*rawFile, ignored);
    };
    try {
        platform::AudioFile file(url);
        const AudioFormat& inputFormat = file.processingFormat();
        const AudioFormat outputFormat{platform::CommonFormat::float32, static_cast<double>(targetSampleRate), 1,
                                       false};

        try {
            rawFile =
                platform::createPrivateFile(platform::privateTemporaryDirectory(), "brenvoaudio-streaming-", ".raw");
        } catch (const fs::filesystem_error& e) {
            throw StreamingAudioError::processingFailed("Failed to create temporary audio buffer at " +
                                                        e.path1().string());
        }

        int64_t written = 0;
        {
            // The inner scope closes the handle on a throw too, before the handlers below delete
            // the file.
            WriteHandle handle(*rawFile);
            auto converter = AudioFormatConverter::make(inputFormat, outputFormat);
            if (!converter) {
                throw StreamingAudioError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                            "; failed to create converter");
            }
            logger_.debug("Streaming conversion " + platform::formatDecimal(inputFormat.sampleRate) + "Hz×" +
                          std::to_string(inputFormat.channelCount) + "ch → " +
                          platform::formatDecimal(outputFormat.sampleRate) + "Hz×" +
                          std::to_string(outputFormat.channelCount) + "ch");
            try {
                written = streamConvert(file, *converter, handle);
            } catch (const std::exception& e) {
                logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
                throw;
            }
            handle.flushAndClose();
        }

        const auto size = fs::file_size(*rawFile);
        logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        auto source = std::make_unique<DiskBackedAudioSampleSource>(*rawFile);
        // Reset only once construction has succeeded: if the constructor throws, its destructor
        // does not run and the handlers below still have to remove the file.
        rawFile.reset();  // the source owns the file from here on
        // A difference is only logged; the source's own count, taken from the file size, is the
        // one readers see.
        if (source->sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source->sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return Result{std::move(source), elapsed.count()};
    } catch (const StreamingAudioError&) {
        // Already worded for the caller, so it is passed on without the prefix added below.
        removeRawFile();
        throw;
    } catch (const std::exception& e) {
        removeRawFile();
        const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger_.error(text);
        throw StreamingAudioError::processingFailed(text);
    }
}

}  // namespace brenvo
