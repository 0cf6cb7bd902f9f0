#pragma once
// Records what the computer plays (the monitor of the default output) for a whole meeting into one
// WAV file: 16-bit PCM, mono, 16 kHz, "kavel-system-audio/<UUID>.wav" in the private temporary
// folder. The meeting session makes a fresh recorder per meeting.
//
//   kavel::app::SystemAudioRecorder recorder;          // the output monitor
//   recorder.start();                                  // throws when the capture is refused
//   …
//   std::optional<std::filesystem::path> file = recorder.stop();   // waits at most 3 s
//
// Errors: domain "SystemAudio", code 1 "Could not open output file", code 2 "No display found for
// SCStream" (there is no output whose sound could be recorded); the file system's and the capture
// layer's own errors (no sound server, a refused stream) pass through. When start() fails, its file
// is closed and removed. The stop wait is timed on `timerExecutor` (its own thread by default), so
// tests can run it on a virtual clock.
// Thread-safety: start and stop come from the owner's threads; buffers arrive on the capture thread.
#include "KavelNativeApp/Runtime/WavStreamWriter.h"
#include "Platform/AudioCapture/AudioInput.h"
#include "Platform/Core/MainExecutor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace kavel::app {

class SystemAudioRecorder {
public:
    static constexpr std::string_view errorDomain = "SystemAudio";
    static constexpr double stopWaitSeconds = 3.0;
    static constexpr uint32_t tapBufferFrames = 1600;  // 100 ms at 16 kHz

    SystemAudioRecorder();
    explicit SystemAudioRecorder(std::unique_ptr<platform::AudioInput> input,
                                 std::shared_ptr<platform::MainExecutor> timerExecutor = nullptr);
    ~SystemAudioRecorder();
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    void start();
    std::optional<std::filesystem::path> stop();

    /// Called by the capture for every buffer: float samples (channels averaged) are clamped to
    /// [-1, 1], × 32767 and truncated (NaN → 0); 16-bit samples are averaged over the channels
    /// (truncated toward zero). Buffers in any other sample format are dropped.
    void handleBuffer(const platform::PCMBuffer& buffer);

private:
    std::shared_ptr<platform::AudioInput> stream_;
    std::shared_ptr<platform::MainExecutor> timerExecutor_;
    std::mutex lock_;
    std::unique_ptr<WavStreamWriter> outputFile_;
    std::optional<std::filesystem::path> outputURL_;
    int64_t totalBytesWritten_ = 0;
    bool isRecording_ = false;
    bool streamRunning_ = false;
    // The last capture stop, which may outlive its three-second wait; joined before the next stop
    // and on destruction.
    std::thread stopThread_;
};

}  // namespace kavel::app
