#pragma once
// Records the default microphone into a sequence of WAV chunk files (16-bit PCM, mono, 16 kHz,
// "kavel-meeting-mic/<UUID>.wav" in the private temporary folder) and hands every converted buffer
// to a callback as it arrives. The owner closes the current chunk and begins the next with
// rotateFile(), so a long meeting can be transcribed piece by piece while it goes on.
//
//   kavel::app::StreamingMicRecorder recorder;                   // the default input
//   recorder.setOnAudioBuffer([](std::vector<float> samples) { … });   // on the capture thread
//   recorder.prepare();  recorder.start();
//   std::optional<std::filesystem::path> chunk = recorder.rotateFile();   // nothing: no audio
//   std::optional<std::filesystem::path> last = recorder.stop();
//   recorder.cancel();                                           // deletes the open chunk
//
// A returned chunk belongs to the caller. Samples become 16-bit by clamping to [-1, 1], × 32767 and
// truncating toward zero (NaN → 0). Errors: domain "StreamingMicRecorder", code 1 "No audio input
// available", 2 "Could not create target audio format", 3 "Could not open file for writing"; the
// file system's and the capture layer's errors pass through.
// Thread-safety: prepare, start, stop and cancel come from the owner; rotateFile and
// setOnAudioBuffer from any thread. The callback runs on the capture thread and must return quickly.
#include "KavelNativeApp/Runtime/CaptureConverter.h"
#include "KavelNativeApp/Runtime/WavStreamWriter.h"
#include "Platform/AudioCapture/AudioInput.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavel::app {

class StreamingMicRecorder {
public:
    using AudioBufferCallback = std::function<void(std::vector<float> samples)>;
    /// Gives the folder for a new chunk (creating it); throws when it cannot be made.
    using ChunkFolder = std::function<std::filesystem::path()>;

    static constexpr std::string_view errorDomain = "StreamingMicRecorder";
    static constexpr uint32_t tapBufferFrames = 4096;

    /// The default input, chunks in the private "kavel-meeting-mic" folder.
    StreamingMicRecorder();
    explicit StreamingMicRecorder(std::unique_ptr<platform::AudioInput> input, ChunkFolder chunkFolder = {});
    ~StreamingMicRecorder();
    StreamingMicRecorder(const StreamingMicRecorder&) = delete;
    StreamingMicRecorder& operator=(const StreamingMicRecorder&) = delete;

    void setOnAudioBuffer(AudioBufferCallback callback);

    void prepare();
    void start();
    std::optional<std::filesystem::path> rotateFile();
    std::optional<std::filesystem::path> stop();
    void cancel();

    /// The 16-bit value of one sample as the chunks store it.
    static int16_t pcmValue(float sample);

private:
    struct FileState {
        std::unique_ptr<WavStreamWriter> fileHandle;
        std::optional<std::filesystem::path> fileURL;
        int64_t bytesWritten = 0;
    };
    FileState createNewFile();
    static std::optional<std::filesystem::path> finalizeFile(FileState state);
    void handleBuffer(const platform::PCMBuffer& buffer);
    void halt();

    std::unique_ptr<platform::AudioInput> engine_;
    ChunkFolder chunkFolder_;
    std::mutex lock_;
    FileState fileState_;
    bool isRunning_ = false;
    AudioBufferCallback onAudioBuffer_;
    std::unique_ptr<CaptureConverter> converter_;  // used by the tap only while it is installed
};

}  // namespace kavel::app
