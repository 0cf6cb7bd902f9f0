/*
 * Stores captured audio in WAV chunks while passing the same converted samples on to a callback.
 * Each tap buffer goes through the converter, is written to the open chunk as 16-bit values and is
 * then handed on as floats. Rotation, stop and cancel move the open chunk out under the lock and
 * close or delete it after releasing the lock. The tap writes under that same lock, so a buffer
 * goes to either the old chunk or the new one.
 */
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"

#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Core/PrivateFile.h"

#include <cmath>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

platform::DomainError streamingRecorderError(int code, const char* description) {
    return platform::DomainError(std::string(StreamingMicRecorder::errorDomain), code, description);
}

}  // namespace

StreamingMicRecorder::StreamingMicRecorder() : StreamingMicRecorder(platform::makeDefaultMicrophoneInput()) {}

StreamingMicRecorder::StreamingMicRecorder(std::unique_ptr<platform::AudioInput> input, ChunkFolder chunkFolder)
    : engine_(std::move(input)), chunkFolder_(std::move(chunkFolder)) {
    // createNewFile calls the folder function without testing it, so an empty one is replaced
    // here.
    if (!chunkFolder_) chunkFolder_ = [] { return TemporaryWav::folder(TemporaryWav::meetingMicrophoneFolderName); };
}

StreamingMicRecorder::~StreamingMicRecorder() {
    // The tap's function uses this object, so it is removed before the engine stops and the
    // members go away.
    engine_->removeTap();
    engine_->stop();
}

void StreamingMicRecorder::setOnAudioBuffer(AudioBufferCallback callback) {
    std::lock_guard lock(lock_);
    onAudioBuffer_ = std::move(callback);
}

int16_t StreamingMicRecorder::pcmValue(float sample) {
    // Both comparisons below are false for NaN, which would then reach the integer cast, where its
    // result is undefined.
    if (std::isnan(sample)) return 0;
    const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    // 0.5 gives 16383.5 and is stored as 16383; -1 gives -32767, so -32768 does not occur.
    return static_cast<int16_t>(clamped * 32767.0f);
}

StreamingMicRecorder::FileState StreamingMicRecorder::createNewFile() {
    // Outside the try, so an error from the folder function keeps its own type instead of becoming
    // code 3.
    const fs::path folder = chunkFolder_();
    const fs::path location = folder / (platform::makeUUID() + ".wav");
    FileState state;
    try {
        state.fileHandle = std::make_unique<WavStreamWriter>(location);
    } catch (const fs::filesystem_error&) {
        throw streamingRecorderError(3, "Could not open file for writing");
    }
    state.fileURL = location;
    return state;
}

std::optional<fs::path> StreamingMicRecorder::finalizeFile(FileState state) {
    if (!state.fileHandle || !state.fileURL) return std::nullopt;
    try {
        state.fileHandle->finish();
    } catch (const fs::filesystem_error&) {
        // The header could not be rewritten; the samples are still there for a reader that skips it.
    }
    // A chunk without samples holds no audio to hand over, so its file is deleted and the caller
    // gets nothing.
    if (state.bytesWritten == 0) {
        std::error_code ignored;
        fs::remove(*state.fileURL, ignored);
        return std::nullopt;
    }
    return state.fileURL;
}

void StreamingMicRecorder::prepare() {
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!(engine_->outputFormat().sampleRate > 0)) throw streamingRecorderError(1, "No audio input available");
}

void StreamingMicRecorder::start() {
    {
        std::lock_guard lock(lock_);
        if (isRunning_) return;
    }
    FileState fresh = createNewFile();
    {
        std::lock_guard lock(lock_);
        fileState_ = std::move(fresh);
    }
    const platform::AudioFormat input = engine_->outputFormat();
    if (!platform::AudioFormat::make(platform::CommonFormat::float32, 16000.0, 1, false)) {
        throw streamingRecorderError(2, "Could not create target audio format");
    }
    // A tap left from before would still use converter_, so it goes first. The new converter must
    // then exist before the new tap is installed, because handleBuffer uses it without a check.
    engine_->removeTap();
    converter_ = std::make_unique<CaptureConverter>(
        input, CaptureConverter::Options{.minimumOneFrame = false, .compareSampleType = false});
    engine_->installTap(tapBufferFrames, [this](const platform::PCMBuffer& buffer) { handleBuffer(buffer); });
    engine_->start();
    // Set last, so an engine that throws on starting leaves the recorder marked as not running.
    std::lock_guard lock(lock_);
    isRunning_ = true;
}

void StreamingMicRecorder::handleBuffer(const platform::PCMBuffer& buffer) {
    std::optional<std::vector<float>> samples = converter_->convert(buffer);
    if (!samples) return;
    std::vector<int16_t> pcm(samples->size());
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = pcmValue((*samples)[i]);

    AudioBufferCallback callback;
    {
        std::lock_guard lock(lock_);
        if (fileState_.fileHandle) {
            try {
                fileState_.fileHandle->append(pcm);
            } catch (const std::exception&) {
                // A full disk: this buffer is not in the chunk, and the count stays true to the file.
            }
            fileState_.bytesWritten = fileState_.fileHandle->dataSize();
        }
        // Copied so that it can be called without the lock; a callback that called rotateFile or
        // setOnAudioBuffer would otherwise block on lock_ forever.
        callback = onAudioBuffer_;
    }
    if (callback) callback(std::move(*samples));
}

std::optional<fs::path> StreamingMicRecorder::rotateFile() {
    {
        std::lock_guard lock(lock_);
        if (!isRunning_) return std::nullopt;
    }
    FileState fresh;
    try {
        // The new chunk is opened before the old one is touched, so when this fails recording
        // simply goes on in the old chunk.
        fresh = createNewFile();
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[streaming-mic] failed to create new file during rotation: ") + error.what());
        return std::nullopt;
    }
    FileState finished;
    bool stoppedMeanwhile = false;
    {
        std::lock_guard lock(lock_);
        // Asked again because stop() or cancel() may have run while the file was being created
        // without the lock.
        stoppedMeanwhile = !isRunning_;
        if (!stoppedMeanwhile) {
            finished = std::move(fileState_);
            fileState_ = std::move(fresh);
        }
    }
    if (stoppedMeanwhile) {
        // No chunk may stay open after stop or cancel.
        const auto location = fresh.fileURL;
        fresh.fileHandle.reset();
        std::error_code ignored;
        if (location) fs::remove(*location, ignored);
        return std::nullopt;
    }
    return finalizeFile(std::move(finished));
}

void StreamingMicRecorder::halt() {
    {
        // Cleared before the engine stops, so a rotation under way sees it and discards its new
        // file. The lock is released before the engine calls because a buffer being delivered
        // needs it too.
        std::lock_guard lock(lock_);
        isRunning_ = false;
    }
    engine_->removeTap();
    engine_->stop();
}

std::optional<fs::path> StreamingMicRecorder::stop() {
    {
        std::lock_guard lock(lock_);
        if (!isRunning_) return std::nullopt;
    }
    halt();
    FileState finished;
    {
        std::lock_guard lock(lock_);
        finished = std::move(fileState_);
        // Moving from the state leaves the path optional set and the byte count unchanged, so it
        // is reset explicitly.
        fileState_ = FileState{};
    }
    return finalizeFile(std::move(finished));
}

void StreamingMicRecorder::cancel() {
    // Does not ask isRunning_, so it also removes the chunk of a start() that threw after opening
    // it.
    halt();
    FileState abandoned;
    {
        std::lock_guard lock(lock_);
        abandoned = std::move(fileState_);
        fileState_ = FileState{};
    }
    abandoned.fileHandle.reset();
    if (abandoned.fileURL) {
        std::error_code ignored;
        fs::remove(*abandoned.fileURL, ignored);
    }
}

}  // namespace kavel::app
