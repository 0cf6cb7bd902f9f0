#pragma once
// Records the default microphone for a dictation and keeps it in memory as 16 kHz mono 32-bit
// float samples, with the level of the latest buffer for the indicator's meter.
//
//   kavel::app::MicrophoneRecorder recorder;            // the default input; or (std::move(input))
//   recorder.prepare();                                 // DomainError "MicrophoneRecorder" 1…2
//   recorder.start();
//   float level = recorder.currentPower();              // dB full scale, -160 when idle
//   std::optional<std::vector<float>> dictation = recorder.stop();   // nothing: not running / empty
//   recorder.cancel();                                  // discards, never fails
//
// Errors: domain "MicrophoneRecorder", code 1 "No audio input available", codes 2 and 3 "Could not
// create target audio format"; the capture layer's own errors pass through unchanged.
// Thread-safety: prepare, start, stop and cancel belong to the owner's thread; currentSamples and
// currentPower may be called from any thread. Buffers arrive on the capture thread.
#include "KavelNativeApp/Runtime/CaptureConverter.h"
#include "Platform/AudioCapture/AudioInput.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavel::app {

class MicrophoneRecorder {
public:
    static constexpr std::string_view errorDomain = "MicrophoneRecorder";
    static constexpr float silenceLevel = -160.0f;
    static constexpr uint32_t tapBufferFrames = 4096;

    MicrophoneRecorder();
    explicit MicrophoneRecorder(std::unique_ptr<platform::AudioInput> input);
    ~MicrophoneRecorder();
    MicrophoneRecorder(const MicrophoneRecorder&) = delete;
    MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

    void prepare();
    void start();
    std::optional<std::vector<float>> stop();
    void cancel();

    std::vector<float> currentSamples() const;
    float currentPower() const;

    /// 10·log10 of the mean square in dB full scale; -160 for silence, an empty list or less.
    static float calculatePower(std::span<const float> samples);

private:
    struct RecorderState {
        std::vector<float> samples;
        float currentPower = silenceLevel;
    };
    void handleBuffer(const platform::PCMBuffer& buffer);
    void halt();

    std::unique_ptr<platform::AudioInput> engine_;
    mutable std::mutex lock_;
    RecorderState state_;
    bool isRunning_ = false;
    std::unique_ptr<CaptureConverter> converter_;  // used by the tap only while it is installed
};

}  // namespace kavel::app
