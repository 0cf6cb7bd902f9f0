/*
 * Captures system audio into a WAV file, turning buffers of float or 16-bit samples into mono
 * 16-bit PCM as they arrive on the capture thread. start() opens the file and marks the recording
 * active before it starts the capture; handleBuffer() then converts each buffer and appends it
 * under the lock. stop() first closes the gate for new buffers, then ends the capture with a
 * bounded wait, and only then takes the writer away and finishes the file. The lock guards the
 * writer, the path, the byte count and the two flags, but is not held across calls into the
 * capture stream.
 */
#include "KavelNativeApp/Runtime/SystemAudioRecorder.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/AudioCapture/AudioCaptureError.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Core/LoopThreadExecutor.h"
#include "Platform/Core/PrivateFile.h"

#include <condition_variable>
#include <thread>
#include <vector>

namespace kavel::app {
namespace fs = std::filesystem;

SystemAudioRecorder::SystemAudioRecorder() : SystemAudioRecorder(platform::makeSystemAudioInput()) {}

SystemAudioRecorder::SystemAudioRecorder(std::unique_ptr<platform::AudioInput> input,
                                         std::shared_ptr<platform::MainExecutor> timerExecutor)
    : stream_(std::move(input)), timerExecutor_(std::move(timerExecutor)) {
    if (!timerExecutor_) timerExecutor_ = std::make_shared<platform::LoopThreadExecutor>();
}

SystemAudioRecorder::~SystemAudioRecorder() {
    // Destroying a std::thread that is still joinable ends the program, so a capture stop that
    // outlived its wait is joined first.
    if (stopThread_.joinable()) stopThread_.join();
    bool running = false;
    {
        std::lock_guard lock(lock_);
        running = streamRunning_;
    }
    // True only when start() succeeded and stop() was not called; the capture must end before this
    // object goes, because the tap calls back through a raw this pointer.
    if (running) {
        stream_->removeTap();
        stream_->stop();
    }
}

void SystemAudioRecorder::start() {
    {
        std::lock_guard lock(lock_);
        // A second start() during a recording changes nothing and keeps the current file.
        if (isRecording_) return;
    }
    const fs::path folder = TemporaryWav::folder(TemporaryWav::systemAudioFolderName);
    const fs::path location = folder / (platform::makeUUID() + ".wav");
    std::unique_ptr<WavStreamWriter> file;
    try {
        file = std::make_unique<WavStreamWriter>(location);
    } catch (const fs::filesystem_error&) {
        throw platform::DomainError(std::string(errorDomain), 1, "Could not open output file");
    }
    {
        std::lock_guard lock(lock_);
        outputFile_ = std::move(file);
        outputURL_ = location;
        totalBytesWritten_ = 0;
        // Set before the capture starts, so that buffers delivered while stream_->start() is still
        // running are written and not dropped.
        isRecording_ = true;
    }

    // The capture starts before start() returns, so a refusal reaches the caller instead of
    // leaving a recording that silently captures nothing.
    try {
        stream_->installTap(tapBufferFrames, [this](const platform::PCMBuffer& buffer) { handleBuffer(buffer); });
        try {
            stream_->start();
        } catch (const platform::AudioCaptureError& error) {
            // Only the missing source gets this recorder's own error code; other capture errors
            // are rethrown unchanged.
            if (error.errorCase() != platform::AudioCaptureError::Case::noSource) throw;
            throw platform::DomainError(std::string(errorDomain), 2, "No display found for SCStream");
        }
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[system-audio] SCStream start failed: ") + error.what());
        stream_->removeTap();
        std::unique_ptr<WavStreamWriter> abandoned;
        {
            std::lock_guard lock(lock_);
            isRecording_ = false;
            // The writer is moved out under the lock, so a buffer still in flight finds no file.
            // It is destroyed before the removal below, which closes the file first.
            abandoned = std::move(outputFile_);
            outputURL_.reset();
        }
        abandoned.reset();
        std::error_code ignored;
        fs::remove(location, ignored);
        throw;
    }
    {
        std::lock_guard lock(lock_);
        streamRunning_ = true;
    }
    runtimeLog::line("[system-audio] SCStream capture started");
}

void SystemAudioRecorder::handleBuffer(const platform::PCMBuffer& buffer) {
    const uint32_t frames = buffer.frameLength();
    const uint32_t channels = buffer.format().channelCount;
    if (frames == 0 || channels == 0) return;
    std::vector<int16_t> pcm;
    if (buffer.format().commonFormat == platform::CommonFormat::float32) {
        pcm.resize(frames);
        // A single channel has the same layout either way, so it shares the interleaved path.
        // There, all channels lie in one array: frame 3 of a stereo buffer is at indices 6 and 7.
        if (buffer.format().interleaved || channels == 1) {
            const float* data = buffer.floatChannelData(0);
            if (!data) return;
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t c = 0; c < channels; ++c) sum += data[static_cast<size_t>(i) * channels + c];
                // Channels are averaged before the conversion clamps: 1.0 and 0.5 become 0.75. A
                // mono sample passes undivided.
                pcm[i] = StreamingMicRecorder::pcmValue(channels == 1 ? sum : sum / static_cast<float>(channels));
            }
        } else {
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (uint32_t c = 0; c < channels; ++c) sum += buffer.floatChannelData(c)[i];
                pcm[i] = StreamingMicRecorder::pcmValue(sum / static_cast<float>(channels));
            }
        }
    } else if (buffer.format().commonFormat == platform::CommonFormat::int16) {
        // The file is mono: several channels are averaged, as for float input.
        const bool interleaved = buffer.format().interleaved || channels == 1;
        // Interleaved data needs one pointer, planar data one for each channel; all are checked
        // before the first sample is read, and a missing one drops the buffer.
        std::vector<const int16_t*> planes(interleaved ? 1 : channels);
        for (uint32_t c = 0; c < planes.size(); ++c) {
            planes[c] = buffer.int16ChannelData(c);
            if (!planes[c]) return;
        }
        pcm.resize(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            // The sum is wider than a sample: 30000 + 30000 does not fit in 16 bits, but its
            // average does. Division truncates toward zero, so -3 and 0 give -1.
            int64_t sum = 0;
            for (uint32_t c = 0; c < channels; ++c) {
                sum += interleaved ? planes[0][static_cast<size_t>(i) * channels + c] : planes[c][i];
            }
            pcm[i] = static_cast<int16_t>(sum / static_cast<int64_t>(channels));
        }
    } else {
        return;
    }

    // Taken only after the conversion, so start() and stop() wait for a file append at most. A
    // buffer that arrives after stop() has cleared the flag is dropped here.
    std::lock_guard lock(lock_);
    if (!isRecording_ || !outputFile_) return;
    try {
        outputFile_->append(pcm);
    } catch (const std::exception&) {
        // A full disk: this buffer is lost, the count stays true to the file.
    }
    totalBytesWritten_ = outputFile_->dataSize();
}

std::optional<fs::path> SystemAudioRecorder::stop() {
    bool running = false;
    {
        std::lock_guard lock(lock_);
        if (!isRecording_) return std::nullopt;
        // Both flags change in one locked step: later buffers are refused, a second stop() returns
        // nothing, and the destructor does not stop the capture again.
        isRecording_ = false;
        running = streamRunning_;
        streamRunning_ = false;
    }

    if (running) {
        // Stop the capture on a thread of its own and wait for it at most three seconds; the
        // input is shared with that thread so it outlives a stop that never returns.
        struct Wait {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
        };
        // Shared ownership lets the stop thread or the timer signal after stop() has returned,
        // when a local object would be gone.
        auto wait = std::make_shared<Wait>();
        const auto signal = [wait] {
            {
                std::lock_guard lock(wait->mutex);
                wait->finished = true;
            }
            wait->done.notify_all();
        };
        // Assigning to a joinable std::thread ends the program, so the previous stop has to be
        // over; this join has no time limit.
        if (stopThread_.joinable()) stopThread_.join();
        stopThread_ = std::thread([stream = stream_, signal] {
            stream->removeTap();
            stream->stop();
            signal();
        });
        // The timer and the stop thread raise the same signal, and the first one ends the wait. A
        // later second signal only sets the flag again.
        const auto timeout = timerExecutor_->postAfter(stopWaitSeconds, signal);
        std::unique_lock lock(wait->mutex);
        // The predicate covers a signal that came before the wait began, as well as spurious
        // wakeups.
        wait->done.wait(lock, [&] { return wait->finished; });
        timeout->cancel();
    }

    std::unique_ptr<WavStreamWriter> file;
    std::optional<fs::path> location;
    int64_t bytes = 0;
    {
        std::lock_guard lock(lock_);
        // An append in progress holds the lock, so the writer is taken between buffers and can be
        // finished without the lock.
        file = std::move(outputFile_);
        location = outputURL_;
        bytes = totalBytesWritten_;
    }
    if (file) {
        try {
            file->finish();
        } catch (const fs::filesystem_error&) {
            // The header could not be rewritten; the samples are still there.
        }
    }
    runtimeLog::line("[system-audio] capture stopped, " + std::to_string(bytes) + " bytes written");
    return location;
}

}  // namespace kavel::app
